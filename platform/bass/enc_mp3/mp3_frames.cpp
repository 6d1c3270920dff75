/*
 * Parses Layer III headers and moves frames' main data between the bit reservoir's layout and
 * separate per-frame buffers. ParseHeader gives the sizes that all the other steps rely on.
 * Unpacker joins the payloads and cuts each frame's main data out by its main_data_begin, keeping
 * a tail of payload from one call to the next. Packer does the reverse: Add places main data in a
 * running sequence of payload bytes, and the Take methods interleave those bytes with the
 * rewritten heads. Positions in both count payload bytes only, never headers, CRCs or side
 * information.
 */
#include "mp3_frames.hpp"

#include <algorithm>
#include <array>

namespace bass::mp3 {

namespace {

// Layer III bit rates in kbit/s by index; 0 is free format, 15 is invalid.
constexpr std::array<uint32_t, 15> kMpeg1Rates{0,   32,  40,  48,  56,  64,  80, 96,
                                               112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 15> kMpeg2Rates{0,  8,  16, 24,  32,  40,  48, 56,
                                               64, 80, 96, 112, 128, 144, 160};
constexpr std::array<uint32_t, 3> kMpeg1SampleRates{44100, 48000, 32000};

// Reads `count` bits (up to 32) at bit `at`, most significant first.
uint32_t bitsAt(std::span<const uint8_t> bytes, size_t at, unsigned count) {
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++at)
        v = v << 1 | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
    return v;
}

// Changes only the `count` bits named, so the neighbouring side information sharing a byte with
// them survives.
void setBitsAt(std::vector<uint8_t>& bytes, size_t at, unsigned count, uint32_t value) {
    for (unsigned i = 0; i < count; ++i, ++at) {
        const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if ((value >> (count - 1 - i)) & 1u)
            bytes[at / 8] |= mask;
        else
            bytes[at / 8] &= static_cast<uint8_t>(~mask);
    }
}

size_t crcBytes(const FrameHeader& h) {
    return h.crc ? 2 : 0;
}

// main_data_begin's width: 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
unsigned beginBits(const FrameHeader& h) {
    return h.version == 1 ? 9 : 8;
}

} // namespace

std::optional<FrameHeader> ParseHeader(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
    FrameHeader h;
    switch ((b[1] >> 3) & 3) {
    case 3:
        h.version = 1;
        break;
    case 2:
        h.version = 2;
        break;
    case 0:
        h.version = 3;
        break;
    default:
        return std::nullopt; // reserved
    }
    if (((b[1] >> 1) & 3) != 1) return std::nullopt; // not Layer III
    // The bit is inverted: 0 means a CRC is present.
    h.crc = (b[1] & 1) == 0;
    const unsigned rateIndex = b[2] >> 4, sampleIndex = (b[2] >> 2) & 3;
    // Besides refusing free format, this keeps both indexes inside their tables, which have no
    // entry 15 and no entry 3.
    if (rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return std::nullopt;
    h.bitrate = h.version == 1 ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex];
    // Each later version halves the rate: 44100 becomes 22050 for version 2 and 11025 for version
    // 3.
    h.rate = kMpeg1SampleRates[sampleIndex] >> (h.version - 1);
    h.channels = (b[3] >> 6) == 3 ? 1 : 2;
    // Padding adds one byte to a size rounded down: 128 kbit/s at 44100 Hz gives 144000 * 128 /
    // 44100 = 417 bytes, or 418 padded.
    const size_t padding = (b[2] >> 1) & 1;
    // 1152 samples a frame in MPEG-1, 576 in MPEG-2 and 2.5.
    h.frameBytes = (h.version == 1 ? 144000 : 72000) * size_t{h.bitrate} / h.rate + padding;
    h.sideBytes = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    // payloadBytes() is an unsigned subtraction and would wrap if the head were larger than the
    // frame.
    if (h.frameBytes < h.headBytes()) return std::nullopt;
    return h;
}

size_t MainDataBits(const FrameHeader& h, std::span<const uint8_t> side) {
    // After main_data_begin come the private bits and, in MPEG-1, the
    // scale factor selection of each channel; then one record per granule
    // and channel that opens with its part2_3_length: 59 bits in MPEG-1
    // (two granules), 63 in MPEG-2 and 2.5 (one granule, a longer
    // scalefac_compress and no preflag).
    const bool mpeg1 = h.version == 1;
    // The offsets add up to the side information's size: MPEG-1 stereo has 9 + 3 + 8 = 20 bits
    // before the records, and 20 + 4 * 59 = 256 bits is 32 bytes.
    const size_t first =
        mpeg1 ? 9 + (h.channels == 1 ? 5 : 3) + 4 * h.channels : 8 + (h.channels == 1 ? 1 : 2);
    const size_t record = mpeg1 ? 59 : 63;
    const size_t records = (mpeg1 ? 2 : 1) * h.channels;
    size_t bits = 0;
    for (size_t i = 0; i < records; ++i)
        bits += bitsAt(side, first + i * record, 12);
    return bits;
}

uint16_t FrameCrc(std::span<const uint8_t> head, size_t sideBytes) {
    uint32_t crc = 0xFFFF;
    const auto feed = [&crc](uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = (crc << 1) & 0xFFFF;
            if (top != (((byte >> bit) & 1) != 0)) crc ^= 0x8005;
        }
    };
    // Bytes 4 and 5 hold the CRC itself and are left out, so the side information is read from
    // byte 6; `head` must therefore be that of a frame with a CRC.
    feed(head[2]);
    feed(head[3]);
    for (size_t i = 0; i < sideBytes; ++i)
        feed(head[6 + i]);
    return static_cast<uint16_t>(crc);
}

