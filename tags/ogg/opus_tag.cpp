// Loading an Ogg comment header: the identification packet names the codec,
// the comment packet gives vendor and fields, and for Vorbis and Theora the
// setup packet behind it is kept for the next save.
#include "ogg/opus_tag.hpp"
#include "utf.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_fields.hpp"

#include <cmath>
#include <cstring>

namespace tags {

namespace {

// The length test comes first, so a packet shorter than the magic is rejected before any byte is
// compared.
bool startsWith(const std::vector<uint8_t>& bytes, const char* magic, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

// The magic in front of the fields of a comment packet, by codec.
size_t commentMagicSize(TOggFormat format) {
    // "OpusTags" is eight characters; the Vorbis and Theora magics are one type byte plus a
    // six-letter name, so seven.
    return format == ofOpus ? 8 : 7;
}

// The type byte matters as much as the name: a Vorbis identification packet starts with 1 and its
// comment packet with 3, for Theora 0x80 and 0x81. An unknown format matches nothing.
bool hasCommentMagic(const std::vector<uint8_t>& packet, TOggFormat format) {
    switch (format) {
    case ofOpus:
        return startsWith(packet, "OpusTags", 8);
    case ofVorbis:
        return startsWith(packet, "\x03vorbis", 7);
    case ofTheora:
        return startsWith(packet, "\x81theora", 7);
    default:
        return false;
    }
}

} // namespace

TOpusTag::TOpusTag() {
    FillDefault();
}

TOpusTag::~TOpusTag() = default;

// The defaults describe a minimal first page: 27 header bytes, one lacing value and 19 payload
// bytes make 47, which is where the second page would start. A successful load replaces these
// positions with the ones found.
void TOpusTag::FillDefault() {
    Info = TFileInfo{};
    Info.FPage.PageNumber = 1;
    Info.FPage.Segments = 1;
    Info.FPage.LacingValues[0] = 19;
    Info.SPage.PageNumber = 2;
    Info.SPage.Segments = 1;
    Info.SPage.LacingValues[0] = 19;
    Info.SPagePos = 47;
}

void TOpusTag::ClearInfo() {
    FillDefault();
    Format = ofUnknown;
    serial_ = 0;
    foreignPages_ = headerPages_ = 0;
    replaceable_ = false;
}

void TOpusTag::Clear() {
    DeleteAllFrames();
    ClearInfo();
    FileName.clear();
    VendorString.clear();
    FirstOGGPage.Clear();
    VorbisData.Clear();
    FFileSize = 0;
    Loaded = false;
}

// The name is set after the load because LoadFromStream clears the object again, FileName
// included. It stays empty unless the result is kOk.
int TOpusTag::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file);
    if (result == kOk) FileName = _FileName;
    return result;
}

// GetInfo seeks from the stream's start whatever the position was, so the caller's position is
// restored even after an exception. A kBadFieldLength result leaves Loaded false but keeps what
// was parsed, and Save goes on with such a layout.
int TOpusTag::LoadFromStream(TStream& Stream) {
    Clear();
    const int64_t position = Stream.Position();
    int result = kFailed;
    try {
        result = GetInfo(Stream);
    } catch (...) {
        result = kFailed;
    }
    Stream.SeekTo(position);
    Loaded = result == kOk;
    return result;
}

