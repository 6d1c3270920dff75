#include "streaminfo/wavpack_info.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tags {

namespace {

// --- version 4 block header

constexpr size_t kBlockHeaderSize = 32;
// How far past the first block header the encoder's mode is looked for:
// the metadata of the first block comes first, well within this.
constexpr size_t kModeScanLength = 4096;

constexpr uint32_t kBytesStoredMask = 0x3; // bytes per sample - 1
constexpr uint32_t kMonoFlag = 0x4;
constexpr uint32_t kHybridFlag = 0x8;
constexpr int kRateShift = 23;
constexpr uint32_t kRateIndexMask = 0x1F;

// The rates of the header's rate index; a higher index (15 marks a rate
// not in the table) is taken as CD audio.
constexpr uint32_t kSampleRates[] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000, 192000};
constexpr uint32_t kDefaultRate = 44100;

// The first block's metadata sub-blocks: an id byte and a length in 16-bit
// words (three bytes of it when the id has its large bit set).
constexpr uint8_t kIdLarge = 0x80;
constexpr uint8_t kIdOddSize = 0x40; // the last byte of the data is padding
constexpr uint8_t kIdUniqueMask = 0x3F;
constexpr uint8_t kIdChannelInfo = 0x0D;

// The configuration sub-block (id 0x25 with its odd-size bit, two words):
// its first byte holds the mode flags the encoder ran with.
constexpr uint8_t kConfigId = 0x65, kConfigWords = 0x02;

// --- version 3 stream header inside a RIFF "data" chunk

constexpr size_t kV3HeaderSize = 36;
constexpr size_t kFormatChunkMinimum = 16;
constexpr uint16_t kV3Mono = 0x1;
constexpr uint16_t kV3ModeFlags = 0x12; // either marks a chosen speed
constexpr uint16_t kV3High = 0x10;
constexpr uint16_t kV3CorrectionFile = 0x80; // hybrid with a correction file: lossless
constexpr uint16_t kV3Hybrid = 0x400;
constexpr uint16_t kV3ExtraHigh = 0x8000;

bool isId(std::span<const uint8_t> bytes, const char* four) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), four, 4) == 0;
}

// A stream's size, or 0 when it has none (a pipe).
int64_t sizeOf(TStream& s) {
    return std::max<int64_t>(s.GetSize(), 0);
}

// The channel count of the channel-information sub-block: one byte of count
// followed by the channel mask, or, in the six- and seven-byte form of files
// with more than 255 channels, twelve bits of count - 1.
std::optional<uint32_t> channelCount(std::span<const uint8_t> info) {
    if (info.empty() || info.size() > 7) return std::nullopt;
    if (info.size() >= 6) return (info[0] | uint32_t(info[2] & 0x0F) << 8) + 1;
    if (info[0] == 0) return std::nullopt;
    return info[0];
}

// Walks the sub-blocks of the first block; the channel count when the
// block names one (mono and stereo files usually don't).
std::optional<uint32_t> channelsOfMetadata(std::span<const uint8_t> metadata) {
    ByteReader r(metadata);
    while (const auto id = r.u8()) {
        uint32_t words = 0;
        if (*id & kIdLarge) {
            const auto length = r.bytes(3); // little-endian
            if (!length) return std::nullopt;
            words = (*length)[0] | uint32_t((*length)[1]) << 8 | uint32_t((*length)[2]) << 16;
        } else if (const auto length = r.u8()) {
            words = *length;
        } else {
            return std::nullopt;
        }
        const auto data = r.bytes(size_t{words} * 2);
        if (!data) return std::nullopt;
        if ((*id & kIdUniqueMask) != kIdChannelInfo) continue;
        const size_t length =
            (*id & kIdOddSize) && !data->empty() ? data->size() - 1 : data->size();
        return channelCount(data->first(length));
    }
    return std::nullopt;
}

// The suffix of the encoder text for the configuration's mode byte.
const char16_t* modeSuffix(uint8_t mode) {
    switch (mode) {
    case 8:
        return u" (high)";
    case 0:
        return u" (normal)";
    case 2:
        return u" (fast)";
    case 6:
        return u" (very fast)";
    default:
        return u"";
    }
}

