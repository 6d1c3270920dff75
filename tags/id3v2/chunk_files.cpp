#include "id3v2/chunk_files.hpp"

#include "streams/byte_io.hpp"

#include <algorithm>
#include <cstring>

namespace tags {

namespace {

// More chunks than any real file has: a walk over hostile bytes stops here.
constexpr size_t kMaxChunks = 100000;

bool same(const std::array<char, 4>& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

// A size field: 8 bytes when `b` holds 8, else 4.
uint64_t number(std::span<const uint8_t> b, bool bigEndian) {
    ByteReader r(b);
    if (b.size() == 8) return (bigEndian ? r.u64be() : r.u64le()).value_or(0);
    return (bigEndian ? r.u32be() : r.u32le()).value_or(0);
}

// A size field of `width` bytes, 8 or 4.
std::vector<uint8_t> encode(uint64_t v, int width, bool bigEndian) {
    ByteWriter w;
    if (width == 8 && bigEndian)
        w.u64be(v);
    else if (width == 8)
        w.u64le(v);
    else if (bigEndian)
        w.u32be(static_cast<uint32_t>(v));
    else
        w.u32le(static_cast<uint32_t>(v));
    return w.take();
}

void walk(TStream& s, ChunkLayout& l, int64_t first, uint64_t rf64DataSize) {
    const int header = 4 + l.sizeBytes;
    for (int64_t pos = first; pos + header <= l.containerEnd && l.chunks.size() < kMaxChunks;) {
        uint8_t h[12];
        if (!s.SeekTo(pos) || !s.ReadExact(h, static_cast<size_t>(header))) break;
        Chunk c;
        std::memcpy(c.id.data(), h, 4);
        uint64_t size =
            number(std::span<const uint8_t>(h + 4, static_cast<size_t>(l.sizeBytes)), l.bigEndian);
        if (l.kind == ChunkFileKind::RF64 && same(c.id, "data") && size == 0xFFFFFFFF)
            size = rf64DataSize;
        c.header = pos;
        c.data = pos + header;
        if (size > static_cast<uint64_t>(l.fileSize - c.data)) {
            l.damaged = true;
            break;
        }
        c.size = static_cast<int64_t>(size);
        l.chunks.push_back(c);
        if (c.data + c.size == l.fileSize && (c.size & 1)) {
            l.missingPad = true; // tolerated: the pad byte is written when something follows
            break;
        }
        pos = c.next();
    }
    // A size field that ends inside the last chunk is too small: the
    // container reaches to that chunk's end, so nothing is put inside it.
    if (!l.chunks.empty())
        l.containerEnd = std::max(l.containerEnd, std::min(l.fileSize, l.chunks.back().next()));
    // Bytes after the last whole chunk too few for a chunk header stay where
    // they are, behind anything added: a new chunk goes right after the last.
    l.chunksEnd = l.chunks.empty() ? first : std::min(l.fileSize, l.chunks.back().next());
}

} // namespace

ChunkLayout ReadChunkLayout(TStream& s) {
    ChunkLayout l;
    l.fileSize = s.GetSize();
    uint8_t h[40] = {};
    if (l.fileSize < 12 || !s.SeekTo(0) || s.Read(h, sizeof h) < 12) return l;
    const std::span<const uint8_t> head(h, sizeof h);
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
        l.kind = ChunkFileKind::Wave;
        l.containerEnd =
            std::min<int64_t>(l.fileSize, 8 + int64_t(number(head.subspan(4, 4), false)));
        if (l.containerEnd < 12) l.containerEnd = l.fileSize; // a size field nobody filled in
        walk(s, l, 12, 0);
    } else if (std::memcmp(h, "RF64", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
               std::memcmp(h + 12, "ds64", 4) == 0) {
        // The 64-bit sizes live in the ds64 chunk: RIFF size, then data size.
        l.kind = ChunkFileKind::RF64;
        l.ds64 = 20;
        const uint64_t riff = number(head.subspan(20, 8), false);
        const uint64_t data = number(head.subspan(28, 8), false);
        l.containerEnd = static_cast<int64_t>(std::min<uint64_t>(l.fileSize, 8 + riff));
        walk(s, l, 12, data);
    } else if (std::memcmp(h, "FORM", 4) == 0 &&
               (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
        l.kind = ChunkFileKind::Aiff;
        l.bigEndian = true;
        l.containerEnd =
            std::min<int64_t>(l.fileSize, 8 + int64_t(number(head.subspan(4, 4), true)));
        if (l.containerEnd < 12) l.containerEnd = l.fileSize;
        walk(s, l, 12, 0);
    } else if (std::memcmp(h, "FRM8", 4) == 0 && std::memcmp(h + 12, "DSD ", 4) == 0) {
        l.kind = ChunkFileKind::Dff;
        l.bigEndian = true;
        l.sizeBytes = 8;
        const uint64_t size = number(head.subspan(4, 8), true);
        l.containerEnd = static_cast<int64_t>(std::min<uint64_t>(l.fileSize, 12 + size));
        walk(s, l, 16, 0);
    } else if (std::memcmp(h, "DSD ", 4) == 0 && l.fileSize >= 28) {
        l.kind = ChunkFileKind::Dsf;
        l.dsfMetadata = number(head.subspan(20, 8), false);
        l.containerEnd = l.fileSize;
    }
    return l;
}

const Chunk* FindTagChunk(const ChunkLayout& layout) {
    for (const Chunk& c : layout.chunks) {
        const bool wave = layout.kind == ChunkFileKind::Wave || layout.kind == ChunkFileKind::RF64;
        if ((wave && (same(c.id, "id3 ") || same(c.id, "ID32"))) || (!wave && same(c.id, "ID3 ")))
            return &c;
    }
    return nullptr;
}

namespace {

// DSF: the tag sits at the metadata offset (the end when there is none);
// anything after the old tag stays after the new one, and the header's total
// size and offset follow. A smaller tag shortens the file.
int saveDsf(TID3v2Tag& tag, TStream& file, const ChunkLayout& l, const Rewriter& rewrite) {
    const int64_t at = l.dsfMetadata > 0 && l.dsfMetadata <= uint64_t(l.fileSize)
                           ? static_cast<int64_t>(l.dsfMetadata)
                           : l.fileSize;
    int64_t oldSize = 0;
    uint8_t h[10];
    if (file.SeekTo(at) && file.ReadExact(h, sizeof h))
        oldSize = std::min(ID3v2TagSize(h).value_or(0), l.fileSize - at);
    std::vector<uint8_t> newTag;
    const int built = tag.BuildTag(0, newTag);
    if (built != TID3v2Tag::kOk) return built;
    const int64_t after = l.fileSize - at - oldSize;
    const int64_t total = at + static_cast<int64_t>(newTag.size()) + after;
    auto header = [&](TStream& out) {
        return out.SeekTo(12) && out.WriteBytes(encode(uint64_t(total), 8, false)) &&
               out.WriteBytes(encode(uint64_t(at), 8, false));
    };
    bool ok;
    if (after == 0) {
        // The tag ends the file, as usual: rewritten where it stands.
        ok = file.SeekTo(at) && file.WriteBytes(newTag) && file.SetSize(total) && header(file);
    } else {
        // Data follows the tag: it moves through a rewrite, never through memory.
        ok = rewrite([&](TStream& out) {
            return file.SeekTo(0) && out.CopyFrom(file, at) && out.WriteBytes(newTag) &&
                   file.SeekTo(at + oldSize) && out.CopyFrom(file, after) && header(out);
        });
    }
    return ok ? TID3v2Tag::kOk : TID3v2Tag::kWriteFailed;
}

// The container's size field(s) for the offset where the container now ends.
bool writeContainerSize(TStream& out, const ChunkLayout& l, int64_t total) {
    switch (l.kind) {
    case ChunkFileKind::Wave:
        return out.SeekTo(4) && out.WriteBytes(encode(uint64_t(total - 8), 4, false));
    case ChunkFileKind::RF64: // the 32-bit field stays 0xFFFFFFFF
        return out.SeekTo(l.ds64) && out.WriteBytes(encode(uint64_t(total - 8), 8, false));
    case ChunkFileKind::Aiff:
        return out.SeekTo(4) && out.WriteBytes(encode(uint64_t(total - 8), 4, true));
    case ChunkFileKind::Dff:
        return out.SeekTo(4) && out.WriteBytes(encode(uint64_t(total - 12), 8, true));
    default:
        return false;
    }
}

} // namespace

int SaveTagIntoChunkFile(TID3v2Tag& tag, TStream& file, const ChunkLayout& l,
                         const Rewriter& rewrite) {
    if (l.damaged) return TID3v2Tag::kBadChunks;
    if (l.kind == ChunkFileKind::Dsf) return saveDsf(tag, file, l, rewrite);

    const Chunk* old = FindTagChunk(l);
    const int64_t needed = tag.CalculateTagSize(0);
    if (old && old->size >= needed && old->size - needed <= tag.PaddingToWrite) {
        // Fits: the chunk keeps its size, the tag fills it.
        std::vector<uint8_t> t;
        const int built = tag.BuildTag(static_cast<uint32_t>(old->size - needed), t);
        if (built != TID3v2Tag::kOk) return built;
        return file.SeekTo(old->data) && file.WriteBytes(t) ? TID3v2Tag::kOk
                                                            : TID3v2Tag::kWriteFailed;
    }

    // A new chunk: in the old one's place, or last in the container. DSDIFF
    // tags carry no padding.
    const uint32_t padding = l.kind == ChunkFileKind::Dff ? 0 : tag.PaddingToWrite;
    std::vector<uint8_t> t;
    const int built = tag.BuildTag(padding, t);
    if (built != TID3v2Tag::kOk) return built;
    const char* id =
        l.kind == ChunkFileKind::Wave || l.kind == ChunkFileKind::RF64 ? "id3 " : "ID3 ";
    std::vector<uint8_t> chunk(id, id + 4);
    const std::vector<uint8_t> size = encode(t.size(), l.sizeBytes, l.bigEndian);
    chunk.insert(chunk.end(), size.begin(), size.end());
    chunk.insert(chunk.end(), t.begin(), t.end());
    if (chunk.size() & 1) chunk.push_back(0);

    int64_t cut = l.chunksEnd, resume = l.chunksEnd; // the bytes [cut, resume) go
    std::vector<uint8_t> lead;
    if (old) {
        cut = old->header;
        resume = std::min(old->next(), l.fileSize);
    } else if (l.missingPad) {
        lead.push_back(0); // the last chunk's missing pad byte
    }
    // The container grows by the new chunk; bytes after its end (junk, or a
    // tag appended to the file) stay outside it.
    const int64_t total = l.containerEnd - (resume - cut) + int64_t(lead.size() + chunk.size());
    if (l.kind == ChunkFileKind::Wave && total - 8 > 0xFFFFFFFFLL) return TID3v2Tag::kRiffTooLarge;
    if (l.kind == ChunkFileKind::Aiff && total - 8 > 0xFFFFFFFFLL) return TID3v2Tag::kRiffTooLarge;

    if (!old && resume == l.fileSize) {
        // Last in the file: appended, then the size field says so. Nothing
        // that was there is overwritten until the new chunk is complete, and
        // an append that fails (a full disk) is cut off again.
        const bool ok = file.SeekTo(cut) && file.WriteBytes(lead) && file.WriteBytes(chunk) &&
                        writeContainerSize(file, l, total);
        if (!ok) file.SetSize(l.fileSize);
        return ok ? TID3v2Tag::kOk : TID3v2Tag::kWriteFailed;
    }
    const bool ok = rewrite([&](TStream& out) {
        return file.SeekTo(0) && out.CopyFrom(file, cut) && out.WriteBytes(lead) &&
               out.WriteBytes(chunk) && file.SeekTo(resume) &&
               out.CopyFrom(file, l.fileSize - resume) && writeContainerSize(out, l, total);
    });
    return ok ? TID3v2Tag::kOk : TID3v2Tag::kWriteFailed;
}

} // namespace tags