// Fills Info, the fields and the layout that Save relies on. Format is set as soon as the
// identification packet is recognised, so a later failure can still leave it set.
int TOpusTag::GetInfo(TStream& s) {
    const int64_t size = s.GetSize();
    Info.FileSize = FFileSize = size;
    uint8_t id3[10];
    if (s.SeekTo(0) && s.ReadExact(id3, sizeof id3) && std::memcmp(id3, "ID3", 3) == 0) {
        ByteReader r(std::span<const uint8_t>(id3 + 6, 4));
        // The tag size holds seven bits per byte and excludes its own ten-byte header: 00 00 02 01
        // gives 2 * 128 + 1 = 257, so the Ogg data starts at 267. A size running past the end of
        // the file is ignored and the Ogg data is looked for at 0.
        if (const auto tagSize = r.syncsafe32(); tagSize && int64_t{*tagSize} + 10 <= size)
            Info.ID3v2Size = int64_t{*tagSize} + 10;
    }
    if (!s.SeekTo(Info.ID3v2Size)) return kFailed;
    TOGGStream ogg(s);
    if (!ogg.HasFirstHeader) return kFailed;
    Info.FPage = ogg.FirstOGGHeader;
    serial_ = Info.FPage.Serial;

    OggPacketReader reader(s, Info.ID3v2Size, serial_);
    const auto ident = reader.Next();
    if (!ident) return kFailed;
    // Has to be asked before the next call to Next, as the answer concerns the last packet
    // returned. Save writes its new pages from SPagePos on, so that page must not hold the end of
    // the identification packet.
    const bool identAlone = reader.AtPageBoundary();
    FirstOGGPage.WriteBytes(*ident);
    ByteReader id(*ident);
    // The fixed fields take 8 + 1 + 1 + 2 + 4 + 2 + 1 = 19 bytes, so after this test each read
    // below has a value to dereference. The Vorbis branch needs 30 for the same reason.
    if (startsWith(*ident, "OpusHead", 8) && ident->size() >= 19) {
        Format = ofOpus;
        id.skip(8);
        TOpusHeader& o = Info.OpusParameters;
        o.BitstreamVersion = *id.u8();
        o.ChannelCount = *id.u8();
        o.PreSkip = *id.u16le();
        o.SampleRate = *id.u32le();
        o.OutputGain = static_cast<int16_t>(*id.u16le());
        o.MappingFamily = *id.u8();
        const auto mapping = id.rest();
        std::memcpy(Info.ChannelMapping, mapping.data(), std::min<size_t>(mapping.size(), 8));
    } else if (startsWith(*ident, "\x01vorbis", 7) && ident->size() >= 30) {
        Format = ofVorbis;
        id.skip(7);
        TVorbisHeader& v = Info.VorbisParameters;
        v.BitstreamVersion = *id.u32le();
        v.ChannelMode = *id.u8();
        v.SampleRate = *id.u32le();
        v.BitRateMaximal = static_cast<int32_t>(*id.u32le());
        v.BitRateNominal = static_cast<int32_t>(*id.u32le());
        v.BitRateMinimal = static_cast<int32_t>(*id.u32le());
        v.BlockSize = *id.u8();
        v.StopFlag = *id.u8();
    } else if (startsWith(*ident, "\x80theora", 7)) {
        Format = ofTheora;
    } else {
        return kNotOgg;
    }

    // The comment packet, gathered over as many pages as it spans.
    auto comment = reader.Next();
    const bool complete = comment.has_value();
    // A comment packet cut off by the end of the data is still parsed for the fields it holds; the
    // result then becomes kBadFieldLength.
    if (!comment) comment = reader.Partial();
    if (!hasCommentMagic(*comment, Format)) return kFailed;
    // Taken before the setup packet is read, because the reader's packet page moves on with each
    // packet.
    Info.SPagePos = reader.PacketPageStart();
    Info.SPage = reader.PacketPage();
    TCommentFields fields;
    const auto body = std::span<const uint8_t>(*comment).subspan(commentMagicSize(Format));
    const CommentParse parsed = ParseCommentFields(body, fields);
    VendorString =
        fromUtf8({reinterpret_cast<const uint8_t*>(fields.Vendor.data()), fields.Vendor.size()});
    for (TCommentField& f : fields.Fields) {
        TOpusTagFrame* frame =
            AddFrame(fromUtf8({reinterpret_cast<const uint8_t*>(f.Name.data()), f.Name.size()}));
        frame->Stream.WriteBytes(f.Value);
        // Rewound so that the next reader of the value starts at its first byte.
        frame->Stream.SeekTo(0);
        frame->Format = frame->Name == u"METADATA_BLOCK_PICTURE" || frame->Name == u"COVERART"
                            ? otffCoverArt
                            : otffText;
    }

    // Vorbis and Theora: the setup packet ends the header pages.
    bool headersComplete = complete;
    if (complete && Format != ofOpus) {
        const auto setup = reader.Next();
        headersComplete = setup.has_value();
        if (setup) VorbisData.WriteBytes(*setup);
    }
    Info.TagEndPos = reader.PageEnd();
    Info.HeaderOggPageCount = reader.PagesRead();
    Info.DataPageNumberStartsFrom = reader.LastPageNumber();
    // Save subtracts this from the new page count to renumber the audio pages: two old pages
    // replaced by three move each later number up by one.
    headerPages_ = reader.PagesRead() - 1; // all but the identification page
    // The pages can be replaced only when the header packets end exactly
    // where the pages do.
    replaceable_ = identAlone && headersComplete && reader.AtPageBoundary();

    if (ParsePlayTime && (Format == ofOpus || Format == ofVorbis)) ReadPlayTime(s, serial_);
    if (parsed == CommentParse::BadLength || !complete) return kBadFieldLength;
    return kOk;
}

