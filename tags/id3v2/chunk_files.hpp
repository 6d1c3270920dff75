// Files that keep their ID3v2 tag inside a chunk rather than at the front:
// RIFF WAVE and RF64 ("id3 " or "ID32"), AIFF and AIFC ("ID3 "), DSDIFF
// ("ID3 "), and DSF (at the metadata offset of its header).
#pragma once

#include "id3v2/id3v2_tag.hpp"

#include <functional>
#include <optional>

namespace tags {

enum class ChunkFileKind { None, Wave, RF64, Aiff, Dsf, Dff };

struct Chunk {
    std::array<char, 4> id{};
    int64_t header = 0; // where the chunk starts
    int64_t data = 0;   // where its data starts
    int64_t size = 0;   // its data size (RF64 "data": from ds64)
    int64_t next() const { return data + size + (size & 1); }
};

struct ChunkLayout {
    ChunkFileKind kind = ChunkFileKind::None;
    bool bigEndian = false;
    int sizeBytes = 4;        // 8 for DSDIFF
    int64_t containerEnd = 0; // end of the top chunk's data, within the file
    int64_t chunksEnd = 0;    // end of the last whole chunk: where a new one goes
    int64_t fileSize = 0;
    std::vector<Chunk> chunks;
    bool damaged = false;    // a chunk runs past the end of the file
    bool missingPad = false; // the last chunk is odd and its pad byte isn't there
    int64_t ds64 = -1;       // RF64: where the ds64 chunk's data starts
    // DSF: the metadata offset (0: none) and the total size in its header.
    uint64_t dsfMetadata = 0;
};

// What kind of chunk file `s` holds, with its chunks walked; kind None for
// anything else.
ChunkLayout ReadChunkLayout(TStream& s);

// The chunk (WAVE, RF64, AIFF, DSDIFF) that holds the ID3v2 tag, if any.
const Chunk* FindTagChunk(const ChunkLayout& layout);

// How a save that moves data replaces the whole file: `fill` writes the new
// content into an empty stream; true when it took the old content's place.
using Rewriter = std::function<bool(const std::function<bool(TStream&)>& fill)>;

// Writes `tag` into a chunk file open for reading and writing.
int SaveTagIntoChunkFile(TID3v2Tag& tag, TStream& file, const ChunkLayout& layout,
                         const Rewriter& rewrite);

} // namespace tags