std::u16string version3Encoder(uint16_t bits, uint16_t flags) {
    if (bits == 0) {
        if (!(flags & kV3High)) return u"lossless (fast mode)";
        return (flags & kV3ExtraHigh) ? u"lossless (high mode)" : u"lossless";
    }
    if (flags & kV3Hybrid) {
        std::u16string text = u"hybrid";
        text += (flags & kV3CorrectionFile) ? u" lossless" : u" lossy";
        if (flags & kV3ExtraHigh) text += u" (high)";
        return text;
    }
    std::u16string text = u16(std::to_string(unsigned{bits} + 3).c_str()) + u"-bit lossy";
    if (flags & kV3ModeFlags) text += (flags & kV3High) ? u" high" : u" fast";
    return text;
}

// kbit/s of `audioBytes` over `seconds`; 0 for no audio or no time.
double kbitsPerSecond(int64_t audioBytes, double seconds) {
    return audioBytes > 0 && seconds > 0 ? double(audioBytes) * 8 / seconds / 1000 : 0;
}

} // namespace

bool TWAVPackfile::LoadFromStream(TStream& Stream, uint32_t tagSize) {
    *this = TWAVPackfile{};
    FileSize = sizeOf(Stream);
    TagSize = tagSize;
    char magic[4] = {};
    bool valid = false;
    if (Stream.SeekTo(0) && Stream.ReadExact(magic, sizeof magic)) {
        if (std::memcmp(magic, "wvpk", 4) == 0)
            valid = readVersion4(Stream);
        else if (std::memcmp(magic, "RIFF", 4) == 0)
            valid = readVersion3(Stream);
    }
    // Half a header is no header: nothing of it is kept.
    if (!valid) *this = TWAVPackfile{};
    Valid = valid;
    return valid;
}

bool TWAVPackfile::LoadFromFile(const std::u16string& FileName, uint32_t tagSize) {
    const auto file = TFileStream::Open(text::pathFromUtf16(FileName), TFileStream::Mode::Read);
    if (!file) {
        *this = TWAVPackfile{};
        return false;
    }
    return LoadFromStream(*file, tagSize);
}

bool TWAVPackfile::readVersion4(TStream& s) {
    if (!s.SeekTo(0)) return false;
    // The header, the stretch the mode is looked for in, and the byte after
    // a pair found at its very end.
    const std::vector<uint8_t> head = s.ReadBytes(kBlockHeaderSize + kModeScanLength + 1);
    if (head.size() < kBlockHeaderSize) return false;
    ByteReader r(head);
    r.skip(4); // "wvpk"
    const uint32_t blockSize = *r.u32le();
    const uint16_t version = *r.u16le();
    // The upper bytes of the 40-bit sample counts of WavPack 5 are left
    // out: the counts are their lower 32 bits.
    r.skip(2);
    const uint32_t totalSamples = *r.u32le();
    r.skip(4); // block index
    const uint32_t blockSamples = *r.u32le();
    const uint32_t flags = *r.u32le();

    Version = version >> 8;
    Samples = totalSamples;
    BSamples = blockSamples;
    Channels = (flags & kMonoFlag) ? 1 : 2;
    Bits = 8 * (1 + (flags & kBytesStoredMask));
    const uint32_t rateIndex = flags >> kRateShift & kRateIndexMask;
    SampleRate = rateIndex < std::size(kSampleRates) ? kSampleRates[rateIndex] : kDefaultRate;
    Encoder = (flags & kHybridFlag) ? u"hybrid lossy" : u"lossless";

    // The header only tells mono from stereo; a file of more channels names
    // its count in the first block's channel information.
    const std::span<const uint8_t> afterHeader = std::span(head).subspan(kBlockHeaderSize);
    const uint64_t blockEnd = uint64_t{blockSize} + 8; // the size leaves out "wvpk" and itself
    const size_t metadataLength = static_cast<size_t>(std::min<uint64_t>(
        afterHeader.size(), blockEnd > kBlockHeaderSize ? blockEnd - kBlockHeaderSize : 0));
    if (const auto count = channelsOfMetadata(afterHeader.first(metadataLength))) Channels = *count;

    Duration = double(Samples) / SampleRate;
    Bitrate = kbitsPerSecond(FileSize - TagSize, Duration);

    // The first configuration sub-block tells the mode; the search stops
    // there whatever the mode is.
    const size_t scanEnd = std::min(afterHeader.size(), kModeScanLength);
    for (size_t i = 0; i + 1 < scanEnd; ++i) {
        if (afterHeader[i] != kConfigId || afterHeader[i + 1] != kConfigWords) continue;
        if (i + 2 < afterHeader.size()) Encoder += modeSuffix(afterHeader[i + 2]);
        break;
    }
    return true;
}