void TOpusTag::ReadPlayTime(TStream& s, uint32_t serial) {
    // The last page that ends a packet lies within the largest page size
    // from the end.
    constexpr int64_t kLargestPage = 27 + 255 + 255 * 255;
    const int64_t size = Info.FileSize;
    // Never reaches back into the header pages, so their granules can't be taken for the stream's
    // length.
    const int64_t from = std::max(Info.TagEndPos, size - kLargestPage);
    std::vector<uint8_t> tail;
    if (s.SeekTo(from)) tail = s.ReadBytes(static_cast<size_t>(size - from));
    // Searches backwards from the last offset that leaves room for a 27-byte header: for 100 bytes
    // the first one tried is 73. A shorter tail skips the loop and SampleCount keeps its default.
    for (size_t i = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; i-- > 0;) {
        if (tail[i] != 'O' || std::memcmp(&tail[i], "OggS", 4) != 0) continue;
        const auto h = ParseOggHeader(std::span<const uint8_t>(tail).subspan(i));
        // Skips pages of other streams, pages on which no packet ends (granule -1) and matches
        // whose page would run past the end of the file.
        if (!h || h->Serial != serial || h->AbsolutePosition < 0 ||
            static_cast<int64_t>(i) + h->PageSize() > static_cast<int64_t>(tail.size()))
            continue;
        Info.LPage = *h;
        Info.SampleCount = h->AbsolutePosition;
        break;
    }

    const double audioBytes = static_cast<double>(size - Info.TagEndPos);
    double payload = -1; // all page payloads after the header pages, when asked for
    if ((Format == ofOpus && DeepOpusBitRateScan) ||
        (Format == ofVorbis && DeepVorbisBitRateScan)) {
        // A second reader, starting at the first page after the headers, counts packet bytes only,
        // without page headers or other streams' pages.
        OggPacketReader pages(s, Info.TagEndPos, serial);
        payload = 0;
        while (const auto packet = pages.Next())
            payload += static_cast<double>(packet->size());
    }
    if (Format == ofOpus) {
        // The granule counts the decoder's pre-skip too.
        const int64_t samples = Info.SampleCount - Info.OpusParameters.PreSkip;
        // Opus granules run at 48 kHz whatever SampleRate says: 2,880,312 with a pre-skip of 312
        // gives 2,880,000 samples, or 60 seconds.
        if (samples > 0) Info.PlayTime = static_cast<double>(samples) / 48000;
        // Also guards the division. Bytes per second over 125 are kilobits per second: 1,000,000
        // bytes in 50 seconds give 160.
        if (Info.PlayTime > 0)
            Info.BitRate = static_cast<int>(
                std::lround((payload >= 0 ? payload : audioBytes) / Info.PlayTime / 125));
        return;
    }
    const TVorbisHeader& v = Info.VorbisParameters;
    if (Info.SampleCount > 0 && v.SampleRate > 0)
        Info.PlayTime = static_cast<double>(Info.SampleCount) / v.SampleRate;
    else if (v.BitRateNominal > 0 && v.ChannelMode != 0)
        Info.PlayTime =
            static_cast<double>(size - Info.ID3v2Size) / v.BitRateNominal / v.ChannelMode / 125 * 2;
    // The nominal rate in the header wins unless a deep scan has measured the payload; without
    // either, the rate comes from the bytes behind the headers, page headers included.
    if (v.BitRateNominal > 0 && payload < 0)
        Info.BitRate = static_cast<int>(std::lround(v.BitRateNominal / 1000.0));
    else if (Info.PlayTime > 0)
        Info.BitRate = static_cast<int>(
            std::lround((payload >= 0 ? payload : audioBytes) / Info.PlayTime / 125));
}

} // namespace tags
