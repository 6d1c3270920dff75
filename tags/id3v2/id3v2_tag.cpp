#include "id3v2/id3v2_tag.hpp"

#include "id3v2/chunk_files.hpp"
#include "id3v2/id3v2_chapters.hpp"
#include "streams/byte_reader.hpp"
#include "streams/file_rewrite.hpp"

#include "utf.hpp"

#include <cstring>
#include <utility>

namespace tags {

namespace {

bool is(const FrameID& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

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
    const int64_t available = FileSize - (tagStart + 10);
    const size_t bodySize = static_cast<size_t>(std::clamp<int64_t>(available, 0, *size));
    std::vector<uint8_t> body(bodySize);
    if (!Stream.ReadExact(body.data(), body.size())) return kOtherFailure;
    return ParseTag(body, tagStart);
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
    ByteReader r(body);
    if (ExtendedHeader && MajorVersion >= 3) {
        const auto peek = ByteReader(r.rest()).fourcc();
        r.seek(0);
        if (peek && ValidFrameID(*peek, MajorVersion)) {
            ExtendedHeader = false; // the flag is wrong: a frame follows directly
        } else if (MajorVersion == 3) {
            const auto size = r.u32be();
            const auto flags = r.u16be();
            if (!size || !flags || *size < 2) return kOtherFailure;
            const auto data = r.bytes(*size - 2);
            if (!data) return kOtherFailure;
            ExtendedHeader3.Size = *size;
            ExtendedHeader3.CodedSize = *size;
            ExtendedHeader3.Flags = *flags;
            ExtendedHeader3.CRCPresent = *flags & 0x8000;
            ExtendedHeader3.Data.assign(data->begin(), data->end());
        } else {
            const auto size = r.syncsafe32();
            const auto count = r.u8();
            const auto flags = r.u8();
            if (!size || !count || !flags || *size < 6) return kOtherFailure;
            ExtendedHeader4.Size = *size;
            ExtendedHeader4.Flags = *flags;
            ExtendedHeader4.TagIsAnUpdate = *flags & 0x40;
            ExtendedHeader4.CRCPresent = *flags & 0x20;
            ExtendedHeader4.TagRestrictions = *flags & 0x10;
            const auto data = r.bytes(*size - 6); // the size counts the whole header
            if (!data) return kOtherFailure;
            ExtendedHeader4.ExtendedFlagsDataSize = static_cast<uint8_t>(data->size());
            ExtendedHeader4.ExtendedFlagsData.assign(data->begin(), data->end());
            if (ExtendedHeader4.TagRestrictions && !data->empty()) {
                const uint8_t rs = data->back();
                ExtendedHeader4.TagRestrictionsData = rs;
                ExtendedHeader4.TagSizeRestriction = static_cast<TTagSizeRestriction>(rs >> 6);
                ExtendedHeader4.TextEncodingRestrictions =
                    static_cast<TTextEncodingRestriction>(rs >> 5 & 1);
                ExtendedHeader4.TextFieldsSizeRestriction =
                    static_cast<TTextFieldsSizeRestriction>(rs >> 3 & 3);
                ExtendedHeader4.ImageEncodingRestriction =
                    static_cast<TImageEncodingRestriction>(rs >> 2 & 1);
                ExtendedHeader4.ImageSizeRestriction = static_cast<TImageSizeRestriction>(rs & 3);
            }
        }
    }
    LoadFrames(*this, r.rest(), true);
    Loaded = true;
    return kOk;
}

void TID3v2Tag::LoadFrames(TID3v2Frames& into, std::span<const uint8_t> bytes, bool topLevel) {
    ByteReader r(bytes);
    const bool v22 = MajorVersion == 2;
    const size_t headerSize = v22 ? 6 : 10;
    while (r.remaining() >= headerSize && into.Frames.size() < kMaxFrames) {
        FrameID id{};
        if (v22) {
            const auto three = r.bytes(3);
            std::memcpy(id.data(), three->data(), 3);
        } else {
            id = *r.fourcc();
        }
        if (!ValidFrameID(id, MajorVersion)) break; // padding
        std::optional<uint32_t> size;
        uint16_t flags = 0;
        if (v22) {
            size = r.u24be();
        } else if (MajorVersion == 3) {
            size = r.u32be();
            flags = *r.u16be();
        } else {
            // Some writers put plain 32-bit sizes into 2.4 tags; a size with
            // top bits set can only be one of those.
            const size_t at = r.position();
            size = r.syncsafe32();
            if (!size) {
                r.seek(at);
                size = r.u32be();
            }
            flags = *r.u16be();
        }
        if (!size || *size > r.remaining()) {
            Error = true; // a frame larger than the tag ends the list
            break;
        }
        ByteReader data(*r.bytes(*size));
        const int index = into.AddFrame(id);
        TID3v2Frame& frame = *into.Frames[static_cast<size_t>(index)];
        if (!v22) frame.DecodeFlags(flags, MajorVersion);
        // The extra header fields a frame's flags announce, in the version's order.
        auto byteIf = [&](bool present, uint8_t& field) {
            if (!present) return true;
            const auto v = data.u8();
            field = v.value_or(0);
            return v.has_value();
        };
        auto lengthIf = [&](bool present) {
            if (!present) return true;
            const auto v = data.sevenBit32();
            frame.DataLengthIndicatorValue = v.value_or(0);
            return v.has_value();
        };
        bool ok = true;
        if (MajorVersion == 3) {
            ok = lengthIf(frame.Compressed) && byteIf(frame.Encrypted, frame.EncryptionMethod) &&
                 byteIf(frame.GroupingIdentity, frame.GroupIdentifier);
        } else if (MajorVersion == 4) {
            ok = byteIf(frame.GroupingIdentity, frame.GroupIdentifier) &&
                 byteIf(frame.Encrypted, frame.EncryptionMethod) &&
                 lengthIf(frame.DataLengthIndicator);
            if (Unsynchronised) frame.Unsynchronised = true; // the tag's flag covers every frame
        }
        if (!ok) {
            into.DeleteFrame(index);
            break;
        }
        const bool picture = is(id, "APIC") || (v22 && std::memcmp(id.data(), "PIC", 3) == 0);
        if (!picture || ParseCoverArts) {
            const auto rest = data.rest();
            frame.SetDataBytes(std::vector<uint8_t>(rest.begin(), rest.end()));
        }
        frame.WasUnsynchronised = frame.Unsynchronised;
        if (v22) ConvertV2FrameToV3(frame);
        if (topLevel) {
            if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(&frame)) chap->Parse(MajorVersion);
            if (auto* toc = dynamic_cast<TID3v2FrameCTOC*>(&frame)) toc->Parse(MajorVersion);
        }
    }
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
