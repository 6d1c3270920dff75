// What a stream holds, told from its first bytes, and the tag types a file
// gets by its extension.
#include "container/tags.hpp"

#include "container/format_registry.hpp"

#include "streaminfo/musepack_info.hpp"
#include "streaminfo/wavpack_info.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <cstring>

namespace tags {

namespace {

bool at(TStream& s, int64_t position, const char* magic, size_t n) {
    char buf[8] = {};
    return s.SeekTo(position) && s.ReadExact(buf, n) && std::memcmp(buf, magic, n) == 0;
}

// The first packet of an Ogg stream names its codec.
int oggContent(TStream& s, int64_t start) {
    uint8_t page[27];
    if (!s.SeekTo(start) || !s.ReadExact(page, sizeof page)) return actUnknown;
    const int64_t packet = start + 27 + page[26]; // after the segment table
    uint8_t head[8] = {};
    if (!s.SeekTo(packet) || !s.ReadExact(head, sizeof head)) return actUnknown;
    if (std::memcmp(head, "OpusHead", 8) == 0) return actOggOpus;
    if (std::memcmp(head, "\x01vorbis", 7) == 0) return actOggVorbis;
    if (std::memcmp(head, "\x80theora", 7) == 0) return actOggTheora;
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
    if (at(s, S, "RIFF", 4)) return actRIFFWAVE;
    if (at(s, S, "RF64", 4)) return actRF64;
    if (at(s, S, "MAC", 3)) return actMonkeysAudio;
    if (at(s, S, "OFR ", 4)) return actOptimFROG;
    if (at(s, S, "MP+", 3) || at(s, S, "MPC", 3)) return actMusepack;
    if (at(s, S, "fLaC", 4)) return actFLAC;
    if (at(s, S, "DSD ", 4)) return actDSF;
    if (at(s, S, "FRM8", 4) && at(s, S + 12, "DSD ", 4)) return actDSDIFF;
    if (at(s, S, "OggS", 4)) {
        if (at(s, S + 29, "FLAC", 4)) return actOggFLAC;
        if (const int ogg = oggContent(s, S); ogg != actUnknown) return ogg;
    }
    if (at(s, S, "FORM", 4)) {
        if (at(s, S + 8, "AIFF", 4)) return actAIFF;
        if (at(s, S + 8, "AIFC", 4)) return actAIFC;
    }
    if (at(s, S + 4, "ftyp", 4)) return actMP4;
    // A WavPack header counts only at the very start; a Musepack one is
    // looked for behind the ID3v2 tag.
    if (TWAVPackfile wavPack; wavPack.LoadFromStream(s, 0)) return actWavPack;
    if (TMPEGplus musePack; musePack.LoadFromStream(s, static_cast<uint32_t>(S), 0))
        return actMusepack;
    // An MPEG audio frame sync within the first bytes. The byte after each
    // 0xFF is consumed by the test.
    std::vector<uint8_t> bytes;
    if (s.SeekTo(S)) bytes = s.ReadBytes(1025);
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
