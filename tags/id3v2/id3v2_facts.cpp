// The audio facts an ID3v2 load collects: play time, sample count and bit
// rate of MPEG audio and of the chunk files that carry ID3v2 tags. Nothing
// here divides by a rate or a bit rate of 0: such a file simply gives 0.
#include "id3v2/chunk_files.hpp"
#include "id3v2/id3v2_tag.hpp"
#include "streams/byte_reader.hpp"

#include <cmath>
#include <cstring>

namespace tags {

namespace {

// The 80-bit IEEE extended number AIFF stores its sample rate in.
double extended80(std::span<const uint8_t> b) {
    // The top bit of the first byte is the sign, so it is masked off here and looked at again on
    // return. The 15 bits left are the exponent with a bias of 16383.
    const int exponent = (b[0] & 0x7F) << 8 | b[1];
    uint64_t mantissa = 0;
    for (size_t i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | b[i];
    if (exponent == 0 && mantissa == 0) return 0;
    if (exponent == 0x7FFF) return 0; // infinity or NaN: no rate
    // The mantissa is a 64-bit integer with its leading 1 stored, so its binary point lies 63
    // places to the left. For 44100 the bytes are 40 0E AC 44 and six zeros: the exponent 16398
    // gives a shift of -48, and the mantissa shifted down by 48 bits is 0xAC44, which is 44100.
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (b[0] & 0x80) ? -v : v;
}

// Reads the start of a chunk, at most `most` bytes, so a huge size in a damaged file can't ask for
// a huge buffer. A failed seek gives no bytes, and the readers built on the result then fall back
// to 0 for each field.
std::vector<uint8_t> chunkData(TStream& s, const Chunk& c, size_t most) {
    if (!s.SeekTo(c.data)) return {};
    return s.ReadBytes(static_cast<size_t>(std::min<int64_t>(c.size, static_cast<int64_t>(most))));
}

// Compares exactly four bytes, case and padding included, so short ids must be spelled with their
// spaces, as in "FS  ".
bool is(const std::array<char, 4>& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

} // namespace

// A null layout means MPEG audio; otherwise the layout's chunks are read. The MPEG branch works
// out PlayTime only while it is still 0, so a value left from an earlier load would be kept when
// UseTLENForPlaytime is off.
void TID3v2Tag::CollectAudioFacts(TStream& s, int64_t start, const ChunkLayout* layout) {
    if (!layout) {
        // MPEG audio after the tag (or from the start without one).
        const int64_t audioFrom = Loaded ? Position + Size : start;
        MPEGInfo = ReadMPEGInfo(s, audioFrom, MPEGSearchLength);
        if (!MPEGInfo.Found) return;
        SourceFileType = sftMPEG;
        APEv2TagSize = MeasureAPEv2TagSize(s);
        const TMPEGFrameHeader& h = MPEGInfo.Header;
        // TLEN holds milliseconds as text. Characters other than digits are passed over, so "215
        // 000" gives 215 seconds, and a text without digits gives 0, which lets the calculation
        // below take over.
        if (UseTLENForPlaytime) {
            const std::u16string tlen = GetUnicodeText(MakeFrameID("TLEN"));
            double ms = 0;
            for (char16_t c : tlen)
                ms = (c >= u'0' && c <= u'9') ? ms * 10 + (c - u'0') : ms;
            PlayTime = ms / 1000;
        }
        if (MPEGInfo.FrameCount > 0) {
            // The encoder's delay and padding are silence around the real audio. With 1000 frames
            // of 1152 samples, a delay of 576 and padding of 1000, 1150424 samples stay, about
            // 26.09 seconds at 44100 Hz. The clamp below keeps damaged values from giving a
            // negative count.
            const int64_t samples = int64_t{MPEGInfo.FrameCount} * h.SamplesPerFrame -
                                    MPEGInfo.EncoderDelay - MPEGInfo.EncoderPadding;
            SampleCount = std::max<int64_t>(0, samples);
            if (PlayTime == 0) PlayTime = double(SampleCount) / h.SampleRate;
        } else if (PlayTime == 0 && h.BitRate > 0) {
            // Without a frame count the length is estimated from the bytes, less the tags at the
            // end. The bit rate is in kbit/s, so 4000000 bytes at 128 give 250 seconds.
            const int64_t audio =
                FileSize - MPEGInfo.Position - MeasureID3v1AndLyricsSize(s) - APEv2TagSize;
            PlayTime = double(std::max<int64_t>(0, audio)) / h.BitRate * 8 / 1000;
        }
        const int64_t audio = FileSize - MPEGInfo.Position - APEv2TagSize;
        // A VBR file gets its average: bytes * 8 / 1000 / seconds is bytes / (seconds * 125), so
        // 5000000 bytes in 200 seconds give 200 kbit/s. Adding 0.5 before the floor rounds to the
        // nearest.
        BitRate = MPEGInfo.VBR && PlayTime > 0
                      ? static_cast<uint32_t>(std::floor(double(audio) / (PlayTime * 125) + 0.5))
                      : h.BitRate;
        return;
    }

    // This pass just collects the stored fields, and the second switch derives the facts from
    // them. They are kept apart because the chunks can come in any order, such as "data" before
    // "fmt ".
    for (const Chunk& c : layout->chunks) {
        switch (layout->kind) {
        case ChunkFileKind::Wave:
        case ChunkFileKind::RF64:
            if (is(c.id, "fmt ")) {
                // 40 bytes hold the whole extensible format: 16 of basic fields, 2 for the
                // extension's size and 22 of extension. A plain 16-byte chunk runs out at the
                // size, which reads as 0 and skips the extension.
                const std::vector<uint8_t> d = chunkData(s, c, 40);
                ByteReader r(d);
                WAVInfo.FormatTag = r.u16le().value_or(0);
                WAVInfo.Channels = r.u16le().value_or(0);
                WAVInfo.SamplesPerSec = r.u32le().value_or(0);
                WAVInfo.AvgBytesPerSec = r.u32le().value_or(0);
                WAVInfo.BlockAlign = r.u16le().value_or(0);
                WAVInfo.BitsPerSample = r.u16le().value_or(0);
                if (r.u16le().value_or(0) >= 22) { // WAVE_FORMAT_EXTENSIBLE's extension
                    WAVInfo.ValidBitsPerSample = r.u16le().value_or(0);
                    WAVInfo.ChannelMask = r.u32le().value_or(0);
                    if (const auto guid = r.bytes(16))
                        std::memcpy(WAVInfo.SubFormat.data(), guid->data(), 16);
                }
            } else if (is(c.id, "data")) {
                WAVInfo.DataSize = static_cast<uint64_t>(c.size);
            }
            break;
        case ChunkFileKind::Aiff:
            if (is(c.id, "COMM")) {
                const std::vector<uint8_t> d = chunkData(s, c, 64);
                ByteReader r(d);
                AIFFInfo.Channels = r.u16be().value_or(0);
                AIFFInfo.SampleFrames = r.u32be().value_or(0);
                AIFFInfo.SampleSize = r.u16be().value_or(0);
                if (const auto rate = r.bytes(10)) AIFFInfo.SampleRate = extended80(*rate);
                // Plain AIFF ends after the 18 bytes read so far; AIFC adds a four-character
                // compression type, so Compression stays untouched for AIFF.
                if (const auto compression = r.bytes(4))
                    AIFFInfo.Compression.assign(compression->begin(), compression->end());
            }
            break;
        case ChunkFileKind::Dff:
            if (is(c.id, "FVER")) {
                const std::vector<uint8_t> d = chunkData(s, c, 4);
                DFFInfo.FormatVersion = ByteReader(d).u32be().value_or(0);
            } else if (is(c.id, "PROP")) {
                const std::vector<uint8_t> d = chunkData(s, c, 4096);
                ByteReader r(d);
                // This break leaves the switch, not the loop over the chunks, so the chunks after
                // a PROP that is too short are still read.
                if (!r.skip(4)) break; // "SND "
                // An id and a 64-bit size take 12 bytes, which is why both optionals can be
                // dereferenced without a test.
                while (r.remaining() >= 12) {
                    const auto id = *r.fourcc();
                    const uint64_t size = *r.u64be();
                    if (size > r.remaining()) break;
                    // Each property gets a reader of its own, so a short one can't read into the
                    // next. The outer reader has then already moved past it, and an odd size is
                    // followed by a padding byte.
                    ByteReader sub(*r.bytes(static_cast<size_t>(size)));
                    if (size & 1) r.skip(1);
                    if (is(id, "FS  ")) DFFInfo.SampleRate = sub.u32be().value_or(0);
                    if (is(id, "CHNL")) DFFInfo.ChannelNumber = sub.u16be().value_or(0);
                    if (is(id, "CMPR")) {
                        // The four-character type is read to get past it; the name behind it is a
                        // length byte and that many characters.
                        const auto type = sub.fourcc();
                        const auto count = sub.u8();
                        if (count)
                            if (const auto name = sub.bytes(*count))
                                DFFInfo.CompressionName.assign(name->begin(), name->end());
                        (void)type;
                    }
                }
            } else if (is(c.id, "DSD ")) {
                DFFInfo.SoundDataLength = static_cast<uint64_t>(c.size);
            } else if (is(c.id, "DST ")) {
                DFFInfo.SoundDataLength = static_cast<uint64_t>(c.size);
                const std::vector<uint8_t> d = chunkData(s, c, 32);
                ByteReader r(d);
                if (r.fourcc() && r.u64be()) { // "FRTE" and its size
                    DFFInfo.DSTFrameCount = r.u32be().value_or(0);
                    DFFInfo.DSTFrameRate = r.u16be().value_or(0);
                }
            }
            break;
        default:
            break;
        }
    }

    switch (layout->kind) {
    case ChunkFileKind::Wave:
    case ChunkFileKind::RF64:
        // One sample here covers all channels: 176400 bytes in blocks of 4 are 44100 samples, 1
        // second at 44100 Hz. The whole-number division drops an incomplete last block.
        if (WAVInfo.BlockAlign > 0) SampleCount = int64_t(WAVInfo.DataSize / WAVInfo.BlockAlign);
        if (WAVInfo.SamplesPerSec > 0) PlayTime = double(SampleCount) / WAVInfo.SamplesPerSec;
        BitRate = static_cast<uint32_t>(std::lround(WAVInfo.AvgBytesPerSec * 8.0 / 1000));
        break;
    case ChunkFileKind::Aiff:
        SampleCount = AIFFInfo.SampleFrames;
        if (AIFFInfo.SampleRate > 0) PlayTime = double(SampleCount) / AIFFInfo.SampleRate;
        BitRate = static_cast<uint32_t>(
            std::lround(AIFFInfo.SampleRate * AIFFInfo.Channels * AIFFInfo.SampleSize / 1000));
        break;
    case ChunkFileKind::Dsf: {
        uint8_t fmt[52 + 12] = {};
        // DSF has its "fmt " chunk at the fixed offset 28, so the layout's chunk list isn't
        // needed. The first 12 bytes are the id and a 64-bit size, and the fields follow. On
        // failure the facts stay as they were.
        if (!s.SeekTo(28) || !s.ReadExact(fmt, sizeof fmt) || std::memcmp(fmt, "fmt ", 4) != 0)
            break;
        ByteReader r(std::span<const uint8_t>(fmt + 12, 52));
        DSFInfo.FormatVersion = r.u32le().value_or(0);
        DSFInfo.FormatID = r.u32le().value_or(0);
        DSFInfo.ChannelType = r.u32le().value_or(0);
        DSFInfo.ChannelNumber = r.u32le().value_or(0);
        DSFInfo.SamplingFrequency = r.u32le().value_or(0);
        DSFInfo.BitsPerSample = r.u32le().value_or(0);
        DSFInfo.SampleCount = r.u64le().value_or(0);
        DSFInfo.BlockSizePerChannel = r.u32le().value_or(0);
        if (DSFInfo.SamplingFrequency > 0)
            DSFInfo.PlayTime = double(DSFInfo.SampleCount) / DSFInfo.SamplingFrequency;
        SampleCount = int64_t(DSFInfo.SampleCount);
        PlayTime = DSFInfo.PlayTime;
        // The first factor is widened so that the product isn't cut to 32 bits. 2822400 Hz with 2
        // channels of 1 bit gives 5644, the fraction being dropped.
        BitRate = static_cast<uint32_t>(uint64_t{DSFInfo.SamplingFrequency} *
                                        DSFInfo.ChannelNumber * DSFInfo.BitsPerSample / 1000);
        break;
    }
    case ChunkFileKind::Dff: {
        DFFInfo.BitRate =
            static_cast<uint32_t>(uint64_t{DFFInfo.SampleRate} * DFFInfo.ChannelNumber / 1000);
        if (DFFInfo.DSTFrameRate > 0) { // compressed: the frames tell the length
            DFFInfo.PlayTime = double(DFFInfo.DSTFrameCount) / DFFInfo.DSTFrameRate;
            DFFInfo.SampleCount = static_cast<uint64_t>(DFFInfo.PlayTime * DFFInfo.SampleRate);
            // The ratio is the size of the plain DSD audio over the size stored: 100 seconds of
            // stereo at 2822400 Hz are 70560000 bytes, so 28224000 stored bytes give 2.5.
            if (DFFInfo.SoundDataLength > 0)
                DFFInfo.Ratio = DFFInfo.PlayTime * DFFInfo.SampleRate * DFFInfo.ChannelNumber / 8 /
                                double(DFFInfo.SoundDataLength);
        } else if (DFFInfo.ChannelNumber > 0) {
            // DSD has 1 bit per sample and channel, so 705600 bytes of stereo are 2822400 samples
            // for each channel, 1 second at 2822400 Hz.
            DFFInfo.SampleCount = DFFInfo.SoundDataLength * 8 / DFFInfo.ChannelNumber;
            if (DFFInfo.SampleRate > 0)
                DFFInfo.PlayTime = double(DFFInfo.SampleCount) / DFFInfo.SampleRate;
            DFFInfo.Ratio = DFFInfo.SoundDataLength > 0 ? 1 : 0;
        }
        SampleCount = int64_t(DFFInfo.SampleCount);
        PlayTime = DFFInfo.PlayTime;
        BitRate = DFFInfo.BitRate;
        break;
    }
    default:
        break;
    }
}

} // namespace tags