std::optional<std::vector<Frame>> Unpack(std::span<const uint8_t> stream) {
    std::vector<Frame> frames;
    Unpacker unpacker;
    size_t used = 0;
    // Here a cut-off last frame is an error, since no later part can complete it. An empty stream
    // gives an empty list.
    if (!unpacker.Take(stream, frames, used) || used != stream.size()) return std::nullopt;
    return frames;
}

bool Unpacker::Take(std::span<const uint8_t> bytes, std::vector<Frame>& frames, size_t& used) {
    used = 0;
    while (used < bytes.size()) {
        if (bytes.size() - used < 4) return true; // a header not yet complete
        const std::optional<FrameHeader> h = ParseHeader(bytes.subspan(used));
        if (!h) return false;
        if (h->frameBytes > bytes.size() - used) return true; // the rest comes later
        const std::span<const uint8_t> frame = bytes.subspan(used, h->frameBytes);
        const std::span<const uint8_t> side = frame.subspan(4 + crcBytes(*h), h->sideBytes);
        const size_t begin = bitsAt(side, 0, beginBits(*h));
        // Rounded up to whole bytes: 1001 bits take 126.
        const size_t size = (MainDataBits(*h, side) + 7) / 8;
        if (begin > payloads_.size()) return false; // before the stream's start
        // Taken before this frame's payload is appended, because main_data_begin counts back from
        // where that payload starts. The size can be checked only afterwards, as the main data may
        // run on into it.
        const size_t start = payloads_.size() - begin;
        payloads_.insert(payloads_.end(),
                         frame.begin() + static_cast<std::ptrdiff_t>(h->headBytes()), frame.end());
        if (size > payloads_.size() - start) return false; // past its own frame
        Frame f;
        f.header = *h;
        f.head.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(h->headBytes()));
        f.mainData.assign(payloads_.begin() + static_cast<std::ptrdiff_t>(start),
                          payloads_.begin() + static_cast<std::ptrdiff_t>(start + size));
        f.begin = begin;
        frames.push_back(std::move(f));
        // Only the last 511 bytes can be reached again.
        if (payloads_.size() > 4096) payloads_.erase(payloads_.begin(), payloads_.end() - 511);
        used += h->frameBytes;
    }
    return true;
}

bool Packer::Add(const Frame& frame) {
    const FrameHeader& h = frame.header;
    const uint64_t payloadStart = base_ + payloads_.size();
    const uint64_t payloadEnd = payloadStart + h.payloadBytes();
    const uint64_t earliest =
        payloadStart > h.maxMainDataBegin() ? payloadStart - h.maxMainDataBegin() : 0;
    // With an MPEG-1 payload starting at 1000 and dataEnd_ at 700, the data goes to 700 and
    // main_data_begin is 300. With dataEnd_ at 300 it can start no earlier than 489, and the bytes
    // between stay zero. dataEnd_ never passes the payloads laid so far, so start is at most
    // payloadStart.
    const uint64_t start = std::max(dataEnd_, earliest);
    if (frame.mainData.size() > payloadEnd - std::min(start, payloadEnd)) return false;
    if (frame.head.size() != h.headBytes()) return false;

    Pending p{frame.head, payloadEnd};
    // Must come before the CRC, which covers the side information changed here.
    setBitsAt(p.head, (4 + crcBytes(h)) * 8, beginBits(h),
              static_cast<uint32_t>(payloadStart - start));
    if (h.crc) {
        const uint16_t crc = FrameCrc(p.head, h.sideBytes);
        p.head[4] = static_cast<uint8_t>(crc >> 8);
        p.head[5] = static_cast<uint8_t>(crc);
    }
    // The frame's own room has to exist before the copy, since the main data may reach into it;
    // whatever nothing fills later stays zero.
    payloads_.resize(payloads_.size() + h.payloadBytes(), 0);
    std::copy(frame.mainData.begin(), frame.mainData.end(),
              payloads_.begin() + static_cast<std::ptrdiff_t>(start - base_));
    dataEnd_ = start + frame.mainData.size();
    lastAsFar_ = payloadStart - start >= frame.begin;
    pending_.push_back(std::move(p));
    return true;
}

std::vector<uint8_t> Packer::TakeComplete() {
    std::vector<uint8_t> out;
    size_t taken = 0, bytes = 0;
    // A later frame's main data starts at dataEnd_ or after it.
    while (taken < pending_.size() && pending_[taken].payloadEnd <= dataEnd_) {
        const Pending& p = pending_[taken];
        // Payload ends are positions in the whole sequence, so base_ and the bytes already taken
        // come off: with base_ 1000 and ends at 1400 and 1800, each length is 400.
        const auto length = static_cast<size_t>(p.payloadEnd - base_) - bytes;
        out.insert(out.end(), p.head.begin(), p.head.end());
        out.insert(out.end(), payloads_.begin() + static_cast<std::ptrdiff_t>(bytes),
                   payloads_.begin() + static_cast<std::ptrdiff_t>(bytes + length));
        bytes += length;
        ++taken;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    payloads_.erase(payloads_.begin(), payloads_.begin() + static_cast<std::ptrdiff_t>(bytes));
    // Moves on with the erased bytes, so that dataEnd_ and the remaining payloadEnd values stay
    // valid.
    base_ += bytes;
    return out;
}

std::vector<uint8_t> Packer::TakeAll() {
    // Counting the unused room as filled makes every pending frame pass TakeComplete's test. A
    // frame added afterwards can't reach back into it and gets a main_data_begin of 0.
    dataEnd_ = std::max(dataEnd_, base_ + payloads_.size());
    return TakeComplete();
}

} // namespace bass::mp3
