/*
 * Reads a comment list in order, vendor and count in the constructor, then one entry per next()
 * call. The first failure is kept in status_ and ends the walk for good.
 */
#include "bytes/vorbis_comments.hpp"

namespace bytes {

VorbisCommentWalker::VorbisCommentWalker(std::span<const uint8_t> list) : r_(list) {
    const auto vendorLength = r_.u32le();
    if (!vendorLength) {
        status_ = CommentListRead::Truncated;
        return;
    }
    const auto vendor = r_.bytes(*vendorLength);
    if (!vendor) {
        status_ = CommentListRead::BadLength;
        return;
    }
    vendor_ = *vendor;
    end_ = r_.position();
    const auto count = r_.u32le();
    if (!count) {
        status_ = CommentListRead::Truncated;
        return;
    }
    count_ = *count;
    // Dividing the bytes left avoids the 32-bit wrap that count_ * 4 could have. The result is
    // only reported; next() doesn't consult it.
    countFits_ = count_ <= r_.remaining() / 4;
    end_ = r_.position();
}

std::optional<std::span<const uint8_t>> VorbisCommentWalker::next() {
    if (status_ != CommentListRead::Ok || taken_ == count_) return std::nullopt;
    const auto length = r_.u32le();
    if (!length) {
        status_ = CommentListRead::Truncated;
        return std::nullopt;
    }
    const auto entry = r_.bytes(*length);
    if (!entry) {
        status_ = CommentListRead::BadLength;
        return std::nullopt;
    }
    ++taken_;
    // Set only after a whole entry, so a length without its string doesn't move end().
    end_ = r_.position();
    return entry;
}

} // namespace bytes
