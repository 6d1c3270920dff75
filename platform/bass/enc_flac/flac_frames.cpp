/*
 * Renumbers encoded FLAC frames without decoding them, and converts STREAMINFO bodies between
 * bytes and fields. AppendRenumbered gets the old header's length from FrameHeaderSize, copies
 * what surrounds the frame number, writes the new number and then redoes the checksums in order,
 * because the CRC-16 also covers the CRC-8. The lookup tables are built at compile time and
 * nothing is kept between calls.
 */
#include "flac_frames.hpp"

namespace bass::flac {

namespace {

constexpr std::array<uint8_t, 256> crc8Table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        // Bits pushed above bit 7 may stay in `c`: only bit 7 decides the next step and the cast
        // drops the rest. For i = 1, seven shifts give 0x80 and the eighth gives 0x100 ^ 0x07,
        // stored as 0x07.
        for (int b = 0; b < 8; ++b)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t[i] = static_cast<uint8_t>(c);
    }
    return t;
}

constexpr std::array<uint16_t, 256> crc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte enters at the top of the 16-bit register, so entry i is the CRC of the single
        // byte i; entry 1 is 0x8005.
        unsigned c = i << 8;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr auto kCrc8 = crc8Table();
constexpr auto kCrc16 = crc16Table();

// The length of the UTF-8-like coded number that starts with `lead`.
size_t codedNumberLength(uint8_t lead) {
    // The leading one bits give the length: 0xE1 (1110 0001) starts a three-byte number. A
    // continuation byte, 0x80 to 0xBF, passes none of the tests and yields 0.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xFC) == 0xF8) return 5;
    if ((lead & 0xFE) == 0xFC) return 6;
    return 0; // 0xFE (sample numbers of variable-blocksize streams) and 0xFF
}

// A frame number coded as FLAC codes it: up to 31 bits in one to six bytes.
bool appendCodedNumber(uint64_t n, std::vector<uint8_t>& out) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
        return true;
    }
    // Six bytes carry at most 1 + 5·6 = 31 bits; this also keeps the loop below from going past
    // length 6.
    if (n >= (uint64_t{1} << 31)) return false;
    size_t length = 2;
    // A code of `length` bytes carries 5·length + 1 bits: 11 in two, 16 in three. 5000 needs 13,
    // so it becomes 0xE1 0x8E 0x88.
    while (n >= (uint64_t{1} << (5 * length + 1)))
        ++length;
    const uint8_t lead = static_cast<uint8_t>(0xFF00 >> length);
    out.push_back(static_cast<uint8_t>(lead | (n >> (6 * (length - 1)))));
    for (size_t i = length - 1; i > 0; --i)
        out.push_back(static_cast<uint8_t>(0x80 | ((n >> (6 * (i - 1))) & 0x3F)));
    return true;
}

// a(x)·b(x) modulo the CRC-16 polynomial, over GF(2).
uint16_t crc16Multiply(uint16_t a, uint16_t b) {
    uint32_t product = 0;
    // Takes b from its highest bit down, multiplying the running product by x each time. XOR with
    // 0x18005 clears bit 16, so the product fits 16 bits again before `a` is added.
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if (product & 0x10000) product ^= 0x18005;
        if ((b >> bit) & 1) product ^= a;
    }
    return static_cast<uint16_t>(product);
}

// x^(8·bytes) modulo the CRC-16 polynomial: what `bytes` more bytes after a
// message multiply its CRC by.
uint16_t crc16Shift(size_t bytes) {
    uint16_t result = 1, power = 0x0100; // x^0 and x^8
    // Square and multiply: `power` runs through x^8, x^16, x^32 and so on, one step per bit of
    // `bytes`. For 5 bytes the result is x^8·x^32 = x^40; for 0 it stays 1, which changes nothing.
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1) result = crc16Multiply(result, power);
        power = crc16Multiply(power, power);
    }
    return result;
}

} // namespace

uint8_t Crc8(std::span<const uint8_t> data) {
    uint8_t c = 0;
    for (const uint8_t b : data)
        c = kCrc8[c ^ b];
    return c;
}

uint16_t Crc16(std::span<const uint8_t> data) {
    uint16_t c = 0;
    for (const uint8_t b : data)
        c = static_cast<uint16_t>((c << 8) ^ kCrc16[(c >> 8) ^ b]);
    return c;
}

size_t FrameHeaderSize(std::span<const uint8_t> frame) {
    // Sync code 0xFFF8: 14 bits, a reserved 0, blocking strategy 0 (fixed).
    if (frame.size() < 6 || frame[0] != 0xFF || frame[1] != 0xF8) return 0;
    const unsigned blockSizeCode = frame[2] >> 4, rateCode = frame[2] & 0xF;
    if (blockSizeCode == 0 || rateCode == 0xF || (frame[3] & 1) != 0) return 0;
    const size_t numberLength = codedNumberLength(frame[4]);
    if (numberLength == 0) return 0;
    // Optional block size bytes come after the number, then optional rate bytes. With a one-byte
    // number, block size code 6 and rate code 9 the header is 4 + 1 + 1 + 0 + 1 = 7 bytes.
    size_t size = 4 + numberLength;
    size += blockSizeCode == 6 ? 1 : blockSizeCode == 7 ? 2 : 0;
    size += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    size += 1; // CRC-8
    return size <= frame.size() ? size : 0;
}

