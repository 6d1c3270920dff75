// Saving a WAV tag. The target's chunks are walked by their headers first;
// nothing is written unless every chunk lies inside the file. The new file
// is the old one with its text chunks ("bext", "cart", LIST/INFO) taken out
// and the tag's own written right after "WAVE" (in RF64 files right after
// ds64): an ID3v2 tag in front, every other chunk and whatever follows the
// RIFF data are carried over byte for byte. A file is rewritten beside
// itself and takes the old one's place only once complete; a stream gets
// its new content only once it has been assembled.
//
// With AutomaticallyFix, the walk also repairs the sizes of a file whose
// writing was stopped: a data chunk that runs past the end of the file is
// cut to the bytes there (completed to a whole block with zeros), and the
// RIFF size is counted from the chunks.
#include "utf.hpp"
#include "wav/wav_tag.hpp"

#include "id3v2/id3v2_tag.hpp"
#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tags {

namespace {

constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
// A ds64 body is its three sizes, the table length and a table of 12-byte
// entries; one beyond this is no ds64 of a real file.
constexpr uint32_t kMaxDs64Size = 1 << 20;

using Fill = std::function<bool(TStream&)>;
using Rewriter = std::function<int(const Fill&)>;

bool is(const std::array<char, 4>& id, const char* name) {
    return std::memcmp(id.data(), name, 4) == 0;
}

std::optional<std::vector<uint8_t>> readAt(TStream& s, int64_t at, size_t count) {
    std::vector<uint8_t> bytes(count);
    if (!s.SeekTo(at) || !s.ReadExact(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

bool writeZeros(TStream& s, uint64_t count) {
    static constexpr uint8_t kZeros[4096] = {};
    while (count > 0) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(count, sizeof kZeros));
        if (!s.WriteExact(kZeros, n)) return false;
        count -= n;
    }
    return true;
}

// A chunk of the old file.
struct TOldChunk {
    std::array<char, 4> id{};
    int64_t offset = 0;         // of its header
    uint64_t size = 0;          // body bytes copied from the file
    uint32_t field = 0;         // its 32-bit size field
    uint64_t written = 0;       // body bytes written: `size`, or a repaired data chunk's new size
    bool resized = false;       // a repaired data chunk: its size field changes
    std::optional<uint8_t> pad; // the pad byte after an odd body, when the file has it
    bool text = false;          // bext, cart or LIST/INFO: replaced by the tag's own
};

struct TLayout {
    int64_t fileSize = 0;
    int64_t start = 0; // where "RIFF" or "RF64" begins
    bool rf64 = false;
    uint32_t sizeField = 0;
    uint64_t declared = 0; // the RIFF size the file gives (RF64: ds64's)
    std::vector<TOldChunk> chunks;
    int64_t chunksEnd = 0;     // end of the last chunk (and its pad byte) in the file
    std::vector<uint8_t> ds64; // the ds64 body
    uint16_t blockAlign = 0;
    bool dataCut = false;
    bool repaired = false; // sizes that differ from the file's
};

// What a walk of the chunks found besides the layout.
struct TWalk {
    int result = TWAVTag::kOk;
    bool unsupported = false; // a repair was asked for and can't be done
};

// The 64-bit size of a chunk whose 32-bit field defers to ds64.
std::optional<uint64_t> ds64SizeOf(std::span<const uint8_t> body, const std::array<char, 4>& id) {
    ByteReader r(body);
    r.skip(8);
    const auto data = r.u64le();
    r.skip(8);
    const auto entries = r.u32le();
    if (!data || !entries) return std::nullopt;
    if (is(id, "data")) return *data;
    for (uint32_t i = 0; i < *entries; ++i) {
        const auto name = r.fourcc();
        const auto size = r.u64le();
        if (!name || !size) break;
        if (*name == id) return *size;
    }
    return std::nullopt;
}

TWalk readLayout(TStream& s, bool repair, TLayout& l) {
    TWalk walk;
    auto fail = [&](int result) {
        walk.result = result;
        return walk;
    };
    l.fileSize = s.GetSize();
    if (l.fileSize < 0) return fail(TWAVTag::kCannotOpen);
    if (const auto head = readAt(s, 0, static_cast<size_t>(std::min<int64_t>(l.fileSize, 10))))
        if (const auto size = ID3v2TagSize(*head); size && *size < l.fileSize) l.start = *size;
    if (l.fileSize - l.start < 12) return fail(TWAVTag::kNotWave);
    const auto header = readAt(s, l.start, 12);
    if (!header) return fail(TWAVTag::kNotWave);
    ByteReader h(*header);
    const auto form = *h.fourcc();
    l.sizeField = *h.u32le();
    if (!is(*h.fourcc(), "WAVE")) {
        walk.unsupported = repair;
        return fail(TWAVTag::kNotWave);
    }
    l.rf64 = is(form, "RF64");
    if (!l.rf64 && !is(form, "RIFF")) return fail(TWAVTag::kNotWave);

    const auto room = static_cast<uint64_t>(l.fileSize - l.start - 8);
    l.declared = l.sizeField;
    if (l.rf64) {
        // ds64 comes first: its three sizes and the table length at least.
        const auto ds = readAt(s, l.start + 12, 8);
        if (!ds || std::memcmp(ds->data(), "ds64", 4) != 0) return fail(TWAVTag::kBadChunks);
        const uint32_t field = *ByteReader({ds->data() + 4, 4}).u32le();
        if (field < 28 || field > kMaxDs64Size || room < 12 || field > room - 12)
            return fail(TWAVTag::kBadChunks);
        auto body = readAt(s, l.start + 20, field);
        if (!body) return fail(TWAVTag::kBadChunks);
        l.ds64 = std::move(*body);
        l.declared = *ByteReader(l.ds64).u64le();
    }
    // A size nobody filled in covers the file.
    const uint64_t riffSize = l.declared < 4 ? room : l.declared;
    const int64_t end = l.start + 8 + static_cast<int64_t>(std::min(riffSize, room));
    l.chunksEnd = l.start + 12;

    for (int64_t pos = l.start + 12; end - pos >= 8;) {
        const auto chunkHeader = readAt(s, pos, 8);
        if (!chunkHeader) return fail(TWAVTag::kBadChunks);
        ByteReader c(*chunkHeader);
        TOldChunk chunk;
        chunk.id = *c.fourcc();
        chunk.offset = pos;
        chunk.field = *c.u32le();
        chunk.size = chunk.field;
        const bool ds64 = l.rf64 && l.chunks.empty();
        if (l.rf64 && !ds64 && chunk.field == kSizeInDs64)
            chunk.size = ds64SizeOf(l.ds64, chunk.id).value_or(chunk.field);
        const int64_t body = pos + 8;
        const auto left = static_cast<uint64_t>(end - body);
        if (chunk.size > left) {
            // Only a data chunk can be repaired: it keeps the bytes the file
            // has, to its end, whatever the RIFF size says.
            const auto present = static_cast<uint64_t>(l.fileSize - body);
            if (!repair || !is(chunk.id, "data")) {
                walk.unsupported = repair;
                return fail(TWAVTag::kBadChunks);
            }
            // ds64 holds one data size: a second data chunk that takes its
            // size from there can't get a size of its own.
            const auto sharesDs64 = [&](const TOldChunk& other) {
                return is(other.id, "data") && other.field == kSizeInDs64;
            };
            if (chunk.size > present) {
                if (l.rf64 && chunk.field == kSizeInDs64 &&
                    std::any_of(l.chunks.begin(), l.chunks.end(), sharesDs64)) {
                    walk.unsupported = true;
                    return fail(TWAVTag::kBadChunks);
                }
                chunk.size = present;
                chunk.resized = true;
                l.dataCut = true;
            }
        }
        chunk.written = chunk.size;
        if (l.dataCut && l.blockAlign > 0 && chunk.size % l.blockAlign != 0)
            chunk.written = chunk.size + l.blockAlign - chunk.size % l.blockAlign;
        if (is(chunk.id, "fmt ") && l.blockAlign == 0 && chunk.size >= 14)
            if (const auto fmt = readAt(s, body, 14))
                l.blockAlign = *ByteReader({fmt->data() + 12, 2}).u16le();
        if (is(chunk.id, "LIST") && chunk.size >= 4) {
            const auto type = readAt(s, body, 4);
            chunk.text = type && std::memcmp(type->data(), "INFO", 4) == 0;
        }
        chunk.text = chunk.text || is(chunk.id, "bext") || is(chunk.id, "cart");

        int64_t next = body + static_cast<int64_t>(chunk.size);
        if (chunk.size % 2 == 1 && next < l.fileSize) {
            const auto pad = readAt(s, next, 1);
            if (!pad) return fail(TWAVTag::kBadChunks);
            // Past the RIFF data only a 0 is a pad byte (one the RIFF size
            // left out); anything else there is what follows the RIFF data.
            if (next < end || pad->front() == 0) {
                chunk.pad = pad->front();
                ++next;
            }
            if (chunk.pad.value_or(0) != 0 && repair) {
                walk.unsupported = true;
                return fail(TWAVTag::kBadChunks);
            }
        }
        l.chunks.push_back(chunk);
        l.chunksEnd = next;
        if (l.dataCut) break;
        pos = body + static_cast<int64_t>(chunk.size + chunk.size % 2);
    }
    if (repair) {
        uint64_t counted = 4;
        for (const TOldChunk& chunk : l.chunks)
            counted += 8 + chunk.written + chunk.written % 2;
        l.repaired = l.dataCut || counted != l.declared;
    }
    return walk;
}

// The new RIFF size: "WAVE" and the chunks with their pad bytes. Bytes too
// few for a chunk at the end of the old RIFF data are no part of it: they
// follow it, with whatever followed it before.
uint64_t newRiffSize(const TLayout& l, uint64_t tagBytes) {
    uint64_t size = 4 + tagBytes;
    for (const TOldChunk& chunk : l.chunks)
        if (!chunk.text) size += 8 + chunk.written + chunk.written % 2;
    return size;
}

bool writeSaved(TStream& source, TStream& out, const TLayout& l,
                const std::vector<uint8_t>& tagChunks, uint64_t riffSize, bool repair) {
    if (!source.SeekTo(0) || !out.CopyFrom(source, l.start)) return false;
    ByteWriter head;
    head.fourcc(l.rf64 ? "RF64" : "RIFF");
    head.u32le(l.rf64 ? l.sizeField : static_cast<uint32_t>(riffSize)).fourcc("WAVE");
    if (!out.WriteBytes(head.data())) return false;
    if (!l.rf64 && !out.WriteBytes(tagChunks)) return false;

    for (size_t i = 0; i < l.chunks.size(); ++i) {
        const TOldChunk& chunk = l.chunks[i];
        if (chunk.text) continue;
        ByteWriter w;
        w.bytes({reinterpret_cast<const uint8_t*>(chunk.id.data()), 4});
        const bool deferred = l.rf64 && chunk.field == kSizeInDs64;
        w.u32le(deferred || !chunk.resized ? chunk.field : static_cast<uint32_t>(chunk.written));
        if (l.rf64 && i == 0) {
            // ds64 as it was, with the new sizes.
            std::vector<uint8_t> ds64 = l.ds64;
            BytePatch patch(ds64);
            patch.u64le(0, riffSize);
            // A cut data chunk is the last; its size may be ds64's.
            const TOldChunk& cut = l.chunks.back();
            if (repair && l.dataCut && cut.field == kSizeInDs64) {
                patch.u64le(8, cut.written);
                if (l.blockAlign > 0) patch.u64le(16, cut.written / l.blockAlign);
            }
            w.bytes(ds64);
            if (ds64.size() % 2 == 1) w.u8(chunk.pad.value_or(0));
            if (!out.WriteBytes(w.data()) || !out.WriteBytes(tagChunks)) return false;
            continue;
        }
        if (!out.WriteBytes(w.data()) || !source.SeekTo(chunk.offset + 8) ||
            !out.CopyFrom(source, static_cast<int64_t>(chunk.size)) ||
            !writeZeros(out, chunk.written - chunk.size))
            return false;
        if (chunk.written % 2 == 1) {
            const uint8_t pad = chunk.written == chunk.size ? chunk.pad.value_or(0) : 0;
            if (!out.WriteExact(&pad, 1)) return false;
        }
    }
    return source.SeekTo(l.chunksEnd) && out.CopyFrom(source, l.fileSize - l.chunksEnd);
}

// Walks `source`, then writes the new file through `rewrite`. A damaged
// chunk structure gives `badStructure`.
int saveInto(TWAVTag& tag, TStream& source, int badStructure, const Rewriter& rewrite) {
    TLayout layout;
    const bool fix = tag.AutomaticallyFix;
    TWalk walk = readLayout(source, fix, layout);
    bool repair = fix;
    tag.FixedOnSave = TFixWAVEResult::fwrFalse;
    if (walk.unsupported) {
        // Saved without the repair, when the file allows that.
        tag.FixedOnSave = TFixWAVEResult::fwrUnsupported;
        repair = false;
        layout = TLayout();
        walk = readLayout(source, false, layout);
    }
    if (walk.result == TWAVTag::kBadChunks) return badStructure;
    if (walk.result != TWAVTag::kOk) return walk.result;

    TMemoryStream chunks;
    if (!tag.CreateTagChunks(chunks)) return TWAVTag::kRiffTooLarge;
    const uint64_t riffSize = newRiffSize(layout, chunks.Bytes().size());
    if (!layout.rf64 && riffSize > 0xFFFFFFFF) return TWAVTag::kRiffTooLarge;
    const int result = rewrite([&](TStream& out) {
        return writeSaved(source, out, layout, chunks.Bytes(), riffSize, repair);
    });
    if (result == TWAVTag::kOk && repair && layout.repaired)
        tag.FixedOnSave = TFixWAVEResult::fwrTrue;
    return result;
}

// What a save starts from when there is no file: a RIFF with nothing in it.
std::vector<uint8_t> emptyWave() {
    ByteWriter w;
    w.fourcc("RIFF").u32le(4).fourcc("WAVE");
    return w.take();
}

void putFourCC(ByteWriter& w, const std::u16string& name) {
    for (size_t i = 0; i < 4; ++i) {
        const char16_t c = i < name.size() ? name[i] : u' ';
        w.u8(c <= 0xFF ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?'));
    }
}

template <size_t N> void putField(ByteWriter& w, const std::array<uint8_t, N>& field) {
    w.bytes(field);
}

// The text after a fixed part, its terminating 0 and the pad byte, to `size`.
void putText(ByteWriter& w, const std::vector<uint8_t>& text, size_t fixed, int64_t size) {
    w.bytes(text);
    w.zeros(static_cast<size_t>(size) - fixed - text.size());
}

} // namespace

bool TWAVTag::CreateTagChunks(TStream& Stream) {
    ByteWriter w;
    if (!Frames.empty()) {
        const int64_t size = CalculateTotalFramesSize() + 4;
        if (size > 0xFFFFFFFF) return false;
        w.fourcc("LIST").u32le(static_cast<uint32_t>(size)).fourcc("INFO");
        for (const auto& f : Frames) {
            if (f->Stream.size() > 0xFFFFFFFF) return false;
            putFourCC(w, f->Name);
            w.u32le(static_cast<uint32_t>(f->Stream.size())).bytes(f->Stream);
            if (f->Stream.size() % 2 == 1) w.u8(0);
        }
    }
    if (HaveBEXT()) {
        TAG_BEXT& b = BEXT.BEXTChunk;
        if (b.Version == 0) b.Version = 1;
        const int64_t size = CalculateBEXTSize();
        if (size > 0xFFFFFFFF) return false;
        w.fourcc("bext").u32le(static_cast<uint32_t>(size));
        putField(w, b.Description);
        putField(w, b.Originator);
        putField(w, b.OriginatorReference);
        putField(w, b.OriginationDate);
        putField(w, b.OriginationTime);
        w.u64le(b.TimeReference).u16le(b.Version);
        putField(w, b.UMID);
        for (const int16_t v : {b.LoudnessValue, b.LoudnessRange, b.MaxTruePeakLevel,
                                b.MaxMomentaryLoudness, b.MaxShortTermLoudness})
            w.u16le(static_cast<uint16_t>(v));
        putField(w, b.Reserved);
        putText(w, BEXT.CodingHistoryBytes, kBEXTFixedSize, size);
    }
    if (HaveCART()) {
        TAG_CART& c = CART.CARTChunk;
        if (std::all_of(c.Version.begin(), c.Version.end(), [](uint8_t b) { return b == 0; }))
            std::memcpy(c.Version.data(), "0101", 4);
        const int64_t size = CalculateCARTSize();
        if (size > 0xFFFFFFFF) return false;
        w.fourcc("cart").u32le(static_cast<uint32_t>(size));
        putField(w, c.Version);
        for (const auto* field : {&c.Title, &c.Artist, &c.CutID, &c.ClientID, &c.Category,
                                  &c.Classification, &c.OutCue})
            putField(w, *field);
        putField(w, c.StartDate);
        putField(w, c.StartTime);
        putField(w, c.EndDate);
        putField(w, c.EndTime);
        putField(w, c.ProducerAppID);
        putField(w, c.ProducerAppVersion);
        putField(w, c.UserDef);
        w.u32le(c.dwLevelReference);
        for (const TCART_TIMER& timer : c.PostTimer) {
            putField(w, timer.Usage);
            w.u32le(timer.Value);
        }
        putField(w, c.Reserved);
        putField(w, c.URL);
        putText(w, CART.TagTextBytes, kCARTFixedSize, size);
    }
    return Stream.WriteBytes(w.data());
}

int TWAVTag::SaveToFile(const std::u16string& _FileName) {
    try {
        const std::string path = text::pathFromUtf16(_FileName);
        RemoveEmptyFrames();
        const bool existed = FileExists(path);
        std::optional<timespec> fileTime;
        if (existed && PreserveFileDateTime) fileTime = ModificationTime(path);
        std::unique_ptr<TFileStream> file;
        if (existed) {
            file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
            if (!file) {
                const bool readable = TFileStream::Open(path, TFileStream::Mode::Read) != nullptr;
                return readable ? kNoExclusiveAccess : kCannotOpen;
            }
        }
        TMemoryStream empty(emptyWave());
        TStream& source = file && file->GetSize() > 0 ? static_cast<TStream&>(*file) : empty;
        int result = saveInto(*this, source, kBadChunks, [&](const Fill& fill) {
            return RewriteFile(path, fill) == RewriteResult::Ok ? kOk : kWriteFailed;
        });
        if (file && !file->Close() && result == kOk) result = kWriteFailed;
        if (result == kOk) {
            if (fileTime) RestoreModificationTime(path, *fileTime);
            FileName = _FileName;
        }
        return result;
    } catch (...) {
        return kWriteFailed;
    }
}

int TWAVTag::SaveToStream(TStream& Stream) {
    int result = kWriteFailed;
    try {
        RemoveEmptyFrames();
        TMemoryStream empty(emptyWave());
        TStream& source = Stream.GetSize() > 0 ? Stream : empty;
        result = saveInto(*this, source, kNotWave, [&](const Fill& fill) {
            return RefillStream(Stream, fill) ? kOk : kWriteFailed;
        });
    } catch (...) {
        result = kWriteFailed;
    }
    Stream.SeekTo(0);
    return result;
}

} // namespace tags
