// What a stream holds, told from its first bytes, and the tag types a file
// gets by its extension.
#include "container/tags.hpp"

#include "container/format_registry.hpp"

#include "streaminfo/musepack_info.hpp"
#include "streaminfo/wavpack_info.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace tags {

namespace {

// The first bytes after the ID3v2 tag, read once: every magic number the
// probe tests lies within them.
constexpr size_t kHeadBytes = 1100;

class Head {
public:
    Head(TStream& s, int64_t start) {
        if (s.SeekTo(start)) bytes_ = s.ReadBytes(kHeadBytes);
    }
    bool at(size_t offset, const char* magic, size_t n) const {
        return offset <= bytes_.size() && bytes_.size() - offset >= n &&
               std::memcmp(bytes_.data() + offset, magic, n) == 0;
    }
    std::span<const uint8_t> from(size_t offset) const {
        return offset < bytes_.size() ? std::span(bytes_).subspan(offset)
                                      : std::span<const uint8_t>();
    }

private:
    std::vector<uint8_t> bytes_;
};

// The first packet of an Ogg stream names its codec.
int oggContent(const Head& head) {
    const std::span<const uint8_t> page = head.from(0);
    if (page.size() < 27) return actUnknown;
    const size_t packet = 27 + size_t{page[26]}; // after the segment table
    if (head.at(packet, "OpusHead", 8)) return actOggOpus;
    if (head.at(packet, "\x01vorbis", 7)) return actOggVorbis;
    if (head.at(packet, "\x80theora", 7)) return actOggTheora;
    return actUnknown;
}

int probe(TStream& s) {
    // Past an ID3v2 tag at the start.
    int64_t S = 0;
    uint8_t h[10];
    if (s.SeekTo(0) && s.ReadExact(h, sizeof h) && std::memcmp(h, "ID3", 3) == 0) {
        ByteReader r(std::span<const uint8_t>(h + 6, 4));
        if (const auto size = r.syncsafe32()) S = int64_t{*size} + 10;
    }
    const Head head(s, S);
    if (head.at(0, "RIFF", 4)) return actRIFFWAVE;
    if (head.at(0, "RF64", 4)) return actRF64;
    if (head.at(0, "MAC", 3)) return actMonkeysAudio;
    if (head.at(0, "OFR ", 4)) return actOptimFROG;
    if (head.at(0, "MP+", 3) || head.at(0, "MPC", 3)) return actMusepack;
    if (head.at(0, "fLaC", 4)) return actFLAC;
    if (head.at(0, "DSD ", 4)) return actDSF;
    if (head.at(0, "FRM8", 4) && head.at(12, "DSD ", 4)) return actDSDIFF;
    if (head.at(0, "OggS", 4)) {
        if (head.at(29, "FLAC", 4)) return actOggFLAC;
        if (const int ogg = oggContent(head); ogg != actUnknown) return ogg;
    }
    if (head.at(0, "FORM", 4)) {
        if (head.at(8, "AIFF", 4)) return actAIFF;
        if (head.at(8, "AIFC", 4)) return actAIFC;
    }
    if (head.at(4, "ftyp", 4)) return actMP4;
    // A WavPack header counts only at the very start; a Musepack one is
    // looked for behind the ID3v2 tag.
    if (TWAVPackfile wavPack; wavPack.LoadFromStream(s, 0)) return actWavPack;
    if (TMPEGplus musePack; musePack.LoadFromStream(s, static_cast<uint32_t>(S), 0))
        return actMusepack;
    // An MPEG audio frame sync within the first 1025 bytes. The byte after
    // each 0xFF is consumed by the test.
    const std::span<const uint8_t> bytes =
        head.from(0).first(std::min<size_t>(head.from(0).size(), 1025));
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF) continue;
        const uint8_t next = bytes[++i];
        if (next == 0xF9 || next == 0xFA || next == 0xFB || next == 0xFC || next == 0xFD ||
            next == 0xF2 || next == 0xF3 || next == 0xE3)
            return actMPEG;
    }
    return actUnknown;
}

} // namespace

int AudioContentTypeOfStream(TStream& Stream) {
    const int64_t position = Stream.Position();
    const int content = probe(Stream);
    Stream.SeekTo(position);
    return content;
}

int AudioContentTypeOfFile(const std::u16string& FileName) {
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(text::pathFromUtf16(FileName), TFileStream::Mode::Read);
    return file ? AudioContentTypeOfStream(*file) : actUnknown;
}

TTagTypes DefaultTagTypesForExtension(const std::u16string& FileName) {
    const std::u16string extension = UpperExtension(FileName);
    TTagTypes listed = 0, fallback = 0;
    for (const TTagFormat* format : TagFormats()) {
        if (format->extensionFallback) fallback |= TagTypeBit(format->type);
        for (const char16_t* e : format->extensions)
            if (extension == e) listed |= TagTypeBit(format->type);
    }
    return listed ? listed : fallback;
}

} // namespace tags
