// The metadata walk of native FLAC and Ogg FLAC streams: where every block
// lies, the STREAMINFO facts, and (when loading) the comments, pictures and
// other blocks. Every length read from the stream is checked against the
// bytes left before anything is allocated for it.
#include "flac/flac_tag.hpp"
#include "utf.hpp"

#include "bytes/flac_blocks.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_fields.hpp"
#include "vorbis/picture_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tags {

namespace {

// More metadata blocks than any real file holds; a stream of tiny blocks
// beyond this is damage, not metadata.
constexpr int kMaxBlocks = 4096;
constexpr size_t kOggFlacFirstPacket = 51;
constexpr int64_t kOggFlacFirstPage = 27 + 1 + kOggFlacFirstPacket;

// Size of an ID3v2 tag at the start of the stream, header and footer
// included; 0 when there is none or it claims more than the stream holds.
int64_t id3v2Size(TStream& s, int64_t streamSize) {
    uint8_t h[10];
    if (!s.SeekTo(0) || !s.ReadExact(h, sizeof h) || std::memcmp(h, "ID3", 3) != 0) return 0;
    ByteReader r({h + 6, 4});
    const auto body = r.syncsafe32();
    if (!body) return 0;
    const bool footer = h[3] == 4 && (h[5] & 0x10) != 0;
    const int64_t size = int64_t{*body} + 10 + (footer ? 10 : 0);
    return size > streamSize ? 0 : size;
}

bool readFlacHeader(std::span<const uint8_t> head, TFlacHeader& header) {
    if (head.size() < sizeof(TFlacHeader)) return false;
    std::memcpy(header.StreamMarker, head.data(), 4);
    std::memcpy(header.MetaDataBlockHeader, head.data() + 4, 4);
    std::memcpy(header.Info, head.data() + 8, 34);
    // The first block must be a STREAMINFO of 34 bytes: the walk reads the
    // next block right after it.
    const auto info = bytes::parseFlacBlockHeader(header.MetaDataBlockHeader);
    return std::memcmp(header.StreamMarker, "fLaC", 4) == 0 && info &&
           info->type == fbtStreamInfo && info->length == sizeof header.Info;
}

// Reads a PICTURE block's fields up to the picture's length, one length at
// a time, so the picture itself stays unread. True when the picture fits in
// the block, that is when the block decodes; `head` holds what was read.
bool readPictureHead(TStream& s, uint32_t length, std::vector<uint8_t>& head) {
    head.clear();
    // Reads `n` more bytes, as long as they lie within the block.
    auto more = [&](uint64_t n) {
        if (n > length - head.size()) return false;
        const size_t at = head.size();
        head.resize(at + static_cast<size_t>(n));
        return s.ReadExact(head.data() + at, static_cast<size_t>(n));
    };
    auto lastLength = [&] { return *ByteReader(std::span(head).last<4>()).u32be(); };
    if (!more(8) || !more(uint64_t{lastLength()} + 4) || !more(uint64_t{lastLength()} + 20))
        return false;
    const auto layout = ParsePictureBlockLayout(head);
    return layout && layout->PictureOffset == head.size() &&
           layout->PictureSize <= length - head.size();
}

} // namespace

int TFlacTag::LoadFromFile(const std::u16string& _FileName, bool Buffered) {
    Clear();
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file, Buffered);
    if (result == kOk) FileName = _FileName;
    return result;
}

int TFlacTag::LoadFromStream(TStream& Stream, bool Buffered) {
    try {
        Clear();
        const int64_t position = Stream.Position();
        const int result = ReadMetaData(Stream, Buffered, true);
        Stream.SeekTo(std::max<int64_t>(position, 0));
        return result;
    } catch (...) {
        return kFailed;
    }
}

