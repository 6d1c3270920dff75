/*
 * Turns the header chunks of WAVE, AIFF, DSDIFF and DSF files into plain records, and those
 * records into the common stream facts. The first three readers walk a chunk layout made
 * beforehand and load a small, capped part of the chunks they know; DSF is read at fixed offsets.
 * Sound data is not decoded: its length comes from the chunk sizes or the stored counts. Fields
 * that can't be read stay 0, and the later calculations test their divisors for that.
 */
#include "streaminfo/chunk_audio.hpp"

#include "id3v2/chunk_files.hpp"
#include "streams/byte_io.hpp"

#include <cmath>
#include <cstring>

namespace tags {

namespace {

// The 80-bit IEEE extended number AIFF stores its sample rate in.
double extended80(std::span<const uint8_t> b) {
    // A sign bit, 15 bits of exponent and a 64-bit mantissa whose top bit is the whole-number
    // part, hence the extra 63 in the shift. For 44100 the exponent is 0x400E (16398) and the
    // mantissa 0xAC44 followed by zeros: 16398 - 16383 - 63 = -48, and 0xAC44 shifted up by 48 and
    // back is 44100.
    ByteReader r(b);
    const uint16_t signAndExponent = r.u16be().value_or(0);
    const uint64_t mantissa = r.u64be().value_or(0);
    const int exponent = signAndExponent & 0x7FFF;
    if (exponent == 0 && mantissa == 0) return 0;
    if (exponent == 0x7FFF) return 0; // infinity or NaN: no rate
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (signAndExponent & 0x8000) ? -v : v;
}

// The cap keeps a damaged chunk size from causing a huge read. The result may be shorter than
// asked, or empty when the seek fails, so callers read it through ByteReader with defaults.
std::vector<uint8_t> chunkData(TStream& s, const Chunk& c, size_t most) {
    if (!s.SeekTo(c.data)) return {};
    return s.ReadBytes(static_cast<size_t>(std::min<int64_t>(c.size, static_cast<int64_t>(most))));
}

// Compares exactly four bytes, so the spaces in names such as "fmt " and "FS  " count.
bool is(const std::array<char, 4>& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

} // namespace

TWAVInfo ReadWAVInfo(TStream& s, const ChunkLayout& layout) {
    TWAVInfo info;
    for (const Chunk& c : layout.chunks) {
        if (is(c.id, "fmt ")) {
            // 40 bytes hold the whole extensible form: 16 of basic format, 2 for the extension's
            // size and 22 of extension.
            const std::vector<uint8_t> d = chunkData(s, c, 40);
            ByteReader r(d);
            info.FormatTag = r.u16le().value_or(0);
            info.Channels = r.u16le().value_or(0);
            info.SamplesPerSec = r.u32le().value_or(0);
            info.AvgBytesPerSec = r.u32le().value_or(0);
            info.BlockAlign = r.u16le().value_or(0);
            info.BitsPerSample = r.u16le().value_or(0);
            // A plain 16-byte chunk ends here; the missing size reads as 0 and the extension is
            // skipped.
            if (r.u16le().value_or(0) >= 22) { // WAVE_FORMAT_EXTENSIBLE's extension
                info.ValidBitsPerSample = r.u16le().value_or(0);
                info.ChannelMask = r.u32le().value_or(0);
                if (const auto guid = r.bytes(16))
                    std::memcpy(info.SubFormat.data(), guid->data(), 16);
            }
        } else if (is(c.id, "data")) {
            info.DataSize = static_cast<uint64_t>(c.size);
        }
    }
    return info;
}

TAIFFInfo ReadAIFFInfo(TStream& s, const ChunkLayout& layout) {
    TAIFFInfo info;
    for (const Chunk& c : layout.chunks) {
        if (is(c.id, "COMM")) {
            const std::vector<uint8_t> d = chunkData(s, c, 64);
            ByteReader r(d);
            info.Channels = r.u16be().value_or(0);
            info.SampleFrames = r.u32be().value_or(0);
            info.SampleSize = r.u16be().value_or(0);
            if (const auto rate = r.bytes(10)) info.SampleRate = extended80(*rate);
            // A plain AIFF chunk ends after the rate, at 2 + 4 + 2 + 10 = 18 bytes, so Compression
            // stays empty for it.
            if (const auto compression = r.bytes(4))
                info.Compression.assign(compression->begin(), compression->end());
        }
    }
    return info;
}

TDFFInfo ReadDFFInfo(TStream& s, const ChunkLayout& layout) {
    TDFFInfo info;
    for (const Chunk& c : layout.chunks) {
        if (is(c.id, "FVER")) {
            const std::vector<uint8_t> d = chunkData(s, c, 4);
            info.FormatVersion = ByteReader(d).u32be().value_or(0);
        } else if (is(c.id, "PROP")) {
            const std::vector<uint8_t> d = chunkData(s, c, 4096);
            ByteReader r(d);
            if (!r.skip(4)) continue; // "SND "
            // An inner chunk header is a 4-byte name and an 8-byte size. Checking for 12 bytes is
            // what allows the next two reads to be dereferenced untested.
            while (r.remaining() >= 12) {
                const auto id = *r.fourcc();
                const uint64_t size = *r.u64be();
                // Compared in 64 bits before the cast to size_t. A size past the loaded bytes ends
                // the walk, and what was found so far is kept.
                if (size > r.remaining()) break;
                ByteReader sub(*r.bytes(static_cast<size_t>(size)));
                // Chunks are padded to an even length and the pad byte isn't part of the size;
                // without this step the next name would be read one byte early.
                if (size & 1) r.skip(1);
                if (is(id, "FS  ")) info.SampleRate = sub.u32be().value_or(0);
                if (is(id, "CHNL")) info.ChannelNumber = sub.u16be().value_or(0);
                if (is(id, "CMPR")) {
                    // The type is read to get past it; the name that follows is led by its length
                    // in one byte.
                    const auto type = sub.fourcc();
                    const auto count = sub.u8();
                    if (count)
                        if (const auto name = sub.bytes(*count))
                            info.CompressionName.assign(name->begin(), name->end());
                    (void)type;
                }
            }
        } else if (is(c.id, "DSD ")) {
            info.SoundDataLength = static_cast<uint64_t>(c.size);
        } else if (is(c.id, "DST ")) {
            info.SoundDataLength = static_cast<uint64_t>(c.size);
            const std::vector<uint8_t> d = chunkData(s, c, 32);
            ByteReader r(d);
            // These two reads move past the inner chunk's header to the frame count and rate.
            if (r.fourcc() && r.u64be()) { // "FRTE" and its size
                info.DSTFrameCount = r.u32be().value_or(0);
                info.DSTFrameRate = r.u16be().value_or(0);
            }
        }
    }
    // Worked out after the walk, when rate and channels are both known. It is the rate of the
    // uncompressed signal, for DST as well: 2822400 * 2 / 1000 gives 5644.
    info.BitRate = static_cast<uint32_t>(uint64_t{info.SampleRate} * info.ChannelNumber / 1000);
    if (info.DSTFrameRate > 0) { // compressed: the frames tell the length
        // 4500 frames at 75 per second play for 60 seconds, which at 2822400 Hz is 169344000
        // samples per channel. In stereo that is 42336000 bytes, so 21168000 stored bytes give a
        // ratio of 2.
        info.PlayTime = double(info.DSTFrameCount) / info.DSTFrameRate;
        info.SampleCount = static_cast<uint64_t>(info.PlayTime * info.SampleRate);
        if (info.SoundDataLength > 0)
            info.Ratio = info.PlayTime * info.SampleRate * info.ChannelNumber / 8 /
                         double(info.SoundDataLength);
    } else if (info.ChannelNumber > 0) {
        // Eight one-bit samples to a byte, shared among the channels: 705600 bytes in stereo are
        // 2822400 samples, one second at 2822400 Hz.
        info.SampleCount = info.SoundDataLength * 8 / info.ChannelNumber;
        if (info.SampleRate > 0) info.PlayTime = double(info.SampleCount) / info.SampleRate;
        info.Ratio = info.SoundDataLength > 0 ? 1 : 0;
    }
    return info;
}

TDSFInfo ReadDSFInfo(TStream& s) {
    TDSFInfo info;
    uint8_t fmt[52 + 12] = {};
    // The fmt chunk stands right behind the 28-byte DSD chunk, so no layout is needed. A file that
    // is too short or has another chunk there gives an empty record.
    if (!s.SeekTo(28) || !s.ReadExact(fmt, sizeof fmt) || std::memcmp(fmt, "fmt ", 4) != 0)
        return info;
    // Skips the chunk's name and its 8-byte size.
    ByteReader r(std::span<const uint8_t>(fmt + 12, 52));
    info.FormatVersion = r.u32le().value_or(0);
    info.FormatID = r.u32le().value_or(0);
    info.ChannelType = r.u32le().value_or(0);
    info.ChannelNumber = r.u32le().value_or(0);
    info.SamplingFrequency = r.u32le().value_or(0);
    info.BitsPerSample = r.u32le().value_or(0);
    info.SampleCount = r.u64le().value_or(0);
    info.BlockSizePerChannel = r.u32le().value_or(0);
    if (info.SamplingFrequency > 0)
        info.PlayTime = double(info.SampleCount) / info.SamplingFrequency;
    return info;
}

// --- what each answers

int64_t TWAVInfo::SampleCount() const {
    // A cut-off last block isn't counted: 1003 bytes in blocks of 4 give 250.
    return BlockAlign > 0 ? int64_t(DataSize / BlockAlign) : 0;
}

double TWAVInfo::PlayTime() const {
    return SamplesPerSec > 0 ? double(SampleCount()) / SamplesPerSec : 0;
}

uint32_t TWAVInfo::BitRate() const {
    // The 8.0 moves the product to floating point, where a large byte rate can't wrap. 176400
    // bytes per second are 1411.2, answered as 1411.
    return static_cast<uint32_t>(std::lround(AvgBytesPerSec * 8.0 / 1000));
}

TStreamFacts TWAVInfo::Facts() const {
    TStreamFacts f;
    f.Channels = {Channels};
    f.SamplesPerSec = {SamplesPerSec};
    f.BitsPerSample = {BitsPerSample};
    f.SampleCount = {SampleCount()};
    f.BitRate = {BitRate()};
    f.PlayTime = PlayTime();
    f.PlayTimeRank = TPlayTimeRank::Chunks;
    return f;
}

namespace {

// A stored rate as a whole number, halves to even; a rate no 32-bit field
// could hold (a damaged or hostile COMM chunk) gives none.
uint32_t wholeRate(double rate) {
    // NaN fails both comparisons and gives 0. The upper bound is the point from which rounding
    // would pass the 32-bit maximum. 44100.5 becomes 44100.
    return rate > 0 && rate < 4294967295.5 ? static_cast<uint32_t>(std::nearbyint(rate)) : 0;
}

} // namespace

double TAIFFInfo::PlayTime() const {
    return SampleRate > 0 ? double(SampleFrames) / SampleRate : 0;
}

uint32_t TAIFFInfo::BitRate() const {
    const double kbits = SampleRate * Channels * SampleSize / 1000;
    // The stored rate can be negative or absurdly large, so the range is tested before the
    // conversion to an integer.
    return kbits > 0 && kbits < 4294967295.5 ? static_cast<uint32_t>(std::lround(kbits)) : 0;
}

TStreamFacts TAIFFInfo::Facts() const {
    TStreamFacts f;
    f.Channels = {Channels};
    f.SamplesPerSec = {wholeRate(SampleRate)};
    f.BitsPerSample = {SampleSize};
    f.SampleCount = {SampleFrames};
    f.BitRate = {BitRate()};
    // Rounded here alone; PlayTime() keeps the fraction. 2.5 seconds are answered as 2 and 3.5 as
    // 4.
    f.PlayTime = std::nearbyint(PlayTime());
    f.PlayTimeRank = TPlayTimeRank::Chunks;
    return f;
}

uint32_t TDSFInfo::BitRate() const {
    // Widening the first factor makes the whole product 64 bits wide.
    return static_cast<uint32_t>(uint64_t{SamplingFrequency} * ChannelNumber * BitsPerSample /
                                 1000);
}

TStreamFacts TDSFInfo::Facts() const {
    TStreamFacts f;
    f.Channels = {ChannelNumber};
    f.SamplesPerSec = {SamplingFrequency};
    f.BitsPerSample = {BitsPerSample};
    f.SampleCount = {static_cast<int64_t>(SampleCount)};
    f.BitRate = {BitRate()};
    f.PlayTime = PlayTime;
    f.PlayTimeRank = TPlayTimeRank::Chunks;
    return f;
}

TStreamFacts TDFFInfo::Facts() const {
    TStreamFacts f;
    f.Channels = {ChannelNumber};
    f.SamplesPerSec = {SampleRate};
    f.BitsPerSample = TFact<uint32_t>::Final(1);
    f.SampleCount = {static_cast<int64_t>(SampleCount)};
    f.BitRate = {BitRate};
    f.PlayTime = PlayTime;
    f.PlayTimeRank = TPlayTimeRank::Chunks;
    return f;
}

} // namespace tags
