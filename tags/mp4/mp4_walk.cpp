#include "mp4/mp4_walk.hpp"

#include "streams/byte_io.hpp"

#include <algorithm>

namespace tags::mp4 {

namespace {
constexpr uint32_t kHeader = 8, kLargeHeader = 16;
} // namespace

TAtomRead ReadAtomHeader(TStream& s, int64_t at, int64_t parentEnd, TWalkBudget& budget,
                         TAtomHeader& h) {
    h = {};
    h.position = at;
    // Fewer bytes than a header are no atom: QuickTime ends some atoms'
    // children with a 32-bit zero.
    if (parentEnd - at < kHeader) return TAtomRead::End;
    if (budget.left == 0) return TAtomRead::Damaged;
    --budget.left;
    uint8_t head[kLargeHeader];
    if (!s.SeekTo(at) || !s.ReadExact(head, kHeader)) return TAtomRead::Damaged;
    ByteReader r({head, kHeader});
    const uint32_t size = *r.u32be();
    h.type = *r.fourcc();
    const auto left = static_cast<uint64_t>(parentEnd - at);
    uint64_t claimed = size;
    if (size == 0) {
        claimed = left; // to the end of the parent
    } else if (size == 1) {
        h.headerSize = kLargeHeader;
        if (left < kLargeHeader || !s.ReadExact(head + kHeader, 8)) return TAtomRead::Damaged;
        claimed = *ByteReader({head + kHeader, 8}).u64be();
    }
    // What the atom claims, kept for the caller even when it is damage.
    h.size =
        static_cast<int64_t>(std::min<uint64_t>(claimed, INT64_MAX - static_cast<uint64_t>(at)));
    if (claimed < h.headerSize || claimed > left) return TAtomRead::Damaged;
    return TAtomRead::Atom;
}

std::optional<std::vector<uint8_t>> ReadAtomData(TStream& s, const TAtomHeader& h, uint64_t limit) {
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(h.dataSize()), limit));
    if (!s.SeekTo(h.dataPosition())) return std::nullopt;
    std::vector<uint8_t> bytes = s.ReadBytes(count);
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

} // namespace tags::mp4