bool TWAVPackfile::readVersion3(TStream& s) {
    uint8_t riff[12];
    if (!s.SeekTo(0) || !s.ReadExact(riff, sizeof riff) ||
        !isId(std::span(riff).subspan(8), "WAVE"))
        return false;
    int64_t at = sizeof riff;
    bool haveFormat = false;
    // Only a format chunk and then a data chunk are walked: anything else
    // ends the search, so this reads at most two chunks.
    while (true) {
        uint8_t header[8];
        if (!s.SeekTo(at) || !s.ReadExact(header, sizeof header)) return false;
        ByteReader h(header);
        const auto id = *h.fourcc();
        const uint32_t size = *h.u32le();
        if (size == 0) return false;
        const int64_t data = at + 8;
        if (!haveFormat && std::memcmp(id.data(), "fmt ", 4) == 0) {
            if (size < kFormatChunkMinimum) return false;
            uint8_t format[kFormatChunkMinimum];
            if (!s.ReadExact(format, sizeof format)) return false;
            ByteReader f(format);
            FormatTag = *f.u16le();
            Channels = *f.u16le();
            SampleRate = *f.u32le();
            Bitrate = *f.u32le() / 125.0; // average bytes per second to kbit/s
            f.skip(2);                    // block align
            Bits = *f.u16le();
            haveFormat = true;
            at = data + size + (size & 1); // chunks keep an even alignment
            continue;
        }
        if (!haveFormat || std::memcmp(id.data(), "data", 4) != 0) return false;

        uint8_t stream[kV3HeaderSize];
        if (!s.ReadExact(stream, sizeof stream) || !isId(stream, "wvpk")) return false;
        ByteReader r(stream);
        r.skip(4); // "wvpk"
        const uint32_t headerSize = *r.u32le();
        Version = *r.u16le();
        const uint16_t bits = *r.u16le();
        const uint16_t flags = *r.u16le();
        r.skip(2); // shift
        Samples = *r.u32le();
        Channels = (flags & kV3Mono) ? 1 : 2;
        Encoder = version3Encoder(bits, flags);
        // The format chunk's rate is a signed number: none, or a negative
        // one, is taken as CD audio.
        if (SampleRate == 0 || SampleRate > INT32_MAX) SampleRate = kDefaultRate;
        Duration = double(Samples) / SampleRate;
        if (Duration > 0) Bitrate = kbitsPerSecond(FileSize - TagSize - headerSize, Duration);
        return true;
    }
}

std::u16string TWAVPackfile::ChannelMode() const {
    if (Channels == 1) return u"Mono";
    if (Channels == 2) return u"Stereo";
    return u"Surround";
}

double TWAVPackfile::Ratio() const {
    if (!Valid) return 0;
    // The 44 bytes of a plain WAV file's header keep the divisor above 0.
    return double(FileSize) / (double(Channels) * Bits / 8 * double(Samples) + 44) * 100;
}

TStreamFacts TWAVPackfile::Facts() const {
    TStreamFacts f;
    f.Channels = TFact<uint32_t>::Final(Channels);
    f.SamplesPerSec = {SampleRate};
    f.BitsPerSample = {Bits};
    // Whole kbit/s, halves to even; a rate no 32-bit answer holds gives none.
    f.BitRate = {
        Bitrate > 0 && Bitrate < 4294967295.5 ? static_cast<uint32_t>(std::nearbyint(Bitrate)) : 0};
    f.SampleCount = TFact<int64_t>::Final(Samples);
    f.PlayTime = Duration;
    f.PlayTimeRank = TPlayTimeRank::StreamHeader;
    return f;
}

} // namespace tags
