#include "streaminfo/musepack_info.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace tags {

namespace {

// Both stream kinds code the rate in two or three bits; a version 8 code
// past the table leaves the rate 0 (and so no play time).
constexpr uint32_t kSampleRates[] = {44100, 48000, 37800, 32000};

// --- version 8: "MPCK" and a stream header packet ("SH")

constexpr char kVersion8Start[] = "MPCKSH";
constexpr size_t kVersion8StartLength = 6;
// Enough for the magic, the packet's key, size and checksum, the version
// and three numbers of the longest form.
constexpr size_t kVersion8HeaderWindow = 64;
// The numbers of a version 8 header: seven bits a byte, most significant
// first, the top bit set on every byte but the last. Nine bytes give 63
// bits, more than any count of samples in a real file.
constexpr int kMaxNumberBytes = 9;
constexpr int kRateShift = 5; // top three bits of the rate byte
constexpr int kChannelShift = 4;

// --- versions 4 to 7.1: a 32-byte header of little-endian words

constexpr size_t kOlderHeaderSize = 32;
constexpr uint32_t kVersion7Word = 0x072B504D;  // "MP+" and 7
constexpr uint32_t kVersion71Word = 0x172B504D; // "MP+" and 0x17
constexpr uint32_t kSamplesPerFrame = 1152;
constexpr int kStoredBitRateShift = 23;   // versions 4 and 5 keep it in word 0
constexpr uint8_t kJointStereo7 = 0x40;   // byte 11, versions 7 and 7.1
constexpr uint8_t kJointStereoOld = 0x7F; // byte 2, versions 4 to 6

// Profile by the high nibble of byte 10 (versions 7 and 7.1).
constexpr uint8_t kProfileOfNibble[16] = {0, 12, 0, 0, 0, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr const char16_t* kProfileNames[] = {
    u"Unknown",     u"Thumb",     u"Radio",       u"Standard",     u"Xtreme",
    u"Insane",      u"BrainDead", u"--quality 9", u"--quality 10", u"--quality 0",
    u"--quality 1", u"Telephone", u"Experimental"};

constexpr const char16_t* kChannelModeNames[] = {u"Unknown", u"Stereo", u"Joint Stereo"};

// A stream's size, or 0 when it has none (a pipe).
int64_t sizeOf(TStream& s) {
    return std::max<int64_t>(s.GetSize(), 0);
}

std::optional<uint64_t> variableNumber(ByteReader& r) {
    uint64_t v = 0;
    for (int i = 0; i < kMaxNumberBytes; ++i) {
        const auto b = r.u8();
        if (!b) return std::nullopt;
        v = v << 7 | (*b & 0x7F);
        if (!(*b & 0x80)) return v;
    }
    return std::nullopt;
}

// The encoder's version from byte 27: 0 names none; a multiple of ten is a
// release, another even number a beta and an odd one an alpha.
std::u16string encoderText(uint8_t e) {
    if (e == 0) return {};
    char text[32];
    if (e % 10 == 0)
        std::snprintf(text, sizeof text, "%u.%u Release", e / 100u, e / 10u % 10);
    else if (e % 2 == 0)
        std::snprintf(text, sizeof text, "%u.%.2u Beta", e / 100u, e % 100u);
    else
        std::snprintf(text, sizeof text, "%u.%.2u --Alpha--", e / 100u, e % 100u);
    return u16(text);
}

// Whole kbit/s, halves to even; nothing below 0 or past what 32 bits hold.
uint32_t wholeKbits(double kbits) {
    return kbits > 0 && kbits < 4294967295.5 ? static_cast<uint32_t>(std::nearbyint(kbits)) : 0;
}

} // namespace

bool TMPEGplus::LoadFromStream(TStream& Stream, uint32_t id3v2Size, uint32_t restTagsTotalSize) {
    *this = TMPEGplus{};
    TagsSize = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{id3v2Size} + restTagsTotalSize, UINT32_MAX));
    FileSize = sizeOf(Stream);
    char start[kVersion8StartLength] = {};
    bool valid = false;
    if (Stream.SeekTo(id3v2Size) && Stream.ReadExact(start, sizeof start))
        valid = std::memcmp(start, kVersion8Start, kVersion8StartLength) == 0
                    ? readVersion8(Stream, id3v2Size)
                    : readOlder(Stream, id3v2Size);
    // Half a header is no header: nothing of it is kept.
    if (!valid) *this = TMPEGplus{};
    Valid = valid;
    return valid;
}

bool TMPEGplus::LoadFromFile(const std::u16string& FileName, uint32_t id3v2Size,
                             uint32_t restTagsTotalSize) {
    const auto file = TFileStream::Open(text::pathFromUtf16(FileName), TFileStream::Mode::Read);
    if (!file) {
        *this = TMPEGplus{};
        return false;
    }
    return LoadFromStream(*file, id3v2Size, restTagsTotalSize);
}

