#include "id3v2/id3v2_tag.hpp"

#include "id3v2/chunk_files.hpp"
#include "id3v2/id3v2_chapters.hpp"
#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"

#include "utf.hpp"

#include <cstring>
#include <utility>

namespace tags {

namespace {

// Version 2.2 identifiers and the version 2.3 ones that replace them.
constexpr std::pair<const char*, const char*> kV2ToV3[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "TIPL"}, {"LNK", "LINK"},
    {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"PIC", "APIC"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"},
    {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"},
    {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
    {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
    {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TRN", "TRSN"},
    {"TRO", "TRSO"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSI", "TSIZ"},
    {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
    {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
    {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"},
    {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"}};

// Version 2.2 pictures name a three-letter image format where later versions
// have a MIME type.
void convertPicToApic(TID3v2Frame& frame) {
    const std::vector<uint8_t>& d = frame.Data();
    if (d.size() < 5) return;
    const std::string format(d.begin() + 1, d.begin() + 4);
    std::string mime = "image/" + format;
    if (format == "JPG") mime = "image/jpeg";
    if (format == "PNG") mime = "image/png";
    if (format == "GIF") mime = "image/gif";
    if (format == "BMP") mime = "image/bmp";
    std::vector<uint8_t> out{d[0]};
    out.insert(out.end(), mime.begin(), mime.end());
    out.push_back(0);
    out.insert(out.end(), d.begin() + 4, d.end());
    frame.SetDataBytes(std::move(out));
}

// A tag body as the frame reader walks it. Bytes already in memory serve an
// unsynchronised tag (undone as a whole first), a block handed to
// LoadFromMemory and the frames inside a chapter frame. Everything else is
// read from the stream piece by piece, each frame's data straight into the
// buffer the frame keeps: a large picture is then allocated once, not held a
// second time as part of a copy of the whole body.
//
// Every read asks for bytes the body has (`remaining()`); false when they
// aren't there, and for the stream also when it failed to give them.
class MemoryBody {
public:
    explicit MemoryBody(std::span<const uint8_t> bytes) : r_(bytes) {}

    size_t remaining() const { return r_.remaining(); }
    bool read(uint8_t* out, size_t n) {
        const auto b = r_.bytes(n);
        if (b && n > 0) std::memcpy(out, b->data(), n);
        return b.has_value();
    }
    bool peek(uint8_t* out, size_t n) {
        const size_t at = r_.position();
        const bool ok = read(out, n);
        r_.seek(at);
        return ok;
    }
    bool take(std::vector<uint8_t>& out, size_t n) {
        const auto b = r_.bytes(n);
        if (b) out.assign(b->begin(), b->end());
        return b.has_value();
    }
    bool skip(size_t n) { return r_.skip(n); }

private:
    ByteReader r_;
};

class StreamBody {
public:
    // `size` bytes starting at `at`, where the stream stands.
    StreamBody(TStream& stream, int64_t at, size_t size) : s_(stream), at_(at), left_(size) {}

    size_t remaining() const { return left_; }
    // The stream fell short of what it said it holds (an I/O error, a file
    // cut while read): nothing read from this body can be trusted.
    bool failed() const { return failed_; }

    bool read(uint8_t* out, size_t n) {
        if (failed_ || n > left_) return false;
        if (!s_.ReadExact(out, n)) return fail();
        advance(n);
        return true;
    }
    bool peek(uint8_t* out, size_t n) {
        if (failed_ || n > left_) return false;
        if (!s_.ReadExact(out, n) || !s_.SeekTo(at_)) return fail();
        return true;
    }
    // The size was checked against the bytes the stream has, so a size
    // field can't make us allocate what isn't there.
    bool take(std::vector<uint8_t>& out, size_t n) {
        if (failed_ || n > left_) return false;
        out.resize(n);
        if (!s_.ReadExact(out.data(), n)) return fail();
        advance(n);
        return true;
    }
    bool skip(size_t n) {
        if (failed_ || n > left_) return false;
        if (!s_.SeekTo(at_ + static_cast<int64_t>(n))) return fail();
        advance(n);
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    void advance(size_t n) {
        at_ += static_cast<int64_t>(n);
        left_ -= n;
    }

    TStream& s_;
    int64_t at_;
    size_t left_;
    bool failed_ = false;
};

// How many bytes of extra header fields a frame's flags announce at the
// front of its data.
size_t announcedFieldsSize(const TID3v2Frame& frame, int majorVersion) {
    if (majorVersion == 3)
        return (frame.Compressed ? 4 : 0) + (frame.Encrypted ? 1 : 0) +
               (frame.GroupingIdentity ? 1 : 0);
    if (majorVersion == 4)
        return (frame.GroupingIdentity ? 1 : 0) + (frame.Encrypted ? 1 : 0) +
               (frame.DataLengthIndicator ? 4 : 0);
    return 0;
}

// Reads frames into `into` until padding, the end or an error.
template <typename Body>
void loadFrames(TID3v2Tag& tag, TID3v2Frames& into, Body& body, bool topLevel) {
    const int version = tag.MajorVersion;
    const bool v22 = version == 2;
    const size_t headerSize = v22 ? 6 : 10;
    while (body.remaining() >= headerSize && into.Frames.size() < TID3v2Tag::kMaxFrames) {
        uint8_t header[10];
        if (!body.read(header, headerSize)) break;
        ByteReader h(std::span<const uint8_t>(header, headerSize));
        FrameID id{};
        std::memcpy(id.data(), header, v22 ? 3 : 4);
        h.skip(v22 ? 3 : 4);
        if (!ValidFrameID(id, version)) break; // padding
        uint32_t size = 0;
        uint16_t flags = 0;
        if (v22) {
            size = *h.u24be();
        } else if (version == 3) {
            size = *h.u32be();
            flags = *h.u16be();
        } else {
            // Some writers put plain 32-bit sizes into 2.4 tags; a size with
            // top bits set can only be one of those.
            const auto syncsafe = h.syncsafe32(); // on failure nothing is consumed
            size = syncsafe ? *syncsafe : *h.u32be();
            flags = *h.u16be();
        }
        if (size > body.remaining()) {
            tag.Error = true; // a frame larger than the tag ends the list
            break;
        }
        const int index = into.AddFrame(id);
        TID3v2Frame& frame = *into.Frames[static_cast<size_t>(index)];
        if (!v22) frame.DecodeFlags(flags, version);
        // The extra header fields come first, in the version's order; a frame
        // too short for them ends the list.
        const size_t fieldsSize = announcedFieldsSize(frame, version);
        uint8_t fieldBytes[6];
        if (fieldsSize > size || !body.read(fieldBytes, fieldsSize)) {
            into.DeleteFrame(index);
            break;
        }
        ByteReader fields(std::span<const uint8_t>(fieldBytes, fieldsSize));
        if (version == 3) {
            if (frame.Compressed) frame.DataLengthIndicatorValue = *fields.sevenBit32();
            if (frame.Encrypted) frame.EncryptionMethod = *fields.u8();
            if (frame.GroupingIdentity) frame.GroupIdentifier = *fields.u8();
        } else if (version == 4) {
            if (frame.GroupingIdentity) frame.GroupIdentifier = *fields.u8();
            if (frame.Encrypted) frame.EncryptionMethod = *fields.u8();
            if (frame.DataLengthIndicator) frame.DataLengthIndicatorValue = *fields.sevenBit32();
            // The tag's flag covers every frame.
            if (tag.Unsynchronised) frame.Unsynchronised = true;
        }
        const size_t dataSize = size - fieldsSize;
        const bool picture =
            FrameIDIs(id, "APIC") || (v22 && std::memcmp(id.data(), "PIC", 3) == 0);
        if (!picture || tag.ParseCoverArts) {
            std::vector<uint8_t> data;
            if (!body.take(data, dataSize)) break;
            frame.SetDataBytes(std::move(data));
        } else if (!body.skip(dataSize)) {
            break;
        }
        frame.WasUnsynchronised = frame.Unsynchronised;
        if (v22) ConvertV2FrameToV3(frame);
        if (topLevel) {
            if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(&frame)) chap->Parse(version);
            if (auto* toc = dynamic_cast<TID3v2FrameCTOC*>(&frame)) toc->Parse(version);
        }
    }
}

template <typename Body> int readExtendedHeader3(TID3v2Tag& tag, Body& body) {
    uint8_t fixed[6];
    if (!body.read(fixed, sizeof fixed)) return TID3v2Tag::kOtherFailure;
    ByteReader f(std::span<const uint8_t>(fixed, sizeof fixed));
    const uint32_t size = *f.u32be();
    const uint16_t flags = *f.u16be();
    if (size < 2) return TID3v2Tag::kOtherFailure;
    std::vector<uint8_t> data;
    if (!body.take(data, size - 2)) return TID3v2Tag::kOtherFailure;
    TID3v2ExtendedHeader3& h = tag.ExtendedHeader3;
    h.Size = size;
    h.CodedSize = size;
    h.Flags = flags;
    h.CRCPresent = flags & 0x8000;
    h.Data = std::move(data);
    return TID3v2Tag::kOk;
}

template <typename Body> int readExtendedHeader4(TID3v2Tag& tag, Body& body) {
    uint8_t fixed[6]; // size, flag byte count, flags
    if (!body.read(fixed, sizeof fixed)) return TID3v2Tag::kOtherFailure;
    ByteReader f(std::span<const uint8_t>(fixed, sizeof fixed));
    const auto size = f.syncsafe32();
    const uint8_t flags = fixed[5];
    if (!size || *size < 6) return TID3v2Tag::kOtherFailure;
    TID3v2ExtendedHeader4& h = tag.ExtendedHeader4;
    h.Size = *size;
    h.Flags = flags;
    h.TagIsAnUpdate = flags & 0x40;
    h.CRCPresent = flags & 0x20;
    h.TagRestrictions = flags & 0x10;
    std::vector<uint8_t> data;
    // The size counts the whole header.
    if (!body.take(data, *size - 6)) return TID3v2Tag::kOtherFailure;
    h.ExtendedFlagsDataSize = static_cast<uint8_t>(data.size());
    h.ExtendedFlagsData = std::move(data);
    if (h.TagRestrictions && !h.ExtendedFlagsData.empty()) {
        const uint8_t rs = h.ExtendedFlagsData.back();
        h.TagRestrictionsData = rs;
        h.TagSizeRestriction = static_cast<TTagSizeRestriction>(rs >> 6);
        h.TextEncodingRestrictions = static_cast<TTextEncodingRestriction>(rs >> 5 & 1);
        h.TextFieldsSizeRestriction = static_cast<TTextFieldsSizeRestriction>(rs >> 3 & 3);
        h.ImageEncodingRestriction = static_cast<TImageEncodingRestriction>(rs >> 2 & 1);
        h.ImageSizeRestriction = static_cast<TImageSizeRestriction>(rs & 3);
    }
    return TID3v2Tag::kOk;
}

// The extended header, when the tag's flags announce one, and the frames.
template <typename Body> int readBody(TID3v2Tag& tag, Body& body) {
    if (tag.ExtendedHeader && tag.MajorVersion >= 3) {
        uint8_t first[4];
        FrameID id{};
        if (body.peek(first, sizeof first)) std::memcpy(id.data(), first, sizeof first);
        if (ValidFrameID(id, tag.MajorVersion)) {
            tag.ExtendedHeader = false; // the flag is wrong: a frame follows directly
        } else {
            const int r = tag.MajorVersion == 3 ? readExtendedHeader3(tag, body)
                                                : readExtendedHeader4(tag, body);
            if (r != TID3v2Tag::kOk) return r;
        }
    }
    loadFrames(tag, tag, body, true);
    tag.Loaded = true;
    return TID3v2Tag::kOk;
}

} // namespace

std::optional<int64_t> ID3v2TagSize(std::span<const uint8_t> header) {
    if (header.size() < 10 || std::memcmp(header.data(), "ID3", 3) != 0) return std::nullopt;
    ByteReader r(header.subspan(6, 4));
    const auto size = r.syncsafe32();
    if (!size) return std::nullopt;
    const bool footer = header[3] == 4 && (header[5] & 0x10);
    return int64_t{*size} + 10 + (footer ? 10 : 0);
}

void ConvertV2FrameToV3(TID3v2Frame& frame) {
    const std::string v2 = FrameIDText(frame.ID).substr(0, 3);
    for (const auto& [from, to] : kV2ToV3) {
        if (v2 != from) continue;
        frame.ID = MakeFrameID(to);
        if (v2 == "PIC") convertPicToApic(frame);
        return;
    }
}

namespace {

bool digitsAt(const std::u16string& text, size_t at, size_t count) {
    if (text.size() < at + count) return false;
    for (size_t i = at; i < at + count; ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

// Replaces every frame `id` with one holding `text`; none when it is empty.
void replaceText(TID3v2Frames& frames, const char* id, const std::u16string& text) {
    while (frames.DeleteFrame(MakeFrameID(id))) {
    }
    if (!text.empty()) frames.SetUnicodeText(frames.AddFrame(id), text);
}

} // namespace

void ConvertV4DateFramesToV3(TID3v2Frames& frames) {
    // A time stamp "yyyy-MM-ddTHH:mm:ss", any tail left out; a text that is
    // no time stamp ("c. 1970") has nowhere else to go and stays.
    if (const std::u16string stamp = frames.GetUnicodeText(MakeFrameID("TDRC"));
        digitsAt(stamp, 0, 4)) {
        while (frames.DeleteFrame(MakeFrameID("TDRC"))) {
        }
        replaceText(frames, "TYER", stamp.substr(0, 4));
        const bool day = digitsAt(stamp, 5, 2) && digitsAt(stamp, 8, 2);
        replaceText(frames, "TDAT", day ? stamp.substr(8, 2) + stamp.substr(5, 2) : u"");
        const bool time = day && digitsAt(stamp, 11, 2) && digitsAt(stamp, 14, 2);
        replaceText(frames, "TIME", time ? stamp.substr(11, 2) + stamp.substr(14, 2) : u"");
    }
    if (const std::u16string stamp = frames.GetUnicodeText(MakeFrameID("TDOR"));
        digitsAt(stamp, 0, 4)) {
        while (frames.DeleteFrame(MakeFrameID("TDOR"))) {
        }
        replaceText(frames, "TORY", stamp.substr(0, 4));
    }
}

TID3v2Tag::TID3v2Tag() : TID3v2Frames(this) {
    Clear();
}

void TID3v2Tag::Clear() {
    DeleteAllFrames();
    SourceFileName.clear();
    MajorVersion = 3;
    MinorVersion = 0;
    Flags = 0;
    Unsynchronised = Compressed = ExtendedHeader = Experimental = FooterPresent = false;
    CodedSize = 0;
    Size = 0;
    Position = 0;
    PaddingSize = 0;
    PaddingToWrite = 4096;
    ExtendedHeader3.Clear();
    ExtendedHeader4.Clear();
    MPEGInfo = TMPEGInfo();
    WAVInfo = TWAVInfo();
    AIFFInfo = TAIFFInfo();
    DSFInfo = TDSFInfo();
    DFFInfo = TDFFInfo();
    PlayTime = 0;
    FileSize = 0;
    SampleCount = 0;
    BitRate = 0;
    APEv2TagSize = 0;
    SourceFileType = sftUnknown;
    WasUnsynchronised = false;
    Error = false;
    Loaded = false;
}

int TID3v2Tag::LoadFromFile(const std::u16string& FileName, bool Buffered) {
    Clear();
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(text::pathFromUtf16(FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file, Buffered);
    if (result < kCannotOpen) SourceFileName = FileName;
    return result;
}

int TID3v2Tag::LoadFromStream(TStream& Stream, bool Buffered) {
    Loaded = false;
    const int64_t start = Stream.Position();
    Clear();
    FileSize = Stream.GetSize();
    if (start < 0 || FileSize < 0) return kOtherFailure;
    std::unique_ptr<TBufferedStream> buffer;
    if (Buffered) buffer = std::make_unique<TBufferedStream>(Stream);
    TStream& s = buffer ? static_cast<TStream&>(*buffer) : Stream;

    char magic[3] = {};
    int result = kNoTag;
    ChunkLayout layout;
    if (s.ReadExact(magic, 3) && std::memcmp(magic, "ID3", 3) == 0) {
        s.SeekTo(start);
        result = LoadTagFromStream(s);
    } else if (layout = ReadChunkLayout(s); layout.kind != ChunkFileKind::None) {
        // The tag inside a chunk, or at the metadata offset of a DSF file.
        static constexpr TSourceFileType types[] = {sftUnknown, sftWAVE, sftRF64,
                                                    sftAIFF,    sftDSF,  sftDFF};
        SourceFileType = types[static_cast<int>(layout.kind)];
        int64_t at = -1;
        if (const Chunk* chunk = FindTagChunk(layout)) at = chunk->data;
        if (layout.kind == ChunkFileKind::Dsf && layout.dsfMetadata > 0 &&
            layout.dsfMetadata < uint64_t(layout.fileSize))
            at = int64_t(layout.dsfMetadata);
        if (at >= 0 && s.SeekTo(at) && s.ReadExact(magic, 3) && std::memcmp(magic, "ID3", 3) == 0) {
            s.SeekTo(at);
            result = LoadTagFromStream(s);
        }
    } else if (BeginningSearchLength > 0) {
        // Some files carry junk before the tag: look for "ID3" near the start.
        s.SeekTo(start);
        const std::vector<uint8_t> head = s.ReadBytes(BeginningSearchLength);
        for (size_t i = 0; i + 3 <= head.size(); ++i) {
            if (std::memcmp(head.data() + i, "ID3", 3) != 0) continue;
            s.SeekTo(start + static_cast<int64_t>(i));
            result = LoadTagFromStream(s);
            if (result == kOk) break;
        }
    }
    if (ParseAudioAttributes)
        CollectAudioFacts(s, start, layout.kind != ChunkFileKind::None ? &layout : nullptr);
    WasUnsynchronised = WasUnsynchronised || Unsynchronised; // 2.3 tags are undone while read
    if (AutoRemoveUnsynchronisation) RemoveUnsynchronisationOnAllFrames();
    return result;
}

int TID3v2Tag::LoadFromMemory(const void* MemoryAddress, size_t AvailableBytes) {
    if (!MemoryAddress || AvailableBytes < 10 || std::memcmp(MemoryAddress, "ID3", 3) != 0) {
        Clear();
        return kNoTag;
    }
    // The tag's stated size is read from the block, but never past its end.
    TReadMemoryStream stream(MemoryAddress, AvailableBytes);
    struct InMemory { // cleared however the load ends
        bool& flag;
        explicit InMemory(bool& f) : flag(f) { flag = true; }
        ~InMemory() { flag = false; }
    } inMemory(bodyInMemory_);
    return LoadFromStream(stream, false);
}

int TID3v2Tag::LoadTagFromStream(TStream& Stream) {
    const int64_t tagStart = Stream.Position();
    uint8_t header[10];
    if (!Stream.ReadExact(header, sizeof header)) return kOtherFailure;
    if (std::memcmp(header, "ID3", 3) != 0) return kNoTag;
    if (header[3] < 2 || header[3] > 4) return kVersionNotSupported;
    ByteReader h(std::span<const uint8_t>(header + 6, 4));
    const auto size = h.syncsafe32();
    if (!size) return kOtherFailure;
    MajorVersion = header[3];
    MinorVersion = header[4];
    Flags = header[5];
    Unsynchronised = Flags & 0x80;
    if (MajorVersion == 2) {
        Compressed = Flags & 0x40;
    } else {
        ExtendedHeader = Flags & 0x40;
        Experimental = Flags & 0x20;
        FooterPresent = Flags & 0x10;
    }
    CodedSize = *size;
    Size = *size + 10;
    Position = tagStart;
    // Only the bytes the stream really has are read: a size field can't make
    // us allocate what isn't there.
    const int64_t bodyStart = tagStart + 10;
    const size_t bodySize =
        static_cast<size_t>(std::clamp<int64_t>(FileSize - bodyStart, 0, *size));
    // Whole-tag unsynchronisation (2.2, 2.3) covers the frame headers too,
    // so such a body is undone in memory before any frame is read. A 2.2 tag
    // flagged compressed (a scheme that version never defined) and the block
    // LoadFromMemory hands in are taken whole as well.
    if ((Unsynchronised && MajorVersion < 4) || (Compressed && MajorVersion == 2) ||
        bodyInMemory_) {
        std::vector<uint8_t> body(bodySize);
        if (!Stream.ReadExact(body.data(), body.size())) return kOtherFailure;
        return ParseTag(body, tagStart);
    }
    // A stream that can't give the whole body (it fails part way, or has
    // fewer bytes than its size said) leaves the tag as a failed read of the
    // body would: nothing of this body kept. The frames may stop short of
    // the end (padding, a frame too large), so the body's last byte is read
    // to tell, which also leaves the stream where a whole read would.
    const size_t framesBefore = Frames.size();
    const bool loadedBefore = Loaded, errorBefore = Error, extendedBefore = ExtendedHeader;
    const TID3v2ExtendedHeader3 header3Before = ExtendedHeader3;
    const TID3v2ExtendedHeader4 header4Before = ExtendedHeader4;
    StreamBody body(Stream, bodyStart, bodySize);
    const int result = readBody(*this, body);
    const int64_t bodyEnd = bodyStart + static_cast<int64_t>(bodySize);
    uint8_t last = 0;
    const bool whole =
        !body.failed() &&
        (bodySize == 0 || (Stream.SeekTo(bodyEnd - 1) && Stream.ReadExact(&last, 1)));
    if (!whole) {
        Frames.erase(Frames.begin() + static_cast<std::ptrdiff_t>(framesBefore), Frames.end());
        Loaded = loadedBefore;
        Error = errorBefore;
        ExtendedHeader = extendedBefore;
        ExtendedHeader3 = header3Before;
        ExtendedHeader4 = header4Before;
        return kOtherFailure;
    }
    return result;
}

int TID3v2Tag::ParseTag(std::span<const uint8_t> bodyIn, int64_t) {
    std::vector<uint8_t> plain;
    std::span<const uint8_t> body = bodyIn;
    if (Unsynchronised && MajorVersion < 4) {
        // Versions 2.2 and 2.3 unsynchronise the whole tag after its header:
        // frame headers included, so it is undone before frames are read.
        plain = RemoveUnsynchronisation(bodyIn);
        body = plain;
        Unsynchronised = false;
        WasUnsynchronised = true;
    }
    MemoryBody source(body);
    return readBody(*this, source);
}

void TID3v2Tag::LoadFrames(TID3v2Frames& into, std::span<const uint8_t> bytes, bool topLevel) {
    MemoryBody source(bytes);
    loadFrames(*this, into, source, topLevel);
}

bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
    for (const auto& f : Frames)
        if (f->Unsynchronised) f->RemoveUnsynchronisationOfData();
    Unsynchronised = false;
    return true;
}

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() {
    for (const auto& f : Frames)
        if (!f->Unsynchronised) f->ApplyUnsynchronisationOfData();
    Unsynchronised = true;
    return true;
}

bool TID3v2Tag::DeCompressAllFrames() {
    for (const auto& f : Frames)
        if (f->Compressed && !f->DeCompress()) return false;
    return true;
}

int64_t TID3v2Tag::CalculateTotalFramesSize() const {
    int64_t total = 0;
    for (const auto& f : Frames)
        if (ValidFrameID(f->ID, 3)) total += static_cast<int64_t>(f->Data().size());
    return total;
}

void TID3v2Tag::Assign(const TID3v2Tag& Source) {
    Clear();
    AssignFrames(Source);
    MajorVersion = Source.MajorVersion;
    MinorVersion = Source.MinorVersion;
    Flags = Source.Flags;
    Unsynchronised = Source.Unsynchronised;
    Experimental = Source.Experimental;
    ExtendedHeader = Source.ExtendedHeader;
    FooterPresent = Source.FooterPresent;
    ExtendedHeader3 = Source.ExtendedHeader3;
    ExtendedHeader4 = Source.ExtendedHeader4;
    CodedSize = Source.CodedSize;
    Size = Source.Size;
    PaddingSize = Source.PaddingSize;
    PaddingToWrite = Source.PaddingToWrite;
    SourceFileName = Source.SourceFileName;
    SourceFileType = Source.SourceFileType;
    Loaded = Source.Loaded;
}

void TID3v2Tag::ReSetAlreadyParsedState() {
    for (const auto& f : Frames)
        f->AlreadyParsed = false;
}

} // namespace tags
