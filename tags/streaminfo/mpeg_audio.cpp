/*
 * Finds the first believable MPEG audio frame in a stream, reads the Xing, VBRI and LAME
 * information it may carry, and measures the tags at the file's end. The frame header parser is
 * the base: the search calls it at each byte offset and again at the place where the next frame
 * should start. The tag measurements work backwards from the end, the APEv2 one stepping over what
 * the ID3v1 and Lyrics3 one reports. The last function turns a found header, with a sample count,
 * play time and bit rate supplied by the caller, into stream facts.
 */
#include "streaminfo/mpeg_audio.hpp"

#include "streams/byte_io.hpp"

#include <cctype>
#include <cstring>
#include <vector>

namespace tags {

namespace {

// kbit/s by version row (MPEG-1, MPEG-2/2.5) and layer, for indexes 1..14.
constexpr uint16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Indexed by the header's two rate bits; 44100 becomes 22050 for MPEG-2 and 11025 for MPEG-2.5.
constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000}; // MPEG-1; /2 and /4 for 2 and 2.5

} // namespace

std::optional<TMPEGFrameHeader> ParseMPEGFrameHeader(const uint8_t b[4]) {
    // A frame starts with 11 set bits. As an example, FF FB 90 00 is MPEG-1 Layer III without CRC,
    // 128 kbit/s at 44100 Hz, stereo.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
    TMPEGFrameHeader h;
    switch (b[1] >> 3 & 3) {
    case 0:
        h.Version = tmpegv25;
        break;
    case 2:
        h.Version = tmpegv2;
        break;
    case 3:
        h.Version = tmpegv1;
        break;
    default:
        return std::nullopt; // reserved
    }
    const int layerBits = b[1] >> 1 & 3;
    if (layerBits == 0) return std::nullopt;
    h.Layer = layerBits == 3 ? tmpegl1 : layerBits == 2 ? tmpegl2 : tmpegl3;
    // The bit is inverted: 0 means a checksum follows the header.
    h.CRC = !(b[1] & 1);
    const int bitrateIndex = b[2] >> 4, rateIndex = b[2] >> 2 & 3;
    // Index 0 is the free format, whose frame length can't be computed from the header. Bit rate
    // index 15 and rate index 3 would read past the ends of the tables.
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
    const int row = h.Version == tmpegv1 ? 0 : 1;
    h.BitRate = kBitRates[row][h.Layer - 1][bitrateIndex];
    h.SampleRate = kSampleRates[rateIndex] >> (h.Version == tmpegv1   ? 0
                                               : h.Version == tmpegv2 ? 1
                                                                      : 2);
    h.Padding = b[2] & 2;
    h.Private = b[2] & 1;
    static constexpr TMPEGChannelMode modes[] = {tmpegcmStereo, tmpegcmJointStereo,
                                                 tmpegcmDualChannel, tmpegcmMono};
    h.ChannelMode = modes[b[3] >> 6];
    h.ModeExtension = b[3] >> 4 & 3;
    h.Copyright = b[3] & 8;
    h.Original = b[3] & 4;
    h.Emphasis = b[3] & 3;
    if (h.Layer == tmpegl1) {
        h.SamplesPerFrame = 384;
        h.FrameLength = (12 * h.BitRate * 1000 / h.SampleRate + (h.Padding ? 1 : 0)) * 4;
    } else {
        // Layer III halves its frame for MPEG-2 and 2.5.
        h.SamplesPerFrame = h.Layer == tmpegl3 && h.Version != tmpegv1 ? 576 : 1152;
        // 128 kbit/s at 44100 Hz: 1152 / 8 * 128 * 1000 / 44100 = 417 bytes, or 418 with padding.
        h.FrameLength =
            h.SamplesPerFrame / 8 * h.BitRate * 1000 / h.SampleRate + (h.Padding ? 1 : 0);
    }
    if (h.FrameLength < 4) return std::nullopt;
    return h;
}

