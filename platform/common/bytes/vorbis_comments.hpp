// A Vorbis comment list, as Ogg comment packets (after their magic) and
// FLAC VORBIS_COMMENT blocks hold it: a vendor string, an entry count and
// the entries ("NAME=value"), each string behind a 32-bit little-endian
// length. Nothing here interprets an entry.
#pragma once

#include "bytes/byte_reader.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace bytes {

enum class CommentListRead {
    Ok,
    Truncated, // the bytes ended before a length or the count
    BadLength, // a length runs past the end of the bytes
};

class VorbisCommentWalker {
public:
    // Reads the vendor string and the entry count at the start of `list`.
    explicit VorbisCommentWalker(std::span<const uint8_t> list);

    // How reading went so far: Ok after vendor and count were read and after
    // each entry, else what stopped it.
    CommentListRead status() const { return status_; }
    // The vendor string; empty when it could not be read.
    std::span<const uint8_t> vendor() const { return vendor_; }
    // The entry count as stored; 0 when it could not be read.
    uint32_t count() const { return count_; }
    // Whether the bytes after the count can hold that many entries at all,
    // each taking at least its 4-byte length: a count that can't is damage
    // a caller may refuse before reading anything.
    bool countFits() const { return countFits_; }
    // The next entry's bytes; nothing once `count()` entries were given or
    // when reading stopped (`status()` says why).
    std::optional<std::span<const uint8_t>> next();
    // Offset just after the last vendor, count or entry read whole.
    size_t end() const { return end_; }

private:
    ByteReader r_;
    CommentListRead status_ = CommentListRead::Ok;
    std::span<const uint8_t> vendor_;
    uint32_t count_ = 0;
    uint32_t taken_ = 0;
    bool countFits_ = false;
    size_t end_ = 0;
};

} // namespace bytes
