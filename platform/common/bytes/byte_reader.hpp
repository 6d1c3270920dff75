// The one byte reader and byte writer of the tree: the audio layer, the tag
// library and the converter read and write every number in a file or a
// record through these. Every read checks the bytes left first
// (`n <= remaining()`, which can't wrap) and gives nothing when they are not
// there: a read past the end is an error the caller sees, never a silent 0.
// The numbers are named by their byte order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bytes {

namespace detail {

// `n` bytes of `v` into `out`, most significant first when `bigEndian`.
inline void putNumber(uint8_t* out, uint64_t v, size_t n, bool bigEndian) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(v >> 8 * (bigEndian ? n - 1 - i : i));
}

} // namespace detail

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }
    bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    bool seek(size_t position) {
        if (position > bytes_.size()) return false;
        pos_ = position;
        return true;
    }

    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<uint16_t> u16be() { return number<uint16_t, 2>(true); }
    std::optional<uint16_t> u16le() { return number<uint16_t, 2>(false); }
    std::optional<uint32_t> u24be() { return number<uint32_t, 3>(true); }
    std::optional<uint32_t> u32be() { return number<uint32_t, 4>(true); }
    std::optional<uint32_t> u32le() { return number<uint32_t, 4>(false); }
    std::optional<uint64_t> u64be() { return number<uint64_t, 8>(true); }
    std::optional<uint64_t> u64le() { return number<uint64_t, 8>(false); }
    // A big-endian number of `n` bytes (1 to 8), for fields whose width the
    // data decides (ID3v2 play counters grow past 4 bytes).
    std::optional<uint64_t> uNbe(size_t n) {
        if (n == 0 || n > 8 || remaining() < n) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = v << 8 | bytes_[pos_ + i];
        pos_ += n;
        return v;
    }
    // Four bytes of seven bits each, most significant first (ID3v2 sizes).
    // Nothing when a byte has its top bit set.
    std::optional<uint32_t> syncsafe32() {
        if (remaining() < 4) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = bytes_[pos_ + static_cast<size_t>(i)];
            if (b & 0x80) return std::nullopt;
            v = v << 7 | b;
        }
        pos_ += 4;
        return v;
    }
    // Four bytes taken seven bits at a time, top bits ignored (the lenient
    // reading of ID3v2.3 data-length fields).
    std::optional<uint32_t> sevenBit32() {
        if (remaining() < 4) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 7 | (bytes_[pos_ + static_cast<size_t>(i)] & 0x7F);
        pos_ += 4;
        return v;
    }
    std::optional<std::array<char, 4>> fourcc() {
        if (remaining() < 4) return std::nullopt;
        std::array<char, 4> id{};
        std::memcpy(id.data(), bytes_.data() + pos_, 4);
        pos_ += 4;
        return id;
    }
    std::optional<std::span<const uint8_t>> bytes(size_t n) {
        if (n > remaining()) return std::nullopt;
        const auto span = bytes_.subspan(pos_, n);
        pos_ += n;
        return span;
    }
    std::span<const uint8_t> rest() {
        const auto span = bytes_.subspan(pos_);
        pos_ = bytes_.size();
        return span;
    }

private:
    template <typename T, size_t N> std::optional<T> number(bool bigEndian) {
        if (remaining() < N) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < N; ++i)
            v = v << 8 | bytes_[pos_ + (bigEndian ? i : N - 1 - i)];
        pos_ += N;
        return static_cast<T>(v);
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Appends to a byte vector; the numbers are named by their byte order.
class ByteWriter {
public:
    ByteWriter() = default;
    // Goes on after the bytes already in `start`.
    explicit ByteWriter(std::vector<uint8_t> start) : out_(std::move(start)) {}

    ByteWriter& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16be(uint16_t v) { return number(v, 2, true); }
    ByteWriter& u16le(uint16_t v) { return number(v, 2, false); }
    ByteWriter& u24be(uint32_t v) { return number(v, 3, true); }
    ByteWriter& u32be(uint32_t v) { return number(v, 4, true); }
    ByteWriter& u32le(uint32_t v) { return number(v, 4, false); }
    ByteWriter& u64be(uint64_t v) { return number(v, 8, true); }
    ByteWriter& u64le(uint64_t v) { return number(v, 8, false); }
    // Callers check that `v` fits in 28 bits.
    ByteWriter& syncsafe32(uint32_t v) {
        for (int shift = 21; shift >= 0; shift -= 7)
            out_.push_back(static_cast<uint8_t>(v >> shift & 0x7F));
        return *this;
    }
    ByteWriter& fourcc(const char* id) {
        out_.insert(out_.end(), id, id + 4);
        return *this;
    }
    ByteWriter& bytes(std::span<const uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& text(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& zeros(size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }

    size_t size() const { return out_.size(); }
    std::vector<uint8_t>& data() { return out_; }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    ByteWriter& number(uint64_t v, size_t n, bool bigEndian) {
        const size_t at = out_.size();
        out_.resize(at + n);
        detail::putNumber(out_.data() + at, v, n, bigEndian);
        return *this;
    }

    std::vector<uint8_t> out_;
};

// Writes numbers over bytes already laid out: a checksum, a count or a
// length filled in once the bytes around it are known. A number that would
// not fit inside at `at` is not written, and the write gives false.
class BytePatch {
public:
    explicit BytePatch(std::span<uint8_t> bytes) : bytes_(bytes) {}

    bool u8(size_t at, uint8_t v) { return number(at, v, 1, true); }
    bool u24be(size_t at, uint32_t v) { return number(at, v, 3, true); }
    bool u32be(size_t at, uint32_t v) { return number(at, v, 4, true); }
    bool u32le(size_t at, uint32_t v) { return number(at, v, 4, false); }
    bool u64le(size_t at, uint64_t v) { return number(at, v, 8, false); }

private:
    bool number(size_t at, uint64_t v, size_t n, bool bigEndian) {
        if (at > bytes_.size() || n > bytes_.size() - at) return false;
        detail::putNumber(bytes_.data() + at, v, n, bigEndian);
        return true;
    }

    std::span<uint8_t> bytes_;
};

} // namespace bytes