int TFlacTag::ReadMetaData(TStream& Stream, bool Buffered, bool Keep) {
    ResetLayout();
    std::unique_ptr<TBufferedStream> buffer;
    if (Buffered) buffer = std::make_unique<TBufferedStream>(Stream);
    TStream& s = buffer ? static_cast<TStream&>(*buffer) : Stream;

    FFileSize = s.GetSize();
    if (FFileSize <= 0) return kCannotOpen;
    FStreamStart = id3v2Size(s, FFileSize);
    uint8_t marker[4];
    if (!s.SeekTo(FStreamStart) || !s.ReadExact(marker, 4)) return kNotFlac;

    int result = kNotFlac;
    if (std::memcmp(marker, "fLaC", 4) == 0)
        result = ReadNativeBlocks(s, Keep);
    else if (std::memcmp(marker, "OggS", 4) == 0)
        result = ReadOggFlac(s, Keep);
    if (result != kOk) return result;

    // A stream needs a sample rate to be one; the sample count may be
    // unknown (0), as a stream encoder leaves it.
    if (FSampleRate <= 0) return kNotFlac;
    if (Keep && FCommentErrors > 0) return kNotFlac; // fields were lost: say so
    FAudioSize = FFileSize - FAudioOffset;
    const double playtime = FSamples > 0 ? static_cast<double>(FSamples) / FSampleRate : 0.0;
    if (playtime > 0) {
        // A damaged STREAMINFO can claim a few samples for megabytes of audio.
        const double kbits = static_cast<double>(FAudioSize) / 1000.0 * 8.0 / playtime;
        FBitrate = static_cast<int>(std::lround(std::min(kbits, double{INT32_MAX})));
    }
    Loaded = Keep;
    return kOk;
}

bool TFlacTag::TakeBlock(const bytes::FlacBlockHeader& header, std::vector<uint8_t>& data,
                         int64_t dataOffset, bool Keep, bool PictureLeft) {
    const uint8_t type = header.type;
    const uint32_t length = header.length;
    // A second STREAMINFO and the invalid type end the walk: what follows
    // can't be trusted to be metadata.
    if (type == fbtStreamInfo || type == fbtInvalid) return false;
    if (FBlocks.size() >= static_cast<size_t>(kMaxBlocks)) return false;
    FBlocks.push_back({dataOffset - 4, type, length, {}, false});
    const int ordinal = static_cast<int>(FBlocks.size());

    if (type == fbtVorbisComment) {
        TCommentFields fields;
        const bool parsed = ParseCommentFields(data, fields) == CommentParse::Ok;
        if (FVorbisIndex == 0) {
            FVorbisIndex = ordinal;
            FVCOffset = dataOffset;
            FTagSize = length;
            // Also when only the layout is read for a save, so the save
            // keeps the file's vendor string.
            VendorString = fromUtf8(
                {reinterpret_cast<const uint8_t*>(fields.Vendor.data()), fields.Vendor.size()});
            FExists = !fields.Fields.empty();
        } else {
            // A second comment block: its fields join the first's, and a
            // save writes them all into one block.
            FMetaBlocksSize += 4 + int64_t{length};
        }
        if (!parsed) ++FCommentErrors;
        if (Keep)
            for (const TCommentField& f : fields.Fields) {
                TVorbisComment* c = AddTag(
                    fromUtf8({reinterpret_cast<const uint8_t*>(f.Name.data()), f.Name.size()}));
                c->Stream.Bytes() = f.Value;
                c->Format = vcfText;
            }
        return true;
    }
    if (type == fbtPadding) {
        if (FPaddingIndex == 0) {
            FPaddingIndex = ordinal;
            FPadding = length;
            FPaddingLast = header.last;
        } else {
            FPaddingFragments = true; // merged into one on the next save
            FMetaBlocksSize += 4 + int64_t{length};
        }
        return true;
    }
    FMetaBlocksSize += 4 + int64_t{length};
    // A picture that does not decode is still kept, as a block we don't
    // interpret.
    const bool picture = PictureLeft || (type == fbtPicture && ParsePictureBlock(data).has_value());
    if (!Keep) {
        // A save writes the tag's pictures, never these: only the other
        // blocks' data is worth holding.
        if (!picture) FBlocks.back().Data = std::move(data);
        FBlocks.back().Picture = picture;
        return true;
    }
    auto block = std::make_unique<TMetaData>();
    block->BlockType = type;
    block->Data.Bytes() = std::move(data);
    block->UpdateHeader();
    if (picture) {
        MetaBlocksCoverArts.push_back(std::move(block));
        GetCoverArtInfoPointer(CoverArtCount() - 1); // decodes its info
    } else {
        aMetaBlockOther.push_back(std::move(block));
    }
    return true;
}