bool TMPEGplus::readVersion8(TStream& s, int64_t at) {
    if (!s.SeekTo(at)) return false;
    const std::vector<uint8_t> window = s.ReadBytes(kVersion8HeaderWindow);
    ByteReader r(window);
    if (!r.skip(kVersion8StartLength) || !variableNumber(r) || !r.skip(4)) // size, checksum
        return false;
    const auto version = r.u8();
    const auto samples = variableNumber(r);
    if (!version || !samples || !variableNumber(r)) return false; // samples of silence first
    const auto rateByte = r.u8();
    const auto channelByte = r.u8();
    if (!rateByte || !channelByte) return false;

    Version8 = true;
    StreamVersion = *version;
    SampleCount = static_cast<int64_t>(*samples);
    const unsigned rateCode = *rateByte >> kRateShift;
    SampleRate = rateCode < std::size(kSampleRates) ? kSampleRates[rateCode] : 0;
    ChannelCount = static_cast<uint8_t>((*channelByte >> kChannelShift) + 1);
    return true;
}

bool TMPEGplus::readOlder(TStream& s, int64_t at) {
    uint8_t header[kOlderHeaderSize];
    if (!s.SeekTo(at) || !s.ReadExact(header, sizeof header) || FileSize <= 0) return false;
    ByteReader r(header);
    const uint32_t word0 = *r.u32le();
    const uint32_t word1 = *r.u32le();
    if (word0 == kVersion7Word) {
        StreamVersion = 7;
    } else if (word0 == kVersion71Word) {
        StreamVersion = kStreamVersion71;
    } else {
        switch (header[1] >> 1 & 0x0F) {
        case 3:
            StreamVersion = 4;
            break;
        case 7:
            StreamVersion = 5;
            break;
        case 11:
            StreamVersion = 6;
            break;
        default:
            return false;
        }
    }
    const bool version7 = StreamVersion == 7 || StreamVersion == kStreamVersion71;

    SampleRate = kSampleRates[header[10] & 0x03];
    const bool joint = version7 ? (header[11] & kJointStereo7) : (header[2] & kJointStereoOld);
    ChannelModeID = joint ? kChannelModeJointStereo : kChannelModeStereo;
    FrameCount = StreamVersion == 4 ? word1 >> 16 : word1;
    if (StreamVersion == 4 || StreamVersion == 5)
        FBitRate = static_cast<uint16_t>(word0 >> kStoredBitRateShift);
    if (version7) {
        ProfileID = kProfileOfNibble[header[10] >> 4];
        Encoder = encoderText(header[27]);
    }
    // Versions 4 to 6 name neither, and so are never taken for Musepack.
    return ProfileID != 0 || !Encoder.empty();
}

std::u16string TMPEGplus::ChannelMode() const {
    return ChannelModeID < std::size(kChannelModeNames) ? kChannelModeNames[ChannelModeID]
                                                        : u"Unknown";
}

std::u16string TMPEGplus::Profile() const {
    if (Version8) return {};
    return ProfileID < std::size(kProfileNames) ? kProfileNames[ProfileID] : kProfileNames[0];
}

std::u16string TMPEGplus::StreamStreamVersionString() const {
    switch (StreamVersion) {
    case 4:
        return u"4.0";
    case 5:
        return u"5.0";
    case 6:
        return u"6.0";
    case 7:
        return u"7.0";
    case kStreamVersion71:
        return u"7.1";
    default:
        return u16(std::to_string(unsigned{StreamVersion}).c_str());
    }
}

double TMPEGplus::Duration() const {
    if (SampleRate == 0) return 0;
    if (Version8) return double(SampleCount) / SampleRate;
    return double(FrameCount) * kSamplesPerFrame / SampleRate;
}

uint32_t TMPEGplus::BitRate() const {
    const double audioBytes = double(FileSize - int64_t{TagsSize});
    if (Version8) {
        const double seconds = Duration();
        // The half added before rounding is the stream format's own habit:
        // it errs upwards.
        return seconds > 0 ? wholeKbits(audioBytes / (seconds * 125) + 0.5) : 0;
    }
    if (FBitRate != 0) return FBitRate;
    if (FrameCount == 0) return 0;
    return wholeKbits(SampleRate / 1000.0 * audioBytes * 8 / FrameCount / kSamplesPerFrame);
}

bool TMPEGplus::Corrupted() const {
    if (!Valid || Version8) return false;
    const uint32_t kbits = BitRate();
    return kbits <= 2 || kbits > 480;
}

double TMPEGplus::Ratio() const {
    if (ChannelModeID != kChannelModeStereo && ChannelModeID != kChannelModeJointStereo) return 0;
    // Against 16-bit stereo WAV with its 44-byte header, which keeps the
    // divisor above 0.
    return double(FileSize) / (double(FrameCount) * kSamplesPerFrame * 4 + 44) * 100;
}

TStreamFacts TMPEGplus::Facts() const {
    TStreamFacts f;
    f.Channels = TFact<uint32_t>::Final(ChannelCount != 0 ? ChannelCount : 2);
    f.SamplesPerSec = {SampleRate};
    f.BitsPerSample = TFact<uint32_t>::Final(0); // a lossy stream has no resolution
    f.BitRate = {BitRate()};
    f.SampleCount = TFact<int64_t>::Final(SampleCount);
    f.PlayTime = Duration();
    f.PlayTimeRank = TPlayTimeRank::StreamHeader;
    return f;
}

} // namespace tags
