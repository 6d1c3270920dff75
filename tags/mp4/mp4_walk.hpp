// Walking the atoms of an MP4 stream: one header at a time, every size
// checked against the atom that holds it, so a walk can neither loop, nor
// leave its parent, nor run forever over a stream of tiny atoms. No walk
// goes deeper than the path it follows (moov/udta/meta/ilst/item,
// moov/trak/mdia/minf/stbl/stsd/entry): every other atom is skipped whole,
// so however deep a file nests its atoms, that costs one header read.
#pragma once

#include "mp4/mp4_atoms.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tags::mp4 {

// Header reads one load may make: far more than the atoms of any real
// file's metadata, few enough that a hostile file is given up quickly.
inline constexpr uint32_t kMaxHeaderReads = 1u << 20;

struct TAtomHeader {
    TMP4FourCC type{};
    int64_t position = 0;    // of the header
    int64_t size = 0;        // header included
    uint32_t headerSize = 8; // 16 with a 64-bit size
    int64_t dataPosition() const { return position + headerSize; }
    int64_t dataSize() const { return size - headerSize; }
    int64_t end() const { return position + size; }
    bool is(const char16_t* name) const { return type == MP4FourCC(name); }
};

enum class TAtomRead {
    Atom,
    End,     // fewer bytes than a header left in the parent
    Damaged, // a size below its header, or beyond the parent's end
};

// Every header read of one load counts here.
struct TWalkBudget {
    uint32_t left = kMaxHeaderReads;
};

// The header of the atom at `at` inside a parent that ends at `parentEnd`.
// A size of 0 reaches to the parent's end, a size of 1 is followed by the
// 64-bit size. For a damaged atom `h` still holds its type and the size it
// claims.
TAtomRead ReadAtomHeader(TStream& s, int64_t at, int64_t parentEnd, TWalkBudget& budget,
                         TAtomHeader& h);

// Visits the atoms from `begin` to `end` in order until `visit` returns
// false; false when the walk met a damaged atom or ran out of budget.
template <typename Visit>
bool WalkAtoms(TStream& s, int64_t begin, int64_t end, TWalkBudget& budget, Visit&& visit) {
    TAtomHeader h;
    for (int64_t at = begin;; at = h.end()) {
        switch (ReadAtomHeader(s, at, end, budget, h)) {
        case TAtomRead::End:
            return true;
        case TAtomRead::Damaged:
            return false;
        case TAtomRead::Atom:
            if (!visit(h)) return true;
            break;
        }
    }
}

// The atom's bytes after its header, at most the first `limit` of them.
// Its size was checked against the stream already, so nothing is allocated
// beyond what is there; nothing when the bytes can't be read.
std::optional<std::vector<uint8_t>> ReadAtomData(TStream& s, const TAtomHeader& h, uint64_t limit);

} // namespace tags::mp4