int TFlacTag::ReadNativeBlocks(TStream& s, bool Keep) {
    uint8_t head[sizeof(TFlacHeader)];
    if (!s.SeekTo(FStreamStart) || !s.ReadExact(head, sizeof head) ||
        !readFlacHeader(head, FHeader))
        return kNotFlac;
    StreamType = fstNativeFlac;
    SetAudioFacts(FHeader);
    // The walk starts at the STREAMINFO header, which readFlacHeader took.
    bytes::FlacBlockWalker blocks(FStreamStart + 4);
    blocks.take(FHeader.MetaDataBlockHeader);
    while (!blocks.finished()) {
        uint8_t header[bytes::kFlacBlockHeaderBytes];
        const int64_t position = blocks.next();
        if (FFileSize - position < static_cast<int64_t>(sizeof header) || !s.SeekTo(position) ||
            !s.ReadExact(header, sizeof header))
            return kNotFlac;
        const bytes::FlacBlock block = *blocks.take(header);
        const uint32_t length = block.header.length;
        if (length > FFileSize - block.data) return kNotFlac; // runs past the end
        std::vector<uint8_t> data;
        // A save's walk leaves a picture that decodes in the file: the save
        // takes its pictures from the tag, and compares them with the
        // file's only when it would leave those in place.
        const bool pictureLeft =
            !Keep && block.header.type == fbtPicture && readPictureHead(s, length, data);
        // Padding is never read: it may be large and holds nothing.
        if (!pictureLeft && block.header.type != fbtPadding) {
            // From the block's start again when its head was read.
            if (!data.empty() && !s.SeekTo(block.data)) return kNotFlac;
            data = s.ReadBytes(length);
            if (data.size() != length) return kNotFlac;
        }
        if (!TakeBlock(block.header, data, block.data, Keep, pictureLeft)) return kNotFlac;
    }
    FAudioOffset = blocks.next();
    return kOk;
}

int TFlacTag::ReadOggFlac(TStream& s, bool Keep) {
    uint8_t page[27 + 255];
    const size_t n = static_cast<size_t>(std::min<int64_t>(FFileSize - FStreamStart, sizeof page));
    if (!s.SeekTo(FStreamStart) || !s.ReadExact(page, n)) return kNotFlac;
    const auto first = ParseOggHeader({page, n});
    if (!first) return kNotFlac;
    OggPacketReader reader(s, FStreamStart, first->Serial);
    auto packet = reader.Next();
    if (!packet) return kNotFlac;

    ByteReader r(*packet);
    const auto type = r.u8();
    const auto signature = r.fourcc();
    if (!type || *type != 0x7F || !signature || std::memcmp(signature->data(), "FLAC", 4) != 0)
        return kNotFlac; // another codec's stream
    const auto major = r.u8(), minor = r.u8();
    if (!major || !minor) return kNotFlac;
    if (*major != 1) return kOggVersion;
    const auto count = r.u16be();
    // The first packet fills the first page alone: 27 header bytes, one
    // lacing value, 51 bytes.
    if (!count || packet->size() != kOggFlacFirstPacket || first->PageSize() != kOggFlacFirstPage ||
        !readFlacHeader(r.rest(), FOggFlacHeader.StreamInfo))
        return kNotFlac;
    FOggFlacHeader.PacketType = *type;
    std::memcpy(FOggFlacHeader.Signature, signature->data(), 4);
    FOggFlacHeader.MajorVersion = *major;
    FOggFlacHeader.MinorVersion = *minor;
    FOggFlacHeader.NumberOfHeaderPackets = *count;
    StreamType = fstOggFlac;
    SetAudioFacts(FOggFlacHeader.StreamInfo);
    FFirstPage = *first;

    // Every further header packet is one metadata block; the block with the
    // last flag ends them, and the audio starts on a fresh page.
    bool last = bytes::parseFlacBlockHeader(FOggFlacHeader.StreamInfo.MetaDataBlockHeader)->last;
    while (!last) {
        packet = reader.Next();
        const auto block = packet ? bytes::parseFlacBlockHeader(*packet) : std::nullopt;
        if (!block || block->length != packet->size() - 4) return kNotFlac;
        last = block->last;
        std::vector<uint8_t> data(packet->begin() + 4, packet->end());
        // Block offsets mean nothing inside pages: 0 stands for them.
        if (!TakeBlock(*block, data, 0, Keep)) return kNotFlac;
    }
    if (!reader.AtPageBoundary()) return kNotFlac;
    FAudioOffset = reader.PageEnd();
    FLastHeaderPage = reader.LastPageNumber();
    FForeignHeaderPages = reader.ForeignPages() > 0;
    return kOk;
}

} // namespace tags