TMPEGInfo ReadMPEGInfo(TStream& s, int64_t from, int32_t searchLength) {
    TMPEGInfo info;
    const int64_t size = s.GetSize();
    if (from < 0 || from >= size || searchLength <= 0 || !s.SeekTo(from)) return info;
    // The search window and the longest frame (2881 bytes) after it.
    const std::vector<uint8_t> w = s.ReadBytes(static_cast<size_t>(searchLength) + 2881 + 4);
    for (size_t i = 0; i < static_cast<size_t>(searchLength) && i + 4 <= w.size(); ++i) {
        const auto h = ParseMPEGFrameHeader(&w[i]);
        if (!h) continue;
        // Sound or tag data can look like a header by chance, so a candidate needs a matching
        // header exactly one frame length later.
        const size_t next = i + h->FrameLength;
        if (next + 4 > w.size()) {
            // The only frame of a tiny file still counts when it ends the file.
            if (from + int64_t(next) != size) continue;
        } else {
            const auto second = ParseMPEGFrameHeader(&w[next]);
            // Bit rate, padding and channel mode are left out of the comparison, since they may
            // change from frame to frame.
            if (!second || second->Version != h->Version || second->Layer != h->Layer ||
                second->SampleRate != h->SampleRate)
                continue;
        }
        info.Found = true;
        info.Position = from + static_cast<int64_t>(i);
        info.Header = *h;
        break;
    }
    if (!info.Found) return info;

    // The first frame may be an information frame instead of sound.
    const std::vector<uint8_t> frame = [&] {
        const size_t at = static_cast<size_t>(info.Position - from);
        const size_t n = std::min<size_t>(info.Header.FrameLength, w.size() - at);
        return std::vector<uint8_t>(w.begin() + static_cast<ptrdiff_t>(at),
                                    w.begin() + static_cast<ptrdiff_t>(at + n));
    }();
    const TMPEGFrameHeader& h = info.Header;
    // The information mark stands behind the side information, whose size depends on version and
    // channel count. In MPEG-1 stereo without CRC the mark is at 4 + 32 = 36, in mono at 21.
    const size_t sideInfo = h.Version == tmpegv1 ? (h.ChannelMode == tmpegcmMono ? 17 : 32)
                                                 : (h.ChannelMode == tmpegcmMono ? 9 : 17);
    const size_t xing = 4 + sideInfo + (h.CRC ? 2 : 0);
    // Room for the 4-byte mark and the 4-byte flags.
    if (xing + 8 <= frame.size() &&
        (std::memcmp(&frame[xing], "Xing", 4) == 0 || std::memcmp(&frame[xing], "Info", 4) == 0)) {
        info.XingHeader = info.VBR = true;
        ByteReader fields(std::span<const uint8_t>(frame).subspan(xing + 4));
        const uint32_t flags = fields.u32be().value_or(0);
        // Absent counts stay 0; a frame too short for one ends the fields.
        if (flags & 1) info.FrameCount = fields.u32be().value_or(0);
        if (flags & 2) info.ByteCount = fields.u32be().value_or(0);
        // The LAME tag follows the full Xing fields: 120 bytes after "Xing".
        const size_t lame = xing + 120;
        // The 24 bytes reach to the end of the gap numbers at offset 21. Two letters are enough to
        // accept an encoder name, so encoders other than LAME are taken too.
        if (lame + 24 <= frame.size() && std::isalpha(frame[lame]) &&
            std::isalpha(frame[lame + 1])) {
            info.LAMEHeader = true;
            for (size_t k = 0; k < 9 && frame[lame + k] >= 0x20 && frame[lame + k] < 0x7F; ++k)
                info.Encoder += static_cast<char>(frame[lame + k]);
            // Two 12-bit numbers in three bytes: the delay, then the padding.
            ByteReader gap(std::span<const uint8_t>(frame).subspan(lame + 21));
            const uint32_t both = gap.u24be().value_or(0);
            // The bytes 24 04 80 give a delay of 0x240 = 576 and a padding of 0x480 = 1152
            // samples.
            info.EncoderDelay = both >> 12;
            info.EncoderPadding = both & 0xFFF;
        }
    } else if (36 + 18 <= frame.size() && std::memcmp(&frame[36], "VBRI", 4) == 0) {
        info.VBRIHeader = info.VBR = true;
        ByteReader vbri(std::span<const uint8_t>(frame).subspan(36 + 10));
        info.ByteCount = vbri.u32be().value_or(0);
        info.FrameCount = vbri.u32be().value_or(0);
    }
    return info;
}

uint32_t MeasureID3v1AndLyricsSize(TStream& s) {
    const int64_t size = s.GetSize();
    char tag[3];
    // Lyrics are looked for only in front of an ID3v1 tag; without one the answer is 0.
    if (size < 128 || !s.SeekTo(size - 128) || !s.ReadExact(tag, 3) ||
        std::memcmp(tag, "TAG", 3) != 0)
        return 0;
    uint32_t total = 128;
    char end[15];
    if (size >= 128 + 15 && s.SeekTo(size - 128 - 15) && s.ReadExact(end, 15) &&
        std::memcmp(end + 6, "LYRICS200", 9) == 0) {
        // The six digits give the length of the block without themselves and the 9-byte mark.
        // "000100LYRICS200" makes 128 + 100 + 15 = 243 bytes in all.
        uint32_t block = 0;
        for (int i = 0; i < 6; ++i) {
            if (end[i] < '0' || end[i] > '9') return total;
            block = block * 10 + static_cast<uint32_t>(end[i] - '0');
        }
        // A length that reaches past the start of the file is ignored, and just the ID3v1 tag is
        // counted.
        if (int64_t(block) + 15 + 128 <= size) total += block + 15;
    }
    return total;
}

uint32_t MeasureAPEv2TagSize(TStream& s) {
    // An APEv2 tag stands in front of the ID3v1 and lyrics blocks, so its 32-byte footer ends
    // where they begin.
    const int64_t end = s.GetSize() - MeasureID3v1AndLyricsSize(s);
    uint8_t f[32];
    if (end < 32 || !s.SeekTo(end - 32) || !s.ReadExact(f, sizeof f) ||
        std::memcmp(f, "APETAGEX", 8) != 0)
        return 0;
    ByteReader footer(f);
    footer.skip(12);
    const uint32_t size = footer.u32le().value_or(0);
    footer.skip(4);                                               // the item count
    const bool header = footer.u32le().value_or(0) & 0x80000000u; // the flags

    // The stored size covers the items and the footer but not the optional header: 500 with the
    // header flag set means 532 bytes. The sum is made in 64 bits so that it can't wrap.
    const uint64_t total = uint64_t{size} + (header ? 32 : 0);
    return total <= uint64_t(end) ? static_cast<uint32_t>(total) : 0;
}

TStreamFacts MPEGFacts(const TMPEGInfo& info, int64_t sampleCount, double playTime,
                       uint32_t bitRate) {
    const TMPEGFrameHeader& h = info.Header;
    TStreamFacts f;
    // An unknown channel mode leaves the channel fact unset.
    if (h.ChannelMode != tmpegcmUnknown) f.Channels = {h.Channels()};
    f.SamplesPerSec = {h.SampleRate};
    // Compressed: no resolution, and nobody else is asked.
    if (h.SampleRate > 0) f.BitsPerSample = TFact<uint32_t>::Final(0);
    f.SampleCount = {sampleCount};
    f.BitRate = {bitRate};
    f.PlayTime = playTime;
    f.PlayTimeRank = TPlayTimeRank::Mpeg;
    return f;
}

} // namespace tags