bool AppendRenumbered(std::span<const uint8_t> frame, uint64_t number, std::vector<uint8_t>& out) {
    const size_t header = FrameHeaderSize(frame);
    // Room for the CRC-16 is required here so that the audio length computed below can't wrap.
    // `frame` must not view `out`'s own storage, which the appends may reallocate.
    if (header == 0 || frame.size() < header + 2) return false;
    const size_t start = out.size();
    out.insert(out.end(), frame.begin(), frame.begin() + 4);
    if (!appendCodedNumber(number, out)) {
        out.resize(start);
        return false;
    }
    // The block size and sample rate that follow the number, unchanged.
    const size_t numberLength = codedNumberLength(frame[4]);
    // Stops one byte short of the header's end to leave out the old CRC-8. The range is empty when
    // neither field has extra bytes.
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(4 + numberLength),
               frame.begin() + static_cast<std::ptrdiff_t>(header - 1));
    out.push_back(Crc8(std::span<const uint8_t>(out).subspan(start)));
    // The new header can differ in length from the old one: going from number 127 to 128 adds a
    // byte.
    const size_t newHeader = out.size() - start;
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 2);
    // The CRC-16 is linear and starts from 0, so the CRC of header + audio is
    // the header's CRC, shifted past the audio, added to the audio's: only
    // the headers' difference needs to be carried into the frame's stored
    // CRC, and the audio is never read again.
    const size_t audio = frame.size() - 2 - header;
    const uint16_t stored = static_cast<uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
    const uint16_t headers =
        Crc16(frame.first(header)) ^ Crc16(std::span<const uint8_t>(out).subspan(start, newHeader));
    // Only the audio's length sets the shift, so headers of unequal length need no special case.
    // If the stored CRC was wrong for the old frame, the same difference remains in the new one.
    const uint16_t crc = stored ^ crc16Multiply(headers, crc16Shift(audio));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return true;
}

bool ParseStreamInfo(std::span<const uint8_t> b, StreamInfo& info) {
    if (b.size() < 34) return false;
    info.minBlockSize = static_cast<uint16_t>(b[0] << 8 | b[1]);
    info.maxBlockSize = static_cast<uint16_t>(b[2] << 8 | b[3]);
    info.minFrameSize = uint32_t{b[4]} << 16 | uint32_t{b[5]} << 8 | b[6];
    info.maxFrameSize = uint32_t{b[7]} << 16 | uint32_t{b[8]} << 8 | b[9];
    // The 20-bit rate ends in the upper half of b[12]: 44100 is 0x0AC44, held as 0x0A, 0xC4 and
    // 0x4 there.
    info.sampleRate = uint32_t{b[10]} << 12 | uint32_t{b[11]} << 4 | b[12] >> 4;
    // Channels and bit depth are stored minus one, and the depth's top bit sits in b[12]. For
    // 16-bit stereo the low half of b[12] is 2 and the high half of b[13] is 15.
    info.channels = ((b[12] >> 1) & 7) + 1;
    info.bitsPerSample = ((b[12] & 1) << 4 | b[13] >> 4) + 1;
    info.totalSamples = uint64_t{b[13] & 0xFu} << 32 | uint64_t{b[14]} << 24 |
                        uint64_t{b[15]} << 16 | uint64_t{b[16]} << 8 | b[17];
    for (size_t i = 0; i < 16; ++i)
        info.md5[i] = b[18 + i];
    return true;
}

std::array<uint8_t, 34> EncodeStreamInfo(const StreamInfo& i) {
    std::array<uint8_t, 34> b{};
    b[0] = static_cast<uint8_t>(i.minBlockSize >> 8);
    b[1] = static_cast<uint8_t>(i.minBlockSize);
    b[2] = static_cast<uint8_t>(i.maxBlockSize >> 8);
    b[3] = static_cast<uint8_t>(i.maxBlockSize);
    b[4] = static_cast<uint8_t>(i.minFrameSize >> 16);
    b[5] = static_cast<uint8_t>(i.minFrameSize >> 8);
    b[6] = static_cast<uint8_t>(i.minFrameSize);
    b[7] = static_cast<uint8_t>(i.maxFrameSize >> 16);
    b[8] = static_cast<uint8_t>(i.maxFrameSize >> 8);
    b[9] = static_cast<uint8_t>(i.maxFrameSize);
    b[10] = static_cast<uint8_t>(i.sampleRate >> 12);
    b[11] = static_cast<uint8_t>(i.sampleRate >> 4);
    // Both counts must be at least 1, as 0 - 1 wraps and fills the field with ones. Values wider
    // than their fields lose their upper bits.
    b[12] = static_cast<uint8_t>((i.sampleRate & 0xF) << 4 | ((i.channels - 1) & 7) << 1 |
                                 ((i.bitsPerSample - 1) >> 4 & 1));
    b[13] = static_cast<uint8_t>(((i.bitsPerSample - 1) & 0xF) << 4 | (i.totalSamples >> 32 & 0xF));
    b[14] = static_cast<uint8_t>(i.totalSamples >> 24);
    b[15] = static_cast<uint8_t>(i.totalSamples >> 16);
    b[16] = static_cast<uint8_t>(i.totalSamples >> 8);
    b[17] = static_cast<uint8_t>(i.totalSamples);
    for (size_t k = 0; k < 16; ++k)
        b[18 + k] = i.md5[k];
    return b;
}

} // namespace bass::flac
