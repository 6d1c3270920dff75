// The WavPack and Musepack stream information: real files made by wavpack
// and mpcenc against what ffprobe and mpcdec see in them, headers laid out
// by hand for what the tools don't write (version 3 WavPack, Musepack SV7,
// odd rates and broken streams), the content probe, and the source
// attributes the information answers first in.
#include "attributes/source_audio_attributes.hpp"
#include "container/tags.hpp"
#include "streaminfo/musepack_info.hpp"
#include "streaminfo/wavpack_info.hpp"
#include "streams/byte_io.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace tags;
using namespace tag_testing;

namespace {

// ffprobe's view of the first audio stream, key by key.
std::map<std::string, std::string> ffprobeStream(const std::string& path) {
    // The nw=1 option drops the section wrappers, so the output is plain key=value lines. A line
    // without an equals sign is skipped, which leaves an empty map when the probe prints nothing.
    std::istringstream out(capture("ffprobe -v error -select_streams a:0 -show_entries "
                                   "stream=sample_rate,channels,bits_per_raw_sample,duration_ts,"
                                   "duration -of default=nw=1 " +
                                   quote(path)));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(out, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// A key that is absent reads as -1, so the comparison in the calling test fails with a readable
// number. A field that is present but not numeric makes std::stoll throw instead.
int64_t number(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? -1 : std::stoll(it->second);
}

// The samples mpcdec decodes (ffmpeg's Musepack decoder doesn't trim the
// last frame, so it can't tell).
int64_t mpcdecSampleCount(const std::string& path) {
    TempDir dir;
    const std::string wav = dir.file("decoded.wav");
    // The semicolon lets soxi run whatever mpcdec returned. If there is no readable WAV, the echo
    // supplies -1, which no real sample count equals, so the test fails rather than std::stoll
    // choking on empty text.
    return std::stoll(capture("mpcdec " + quote(path) + " " + quote(wav) +
                              " >/dev/null 2>&1; soxi -s " + quote(wav) +
                              " 2>/dev/null || echo -1"));
}

// A synthetic tone as WAV in $OUT.wav, then the encoder's command on it.
std::string toneCommand(const char* soxFormat, const char* encode) {
    // The -R option keeps sox's random numbers, and so its dither, the same on each run. $OUT
    // stays unexpanded here for the shell to fill in, and && keeps the encoder from running on a
    // source that sox failed to write.
    return std::string("sox -R -n ") + soxFormat + " \"$OUT.wav\" synth 0.7 sine 440 vol 0.5 && " +
           encode;
}

// `bytes` padded with zeros to `size`.
std::vector<uint8_t> paddedTo(std::vector<uint8_t> bytes, size_t size) {
    // This only ever grows the data: bytes already longer than `size` come back whole, never cut.
    if (bytes.size() < size) bytes.resize(size, 0);
    return bytes;
}

// A version 4 block header; `metadata` belongs to the block, `after`
// follows it.
std::vector<uint8_t> wavPack4(uint32_t flags, uint32_t totalSamples,
                              const std::vector<uint8_t>& metadata = {},
                              const std::vector<uint8_t>& after = {}) {
    ByteWriter w;
    // The block size leaves out the first eight bytes, the name and the size field itself, so a
    // bare 32-byte header says 24 and six bytes of metadata make it 30. The length of `after` is
    // deliberately not counted, which puts those bytes outside the block.
    w.fourcc("wvpk").u32le(static_cast<uint32_t>(24 + metadata.size())).u16le(0x410);
    // The same number goes into the file's total and into the block's own sample count, so the
    // tests can expect Samples and BSamples to be equal.
    w.u8(0).u8(0).u32le(totalSamples).u32le(0).u32le(totalSamples).u32le(flags).u32le(0);
    w.bytes(metadata).bytes(after);
    return w.take();
}

// These flags are combined with the low two bits, which hold the bytes per sample less one: 0 is 8
// bits, 0x1 is 16, 0x2 is 24 and 0x3 is 32.
constexpr uint32_t kMono = 0x4, kHybrid = 0x8;
// The index sits from bit 23 upwards: 9 stands for 44100, 10 for 48000 and 13 for 96000. An index
// of 31 needs five bits and so also sets bit 27.
constexpr uint32_t rateIndex(uint32_t i) {
    return i << 23;
}

// A RIFF WAVE file holding a version 3 stream: the format chunk, then the
// data chunk with the 36-byte stream header.
struct V3Layout {
    // The defaults describe one second of 16-bit stereo, with 44100 * 2 * 2 = 176400 bytes a
    // second. Nothing is recalculated when a test changes one field, so `avgBytes` keeps its value
    // under another rate.
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t avgBytes = 176400;
    uint16_t bits = 16;
    // These two go into the WavPack stream header, not the format chunk; `bits` above is the
    // resolution the format chunk states. Zero `streamBits` marks a lossless stream in the cases
    // below.
    uint16_t streamBits = 0, streamFlags = 0;
    uint32_t totalSamples = 44100;
    uint32_t headerSize = 0; // the stream header's size field
};

// The offsets matter to the tests that damage this layout: the format chunk's name is at byte 12
// and its size at 16, the data chunk's name at 36 and its size at 40, and "wvpk" at 44. The whole
// is 80 bytes.
std::vector<uint8_t> wavPack3(const V3Layout& l) {
    ByteWriter w;
    w.fourcc("RIFF").u32le(0).fourcc("WAVE");
    w.fourcc("fmt ").u32le(16).u16le(1).u16le(l.channels).u32le(l.rate).u32le(l.avgBytes);
    // The block alignment is the bytes of one sample across all channels: 2 * 16 / 8 = 4 for the
    // defaults, 6 with 24 bits.
    w.u16le(static_cast<uint16_t>(l.channels * l.bits / 8)).u16le(l.bits);
    w.fourcc("data").u32le(36).fourcc("wvpk").u32le(l.headerSize).u16le(3).u16le(l.streamBits);
    w.u16le(l.streamFlags).u16le(0).u32le(l.totalSamples).zeros(16);
    return w.take();
}

// A Musepack SV7 (or 7.1) header.
std::vector<uint8_t> musepack7(uint8_t versionByte, uint32_t frames, uint8_t byte10, uint8_t byte11,
                               uint8_t encoder) {
    // The result is exactly 32 bytes, with the version at byte 3, the frame count at 4 to 7, the
    // two parameter bytes at 10 and 11 and the encoder at 27.
    ByteWriter w;
    w.text("MP+").u8(versionByte).u32le(frames).zeros(2).u8(byte10).u8(byte11).zeros(15);
    w.u8(encoder).zeros(4);
    return w.take();
}

// A number of a version 8 header: seven bits a byte, most significant
// first, the top bit on every byte but the last.
void writeVariable(ByteWriter& w, uint64_t v) {
    // Starting at one byte makes 0 come out as a single zero byte rather than as nothing.
    int bytes = 1;
    // Count the bytes until no set bits remain above them. The limit of nine bytes carries 63 bits
    // and keeps the shift below the width of the type.
    while (bytes < 9 && v >> 7 * bytes)
        ++bytes;
    // The shift binds tighter than the mask, so each turn takes one group of seven bits. 48000
    // splits into 2, 0x77 and 0, and is written as 0x82 0xF7 0x00.
    for (int i = bytes - 1; i >= 0; --i)
        w.u8(static_cast<uint8_t>((v >> 7 * i & 0x7F) | (i ? 0x80 : 0)));
}

// "MPCK" and a stream header packet, and nothing after it.
std::vector<uint8_t> musepack8(uint64_t samples, uint8_t rateByte, uint8_t channelByte) {
    ByteWriter w;
    // The packet size 0x0E counts the two-letter key, the size byte, four checksum bytes, the
    // version, a three-byte sample count, one byte of silence and the last two bytes: 2 + 1 + 4 +
    // 1 + 3 + 1 + 2 = 14. 48000 samples take those three bytes.
    w.text("MPCKSH").u8(0x0E).zeros(4).u8(8);
    writeVariable(w, samples);
    writeVariable(w, 0); // samples of silence at the start
    w.u8(rateByte).u8(channelByte);
    return w.take();
}

// What a failed load has to leave behind. Callers pass a tag size of 128 into some of those loads,
// so this also proves that the argument isn't kept in TagSize.
void expectEmpty(const TWAVPackfile& w) {
    EXPECT_FALSE(w.Valid);
    EXPECT_EQ(w.FileSize, 0);
    // A sum of numbers that aren't negative is 0 only when each of them is, so one comparison
    // covers the whole group.
    EXPECT_EQ(w.FormatTag + w.Version + w.Channels + w.SampleRate + w.Bits + w.TagSize, 0u);
    EXPECT_EQ(w.Bitrate, 0);
    EXPECT_EQ(w.Duration, 0);
    EXPECT_EQ(w.Samples + w.BSamples, 0);
    EXPECT_EQ(w.Encoder, u"");
    EXPECT_EQ(w.Ratio(), 0);
}

// The calculated answers are checked along with the fields, because with a zero rate and zero
// frames each of them has a division to avoid.
void expectEmpty(const TMPEGplus& m) {
    EXPECT_FALSE(m.Valid);
    EXPECT_EQ(m.FileSize, 0);
    EXPECT_EQ(m.FrameCount + m.SampleRate + m.TagsSize + m.FBitRate, 0u);
    EXPECT_EQ(m.ChannelModeID + m.StreamVersion + m.ProfileID + m.ChannelCount, 0);
    EXPECT_EQ(m.SampleCount, 0);
    EXPECT_EQ(m.Encoder, u"");
    EXPECT_EQ(m.Duration(), 0);
    EXPECT_EQ(m.BitRate(), 0u);
    EXPECT_EQ(m.Ratio(), 0);
    // A valid version 7 header with no frames does count as corrupted, so this tells "not a
    // stream" apart from "a broken stream".
    EXPECT_FALSE(m.Corrupted());
}

// --- WavPack files from the encoder

struct WavPackFile {
    const char* name;
    std::string command;
    // ffprobe isn't asked for these two texts, so the table states them itself; the numbers come
    // from the probe.
    const char16_t* encoder;
    const char16_t* channelMode;
};

// The rows vary resolution, rate, channel count and speed option, so that a value read from the
// wrong bits disagrees with ffprobe in at least some of them. Without -f or -h the speed is
// expected to read as normal.
const WavPackFile kWavPackFiles[] = {
    {"s16_stereo_normal.wv",
     toneCommand("-r 44100 -c 2 -b 16", "wavpack -q \"$OUT.wav\" -o \"$OUT\""),
     u"lossless (normal)", u"Stereo"},
    {"u8_mono_fast.wv", toneCommand("-r 22050 -c 1 -b 8", "wavpack -q -f \"$OUT.wav\" -o \"$OUT\""),
     u"lossless (fast)", u"Mono"},
    {"s24_six_channels_high.wv",
     toneCommand("-r 48000 -c 6 -b 24", "wavpack -q -h \"$OUT.wav\" -o \"$OUT\""),
     u"lossless (high)", u"Surround"},
    {"s32_stereo.wv", toneCommand("-r 88200 -c 2 -b 32", "wavpack -q \"$OUT.wav\" -o \"$OUT\""),
     u"lossless (normal)", u"Stereo"},
    {"f32_stereo.wv",
     toneCommand("-r 96000 -c 2 -e floating-point -b 32", "wavpack -q \"$OUT.wav\" -o \"$OUT\""),
     u"lossless (normal)", u"Stereo"},
    // Hybrid files carry the bit-rate mode in their configuration, which
    // names no speed.
    {"hybrid_s16_stereo.wv",
     toneCommand("-r 44100 -c 2 -b 16", "wavpack -q -b256 \"$OUT.wav\" -o \"$OUT\""),
     u"hybrid lossy", u"Stereo"},
    {"hybrid_s24_mono_high.wv",
     toneCommand("-r 32000 -c 1 -b 24", "wavpack -q -h -b128 \"$OUT.wav\" -o \"$OUT\""),
     u"hybrid lossy", u"Mono"},
};

class WavPackFiles : public ::testing::TestWithParam<WavPackFile> {};

TEST_P(WavPackFiles, AgreeWithFfprobe) {
    const WavPackFile& c = GetParam();
    // The encoded file and what ffprobe says about it are both obtained before the load, so the
    // expected numbers never pass through the code under test.
    const std::string path = fixture(c.name, c.command);
    const auto probe = ffprobeStream(path);
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromFile(u(path), 0));
    EXPECT_TRUE(w.Valid);
    EXPECT_EQ(w.Version, 4u);
    EXPECT_EQ(int64_t{w.SampleRate}, number(probe, "sample_rate"));
    EXPECT_EQ(int64_t{w.Channels}, number(probe, "channels"));
    EXPECT_EQ(int64_t{w.Bits}, number(probe, "bits_per_raw_sample"));
    // For these files ffprobe's time unit is one sample, so its duration in units can be compared
    // directly with the sample count.
    EXPECT_EQ(w.Samples, number(probe, "duration_ts"));
    // ffprobe prints the seconds with six decimals, hence a tolerance rather than equality.
    EXPECT_NEAR(w.Duration, std::stod(probe.at("duration")), 1e-5);
    EXPECT_EQ(w.Encoder, c.encoder);
    EXPECT_EQ(w.ChannelMode(), c.channelMode);
    const double fileBytes = double(readFile(path).size());
    EXPECT_EQ(w.FileSize, static_cast<int64_t>(fileBytes));
    // The load was told of no tags, so the whole file counts as audio. The rate is in kbit/s:
    // bytes * 8 / seconds / 1000.
    EXPECT_NEAR(w.Bitrate, fileBytes * 8 / std::stod(probe.at("duration")) / 1000, 1e-3);
    EXPECT_EQ(AudioContentTypeOfFile(u(path)), actWavPack);
}

INSTANTIATE_TEST_SUITE_P(Encoded, WavPackFiles, ::testing::ValuesIn(kWavPackFiles),
                         NameFromField());

// Ratio() has to work out the size of the source from the stream's own numbers. Here 0.7 seconds
// are 30870 samples of four bytes, and with the 44-byte header that makes 123524 bytes, the size
// of the real file it is held against.
TEST(WavPack, RatioIsTheSizeAgainstThePlainWavSource) {
    const std::string path = fixture(
        "ratio.wv", toneCommand("-r 44100 -c 2 -b 16", "wavpack -q \"$OUT.wav\" -o \"$OUT\""));
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromFile(u(path), 0));
    // sox wrote the source with the 44-byte header of plain PCM.
    EXPECT_NEAR(w.Ratio(),
                100.0 * double(readFile(path).size()) / double(readFile(path + ".wav").size()),
                1e-9);
}

// --- WavPack headers laid out by hand

struct WavPack4Header {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t channels, bits, rate;
    // Most rows expect no speed in this text, since it comes from a configuration in the metadata
    // and a bare header has none.
    const char16_t* encoder;
};

// Rows that set no rate index leave it at 0 and therefore expect 6000. Likewise, flags without the
// low two bits expect 8 bits, and flags without the mono bit expect two channels unless channel
// information says otherwise.
const WavPack4Header kWavPack4Headers[] = {
    {"mono_flag_gives_one_channel", wavPack4(kMono | 0x1 | rateIndex(9), 1000), 1, 16, 44100,
     u"lossless"},
    {"hybrid_24bit_96k", wavPack4(kHybrid | 0x2 | rateIndex(13), 1000), 2, 24, 96000,
     u"hybrid lossy"},
    {"rate_index_0", wavPack4(rateIndex(0), 1000), 2, 8, 6000, u"lossless"},
    {"rate_index_14", wavPack4(0x3 | rateIndex(14), 1000), 2, 32, 192000, u"lossless"},
    {"rate_index_15_is_44100", wavPack4(rateIndex(15), 1000), 2, 8, 44100, u"lossless"},
    {"rate_index_31_is_44100", wavPack4(rateIndex(31), 1000), 2, 8, 44100, u"lossless"},
    {"very_fast_mode", wavPack4(0x1, 1000, {0x65, 0x02, 0x06, 0, 0, 0}), 2, 16, 6000,
     u"lossless (very fast)"},
    // The search ends at the first configuration, whatever its mode says.
    {"first_configuration_decides",
     wavPack4(0x1, 1000, {0x65, 0x02, 0x18, 0, 0, 0, 0x65, 0x02, 0x08, 0, 0, 0}), 2, 16, 6000,
     u"lossless"},
    // A channel count in the channel information (three bytes of data with
    // the odd-size bit), and in the six-byte form of more than 255 channels.
    {"channel_information", wavPack4(0x1, 1000, {0x4D, 0x02, 8, 0xFF, 0x00, 0}), 8, 16, 6000,
     u"lossless"},
    {"wide_channel_information", wavPack4(0x1, 1000, {0x0D, 0x03, 0x2B, 0x95, 0x01, 0, 0, 0}), 300,
     16, 6000, u"lossless"},
    // Channel information in a later block is not the first block's.
    {"channel_information_past_the_block", wavPack4(0x1, 1000, {}, {0x0D, 0x01, 6, 0x3F}), 2, 16,
     6000, u"lossless"},
};

class WavPack4Headers : public ::testing::TestWithParam<WavPack4Header> {};

TEST_P(WavPack4Headers, ReadTheFlags) {
    const WavPack4Header& c = GetParam();
    // The stream ends with the block or shortly after it, so only header values are checked here;
    // bit rates need padded data and have tests of their own.
    TMemoryStream s(c.bytes);
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    EXPECT_EQ(w.Channels, c.channels);
    EXPECT_EQ(w.Bits, c.bits);
    EXPECT_EQ(w.SampleRate, c.rate);
    EXPECT_EQ(w.Encoder, c.encoder);
    EXPECT_EQ(w.Samples, 1000);
    EXPECT_EQ(w.BSamples, 1000);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WavPack4Headers, ::testing::ValuesIn(kWavPack4Headers),
                         NameFromField());

TEST(WavPack, BitRateLeavesTheTagsOut) {
    // One second of 44.1 kHz in 25000 bytes: 200 kbit/s, 160 without 5000
    // bytes of tags.
    TMemoryStream s(paddedTo(wavPack4(rateIndex(9), 44100), 25000));
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    EXPECT_DOUBLE_EQ(w.Duration, 1.0);
    EXPECT_DOUBLE_EQ(w.Bitrate, 200.0);
    // The stream isn't rewound and the object isn't cleared between loads, so each load has to
    // find the header by itself and replace what the last one stored.
    ASSERT_TRUE(w.LoadFromStream(s, 5000));
    EXPECT_EQ(w.TagSize, 5000u);
    EXPECT_DOUBLE_EQ(w.Bitrate, 160.0);
    // Tags said to be larger than the file leave no audio and no rate.
    ASSERT_TRUE(w.LoadFromStream(s, 30000));
    // Subtracting 30000 from 25000 must not show up as a negative rate, nor wrap round to a huge
    // one.
    EXPECT_EQ(w.Bitrate, 0);
}

TEST(WavPack, NoSamplesGiveNoPlayTimeNorBitRate) {
    TMemoryStream s(paddedTo(wavPack4(rateIndex(9), 0), 25000));
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    // A count of 0 still loads as a valid stream, so both the play time and the rate have to avoid
    // dividing by it.
    EXPECT_EQ(w.Duration, 0);
    EXPECT_EQ(w.Bitrate, 0);
    EXPECT_EQ(w.Facts().BitRate.value, 0u);
    EXPECT_TRUE(w.Facts().SampleCount.answers()) << "the sample count answers even when 0";
    // The WAV it would be is its 44-byte header alone.
    EXPECT_DOUBLE_EQ(w.Ratio(), 25000.0 / 44 * 100);
}

struct WavPack3Case {
    const char* name;
    // Both values go straight into the stream header, and together they choose the encoder text.
    uint16_t streamBits, streamFlags;
    const char16_t* encoder;
    uint32_t channels;
};

// The resolution named in the lossy texts is the stream's bits plus three: 5 gives 8-bit and 13
// gives 16-bit. The lowest flag bit makes a stream mono although the format chunk written around
// it still says two channels.
const WavPack3Case kWavPack3[] = {
    {"lossless_fast", 0, 0x0000, u"lossless (fast mode)", 2},
    {"lossless_high", 0, 0x8010, u"lossless (high mode)", 2},
    {"lossless", 0, 0x0010, u"lossless", 2},
    {"lossless_mono", 0, 0x0011, u"lossless", 1},
    {"hybrid_lossless", 2, 0x0480, u"hybrid lossless", 2},
    {"hybrid_lossy_high", 2, 0x8400, u"hybrid lossy (high)", 2},
    {"lossy_high", 5, 0x0010, u"8-bit lossy high", 2},
    {"lossy_fast", 5, 0x0002, u"8-bit lossy fast", 2},
    {"lossy", 13, 0x0001, u"16-bit lossy", 1},
};

class WavPack3Headers : public ::testing::TestWithParam<WavPack3Case> {};

TEST_P(WavPack3Headers, NameTheMode) {
    const WavPack3Case& c = GetParam();
    V3Layout l;
    // The rate and the resolution differ from the layout's defaults, so the checks below show that
    // they come from the format chunk and not from a fallback or from `streamBits`.
    l.rate = 32000;
    l.bits = 24;
    l.streamBits = c.streamBits;
    l.streamFlags = c.streamFlags;
    TMemoryStream s(wavPack3(l));
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    EXPECT_EQ(w.Version, 3u);
    EXPECT_EQ(w.FormatTag, 1u);
    EXPECT_EQ(w.SampleRate, 32000u);
    EXPECT_EQ(w.Bits, 24u);
    // The format chunk says two channels in every row, so an expected 1 proves that the stream's
    // mono flag takes precedence.
    EXPECT_EQ(w.Channels, c.channels);
    EXPECT_EQ(w.Encoder, c.encoder);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WavPack3Headers, ::testing::ValuesIn(kWavPack3), NameFromField());

TEST(WavPack, Version3RateAndBitRate) {
    V3Layout l;
    // The size field makes the header count as 1000 bytes, though the layout writes far fewer; the
    // padding fills the rest.
    l.headerSize = 1000;
    // One second in 26000 bytes, less the header's 1000: 200 kbit/s.
    TMemoryStream s(paddedTo(wavPack3(l), 26000));
    TWAVPackfile w;
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    EXPECT_DOUBLE_EQ(w.Bitrate, 200.0);

    // Without samples the format chunk's byte rate stays.
    l.totalSamples = 0;
    // The content is swapped under the same stream object, and the file shrinks to its 80 bytes of
    // headers. No audio size could yield a rate here.
    s.Bytes() = wavPack3(l);
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    // Bytes a second become kbit/s by * 8 / 1000, which is the same as / 125: 176400 gives 1411.2.
    EXPECT_DOUBLE_EQ(w.Bitrate, 176400 / 125.0);
    EXPECT_EQ(w.Duration, 0);

    // No rate in the format chunk is taken as 44100.
    l.rate = 0;
    l.totalSamples = 88200;
    s.Bytes() = wavPack3(l);
    ASSERT_TRUE(w.LoadFromStream(s, 0));
    EXPECT_EQ(w.SampleRate, 44100u);
    // 88200 samples at the assumed 44100 are two seconds, so the fallback rate is used for the
    // play time and not just reported.
    EXPECT_DOUBLE_EQ(w.Duration, 2.0);
}

// --- Musepack files from the encoder (stream version 8)

struct MusepackFile {
    const char* name;
    std::string command;
};

// The rows cover each of the four rates the version 8 reader is expected to know, one file apiece.
// No expected values stand here because ffprobe and mpcdec supply them.
const MusepackFile kMusepackFiles[] = {
    {"stereo_48k.mpc", toneCommand("-r 48000 -c 2 -b 16", "mpcenc --silent \"$OUT.wav\" \"$OUT\"")},
    {"mono_44k.mpc",
     toneCommand("-r 44100 -c 1 -b 16", "mpcenc --silent --quality 3 \"$OUT.wav\" \"$OUT\"")},
    {"stereo_37800.mpc",
     toneCommand("-r 37800 -c 2 -b 16", "mpcenc --silent \"$OUT.wav\" \"$OUT\"")},
    {"stereo_32k.mpc", toneCommand("-r 32000 -c 2 -b 16", "mpcenc --silent \"$OUT.wav\" \"$OUT\"")},
};

class MusepackFiles : public ::testing::TestWithParam<MusepackFile> {};

TEST_P(MusepackFiles, AgreeWithFfprobeAndMpcdec) {
    const MusepackFile& c = GetParam();
    const std::string path = fixture(c.name, c.command);
    const auto probe = ffprobeStream(path);
    TMPEGplus m;
    ASSERT_TRUE(m.LoadFromFile(u(path), 0, 0));
    EXPECT_TRUE(m.Version8);
    // The encoder's files are all expected to be version 8, which has no profile to name; the
    // version 7 tests cover the profile texts.
    EXPECT_EQ(m.StreamVersion, 8);
    EXPECT_EQ(m.StreamStreamVersionString(), u"8");
    EXPECT_EQ(m.Profile(), u"");
    EXPECT_EQ(int64_t{m.SampleRate}, number(probe, "sample_rate"));
    EXPECT_EQ(int64_t{m.ChannelCount}, number(probe, "channels"));
    // If decoding fails this is -1, and the comparison below then fails instead of passing
    // unnoticed.
    const int64_t decoded = mpcdecSampleCount(path);
    EXPECT_EQ(m.SampleCount, decoded);
    EXPECT_NEAR(m.Duration(), double(decoded) / m.SampleRate, 1e-9);
    const double fileBytes = double(readFile(path).size());
    EXPECT_EQ(m.FileSize, static_cast<int64_t>(fileBytes));
    // The stream's rounding errs upwards by half a kbit/s.
    const double seconds = double(decoded) / double(number(probe, "sample_rate"));
    // With the half added before rounding, the result lies between the true rate and one above it.
    // Centring on the rate plus 0.5 with a tolerance of 0.5 accepts exactly that range.
    EXPECT_NEAR(m.BitRate(), fileBytes * 8 / seconds / 1000 + 0.5, 0.5);
    EXPECT_FALSE(m.Corrupted());
    EXPECT_EQ(m.Ratio(), 0) << "version 8 has no channel mode";
    EXPECT_EQ(AudioContentTypeOfFile(u(path)), actMusepack);
}

INSTANTIATE_TEST_SUITE_P(Encoded, MusepackFiles, ::testing::ValuesIn(kMusepackFiles),
                         NameFromField());

struct Musepack8Header {
    const char* name;
    uint32_t front; // bytes of tags in front
    uint64_t samples;
    uint8_t rateByte, channelByte;
    // The size of the whole file, with the tags at both ends included.
    size_t fileSize;
    uint32_t endTags;
    uint32_t rate, channels;
    double duration;
    uint32_t bitRate;
};

// The rate code is the top three bits of its byte, and the channel count less one is the top four
// of the other: 5 << 4 means six channels. In the row with tags, 51300 - 1000 - 200 leaves 50100
// bytes over two seconds, which is 200.4 and with the half rounds to 201. A rate of 0 or no
// samples gives 0 for time and bit rate.
const Musepack8Header kMusepack8Headers[] = {
    // 200 kbit/s and the half added: 200.5 rounds to the even 200.
    {"rate_code_1_is_48000", 0, 48000, 1 << 5, 1 << 4, 25000, 0, 48000, 2, 1.0, 200},
    // 200.4 and the half: 201.
    {"bit_rate_errs_upwards", 0, 48000, 1 << 5, 1 << 4, 25050, 0, 48000, 2, 1.0, 201},
    // The band bits beside the rate and the flags beside the channels are
    // not theirs; the tags at both ends are not audio.
    {"behind_tags_six_channels", 1000, 64000, 3 << 5 | 0x1F, 5 << 4 | 0x0F, 51300, 200, 32000, 6,
     2.0, 201},
    {"rate_code_past_the_table", 0, 1000, 5 << 5, 0, 25000, 0, 0, 1, 0.0, 0},
    {"no_samples", 0, 0, 0, 0, 25000, 0, 44100, 1, 0.0, 0},
};

class Musepack8Headers : public ::testing::TestWithParam<Musepack8Header> {};

TEST_P(Musepack8Headers, ReadTheStreamHeader) {
    const Musepack8Header& c = GetParam();
    // The front is filled with zeros rather than a real tag: the load is told its length and must
    // look for the stream exactly there.
    std::vector<uint8_t> bytes(c.front, 0);
    ByteWriter w(std::move(bytes));
    w.bytes(musepack8(c.samples, c.rateByte, c.channelByte));
    TMemoryStream s(paddedTo(w.take(), c.fileSize));
    TMPEGplus m;
    ASSERT_TRUE(m.LoadFromStream(s, c.front, c.endTags));
    EXPECT_EQ(m.SampleRate, c.rate);
    EXPECT_EQ(m.ChannelCount, c.channels);
    EXPECT_EQ(m.SampleCount, static_cast<int64_t>(c.samples));
    EXPECT_DOUBLE_EQ(m.Duration(), c.duration);
    EXPECT_EQ(m.BitRate(), c.bitRate);
    // Both lengths are kept as one sum, which is what has to come off the file size for the bit
    // rate.
    EXPECT_EQ(m.TagsSize, c.front + c.endTags);
    EXPECT_FALSE(m.Corrupted()) << "only older streams are judged by their bit rate";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Musepack8Headers, ::testing::ValuesIn(kMusepack8Headers),
                         NameFromField());

// --- Musepack SV7 headers, which mpcenc no longer writes

struct Musepack7Header {
    const char* name;
    // The version byte holds the major number in its low half and the minor in its high half, so
    // 0x17 is 7.1. The profile is the upper half of byte 10 and the rate its lowest two bits: 0xE1
    // is quality 9 at 48000. Bit 0x40 of byte 11 means joint stereo.
    uint8_t versionByte, byte10, byte11, encoderByte;
    uint32_t rate;
    const char16_t *version, *profile, *channelMode, *encoder;
};

// The encoder byte is the version times a hundred, and its last digit decides the ending: 110
// divides by ten and is a release, 116 is even and a beta, 115 is odd and an alpha. 0 gives no
// text at all.
const Musepack7Header kMusepack7Headers[] = {
    // Every bit of byte 11 but the joint-stereo one is set.
    {"standard_44100", 0x07, 0xA0, 0xBF, 110, 44100, u"7.0", u"Standard", u"Stereo",
     u"1.1 Release"},
    {"quality_9_48000_joint", 0x17, 0xE1, 0x40, 116, 48000, u"7.1", u"--quality 9", u"Joint Stereo",
     u"1.16 Beta"},
    {"experimental_37800", 0x07, 0x12, 0x00, 115, 37800, u"7.0", u"Experimental", u"Stereo",
     u"1.15 --Alpha--"},
    {"telephone_without_encoder", 0x07, 0x73, 0x40, 0, 32000, u"7.0", u"Telephone", u"Joint Stereo",
     u""},
    {"quality_0", 0x07, 0x50, 0, 0, 44100, u"7.0", u"--quality 0", u"Stereo", u""},
    {"thumb", 0x07, 0x80, 0, 0, 44100, u"7.0", u"Thumb", u"Stereo", u""},
    {"braindead", 0x07, 0xD0, 0, 0, 44100, u"7.0", u"BrainDead", u"Stereo", u""},
    {"quality_10", 0x07, 0xF0, 0, 0, 44100, u"7.0", u"--quality 10", u"Stereo", u""},
    // A profile nibble of no profile still stands with an encoder text.
    {"encoder_without_profile", 0x07, 0x20, 0, 7, 44100, u"7.0", u"Unknown", u"Stereo",
     u"0.07 --Alpha--"},
    {"beta_with_leading_zero", 0x07, 0x20, 0, 104, 44100, u"7.0", u"Unknown", u"Stereo",
     u"1.04 Beta"},
};

class Musepack7Headers : public ::testing::TestWithParam<Musepack7Header> {};

TEST_P(Musepack7Headers, ReadTheHeader) {
    const Musepack7Header& c = GetParam();
    TMemoryStream s(
        paddedTo(musepack7(c.versionByte, 100, c.byte10, c.byte11, c.encoderByte), 4096));
    TMPEGplus m;
    ASSERT_TRUE(m.LoadFromStream(s, 0, 0));
    EXPECT_FALSE(m.Version8);
    EXPECT_EQ(m.StreamStreamVersionString(), c.version);
    EXPECT_EQ(m.SampleRate, c.rate);
    EXPECT_EQ(m.Profile(), c.profile);
    EXPECT_EQ(m.ChannelMode(), c.channelMode);
    EXPECT_EQ(m.Encoder, c.encoder);
    EXPECT_EQ(m.FrameCount, 100u);
    // A frame is 1152 samples, so 100 of them last about 2.61 seconds at 44100. The time is worked
    // out from frames because this header has no sample count.
    EXPECT_DOUBLE_EQ(m.Duration(), 100.0 * 1152 / c.rate);
    EXPECT_EQ(m.SampleCount, 0) << "only version 8 stores a sample count";
    EXPECT_EQ(m.Facts().Channels.value, 2u) << "two channels when the stream does not say";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Musepack7Headers, ::testing::ValuesIn(kMusepack7Headers),
                         NameFromField());

struct Musepack7Rate {
    const char* name;
    uint32_t frames;
    // Only the audio; the test adds the tags around it, so they must not change the expected rate.
    size_t audioBytes;
    uint32_t bitRate;
    // A rate under 3 or over 480 kbit/s marks the stream as corrupted. 900 bytes in 3.6 seconds
    // are 2 kbit/s and fail, 1350 bytes are 3 and pass, while 90000 bytes in the 1.44 seconds of
    // 40 frames are 500 and fail.
    bool corrupted;
};

// 32 kHz: 100 frames are 3.6 seconds.
const Musepack7Rate kMusepack7Rates[] = {
    {"plain", 100, 90000, 200, false}, {"above_480", 40, 90000, 500, true},
    {"two_kbits", 100, 900, 2, true},  {"three_kbits", 100, 1350, 3, false},
    {"no_frames", 0, 90000, 0, true},
};

class Musepack7Rates : public ::testing::TestWithParam<Musepack7Rate> {};

TEST_P(Musepack7Rates, ComeFromTheAudioBytes) {
    const Musepack7Rate& c = GetParam();
    // Behind a 1000-byte ID3v2 tag and before 128 bytes of end tags.
    ByteWriter w;
    // The size in an ID3v2 header leaves out its own ten bytes, so 990 makes a tag of 1000 bytes,
    // the length passed to the load below.
    w.text("ID3").u8(3).u8(0).u8(0).syncsafe32(990).zeros(990);
    w.bytes(musepack7(0x07, c.frames, 0xA3, 0, 110));
    // The header counts towards the audio bytes, and the last 128 zeros take the place of the end
    // tags.
    std::vector<uint8_t> bytes = paddedTo(w.take(), 1000 + c.audioBytes + 128);
    TMemoryStream s(bytes);
    TMPEGplus m;
    ASSERT_TRUE(m.LoadFromStream(s, 1000, 128));
    EXPECT_EQ(m.BitRate(), c.bitRate);
    EXPECT_EQ(m.Corrupted(), c.corrupted);
    EXPECT_DOUBLE_EQ(m.Duration(), c.frames * 1152 / 32000.0);
    // The ratio takes the whole file, tags included, unlike the bit rate. The source is counted as
    // 16-bit stereo, four bytes a sample, plus the WAV header: 100 frames make 460844 bytes.
    EXPECT_DOUBLE_EQ(m.Ratio(), double(bytes.size()) / (c.frames * 1152.0 * 4 + 44) * 100);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Musepack7Rates, ::testing::ValuesIn(kMusepack7Rates),
                         NameFromField());

// --- what is neither

struct NotAStream {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The bytes must not be empty, since pop_back has no defined result then. Taking one byte off a
// complete header tests the exact length at which a load has to give up.
std::vector<uint8_t> withoutLast(std::vector<uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
}

// Each change starts from the same well-formed file, so a rejected row can be put down to that one
// change. A plain function pointer is enough because the lambdas capture nothing.
std::vector<uint8_t> v3With(void (*change)(std::vector<uint8_t>&)) {
    std::vector<uint8_t> bytes = wavPack3(V3Layout{});
    change(bytes);
    return bytes;
}

// The version 3 rows rely on the fixed offsets of wavPack3, so a change to that layout has to be
// followed here. Otherwise they would damage some other field and might be rejected for the wrong
// reason.
const NotAStream kNotAStream[] = {
    {"empty", {}},
    {"flac", {'f', 'L', 'a', 'C', 0, 0, 0, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"wavpack_header_cut_short", withoutLast(wavPack4(rateIndex(9), 1000))},
    {"musepack8_header_cut_short", withoutLast(musepack8(48000, 1 << 5, 1 << 4))},
    {"musepack7_header_cut_short", withoutLast(musepack7(0x07, 100, 0xA0, 0, 110))},
    // Versions 4 to 6 name neither a profile nor an encoder.
    {"musepack_version_4", paddedTo({0x00, 3 << 1, 0x00, 0x00, 0x10, 0, 0, 0}, 4096)},
    {"musepack_version_6", paddedTo({0x00, 11 << 1, 0x00, 0x00, 0x10, 0, 0, 0}, 4096)},
    {"musepack7_neither_profile_nor_encoder", paddedTo(musepack7(0x07, 100, 0x40, 0, 0), 4096)},
    {"musepack8_number_too_long", paddedTo({'M', 'P', 'C', 'K', 'S', 'H', 0x80, 0x80, 0x80, 0x80,
                                            0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x0E},
                                           64)},
    // RIFF files that hold no version 3 stream.
    {"riff_data_without_wavpack", v3With([](std::vector<uint8_t>& b) { b[44] = 'x'; })},
    {"riff_data_before_format", v3With([](std::vector<uint8_t>& b) {
         // Only the two chunk names trade places; their sizes and contents stay. Copying four
         // characters leaves out the literal's closing zero, which would overwrite the size field.
         std::copy_n("data", 4, b.begin() + 12);
         std::copy_n("fmt ", 4, b.begin() + 36);
     })},
    {"riff_format_too_short", v3With([](std::vector<uint8_t>& b) { b[16] = 14; })},
    {"riff_chunk_of_size_0", v3With([](std::vector<uint8_t>& b) { b[40] = 0; })},
    {"riff_other_chunk_between",
     v3With([](std::vector<uint8_t>& b) { std::copy_n("LIST", 4, b.begin() + 36); })},
};

class NotAStreamHeader : public ::testing::TestWithParam<NotAStream> {};

TEST_P(NotAStreamHeader, LeavesEveryNumberZero) {
    TMemoryStream s(GetParam().bytes);
    TWAVPackfile w;
    TMPEGplus m;
    // The tag size of 128 is there to be discarded: a failed load must not keep it.
    EXPECT_FALSE(w.LoadFromStream(s, 128));
    expectEmpty(w);
    EXPECT_FALSE(m.LoadFromStream(s, 0, 128));
    expectEmpty(m);
    // Only WavPack is ruled out, because some rows hold the start of another format that the probe
    // may well recognise.
    EXPECT_NE(AudioContentTypeOfStream(s), actWavPack);
}

INSTANTIATE_TEST_SUITE_P(Bytes, NotAStreamHeader, ::testing::ValuesIn(kNotAStream),
                         NameFromField());

TEST(WavPack, IsNotFoundBehindAnID3v2Tag) {
    const std::string path = fixture(
        "behind_id3.wv", toneCommand("-r 44100 -c 2 -b 16", "wavpack -q \"$OUT.wav\" -o \"$OUT\""));
    ByteWriter w;
    // The tag takes up 110 bytes, its header included. This load has no argument for a length in
    // front, as the Musepack one has, so the WavPack header must be the very first bytes.
    w.text("ID3").u8(3).u8(0).u8(0).syncsafe32(100).zeros(100).bytes(readFile(path));
    TMemoryStream s(w.take());
    TWAVPackfile info;
    EXPECT_FALSE(info.LoadFromStream(s, 0));
    expectEmpty(info);
    EXPECT_NE(AudioContentTypeOfStream(s), actWavPack);
    // A file that can't be opened reads as nothing too.
    EXPECT_FALSE(info.LoadFromFile(u(path + ".missing"), 0));
    expectEmpty(info);
}

// --- the source attributes

TStreamFacts otherFormat() {
    // Every value differs from what the streams in these tests would give, so an answer shows
    // whether it came from the stream or from this fallback.
    TStreamFacts f;
    f.Channels = {6};
    f.SamplesPerSec = {96000};
    f.BitsPerSample = {24};
    f.BitRate = {1000};
    f.SampleCount = {999};
    f.PlayTime = 99;
    f.PlayTimeRank = TPlayTimeRank::Flac;
    return f;
}

TEST(SourceAttributes, WavPackAnswersFirstEvenWithZeroSamples) {
    TSourceAudioAttributes a;
    // The same facts stand in both lists, so a fallback is there for any question the stream
    // leaves open.
    a.SetFacts({otherFormat()}, {otherFormat()});
    // 16-bit mono 48 kHz without samples: its sample count 0 answers, and
    // the play time of 0 leaves the question to the next format.
    TMemoryStream s(paddedTo(wavPack4(kMono | 0x1 | rateIndex(10), 0), 25000));
    // The first two switches ask for WavPack and for Musepack. Both are on, yet only the one that
    // loads as valid is kept.
    a.ReadStreamInformation(s, true, true, 0, 0, 0);
    ASSERT_NE(a.WAVPackAttributes(), nullptr);
    EXPECT_EQ(a.MusePackAttributes(), nullptr) << "kept only when valid";
    EXPECT_EQ(a.Channels(), 1u);
    EXPECT_EQ(a.SamplesPerSec(), 48000u);
    EXPECT_EQ(a.BitsPerSample(), 16u);
    EXPECT_EQ(a.SampleCount(), 0);
    EXPECT_EQ(a.BitRate(), 1000u) << "no bit rate without samples: the next format answers";
    EXPECT_EQ(a.PlayTime(), 99);

    a.ClearStreamInformation();
    EXPECT_EQ(a.WAVPackAttributes(), nullptr);
    // Clearing also drops the facts set at the start, or the other format's 6 would answer here.
    EXPECT_EQ(a.Channels(), 0u);
}

TEST(SourceAttributes, WavPackBitRateIsRoundedHalvesToEven) {
    // Two seconds of 44.1 kHz: 50125 bytes are 200.5 kbit/s, 50375 bytes
    // 201.5, and 50126 bytes 200.504.
    for (const auto& [size, expected] :
         {std::pair{50125, 200u}, std::pair{50375, 202u}, std::pair{50126, 201u}}) {
        // The expected values tell the ways of rounding apart: halves rounded upwards would turn
        // 200.5 into 201, and cutting off the fraction would turn 201.5 into 201. Unlike Musepack,
        // no half is added beforehand.
        TMemoryStream s(paddedTo(wavPack4(rateIndex(9), 88200), size_t(size)));
        TSourceAudioAttributes a;
        a.ReadStreamInformation(s, true, false, 0, 0, 0);
        EXPECT_EQ(a.BitRate(), expected) << size;
    }
}

TEST(SourceAttributes, MusepackAnswersAfterWavPackWithoutAResolution) {
    TSourceAudioAttributes a;
    a.SetFacts({otherFormat()}, {otherFormat()});
    ByteWriter w;
    // 24000 samples at rate code 1, 48000, are half a second, and a channel byte of 0 means one
    // channel.
    w.bytes(musepack8(24000, 1 << 5, 0));
    TMemoryStream s(paddedTo(w.take(), 25000));
    a.ReadStreamInformation(s, true, true, 0, 0, 0);
    EXPECT_EQ(a.WAVPackAttributes(), nullptr);
    ASSERT_NE(a.MusePackAttributes(), nullptr);
    EXPECT_EQ(a.Channels(), 1u);
    EXPECT_EQ(a.SamplesPerSec(), 48000u);
    EXPECT_EQ(a.BitsPerSample(), 0u) << "a lossy stream ends the search with 0";
    EXPECT_EQ(a.SampleCount(), 24000);
    EXPECT_EQ(a.BitRate(), 400u); // 25000 bytes in 0.5 s: 400 and the half, to even
    EXPECT_DOUBLE_EQ(a.PlayTime(), 0.5);

    // Not asked for: nothing is read, and the formats answer again.
    a.ReadStreamInformation(s, false, false, 0, 0, 0);
    // A read with both switches off still discards what the previous read found, but unlike
    // ClearStreamInformation it keeps the facts, so 6 channels answer again.
    EXPECT_EQ(a.MusePackAttributes(), nullptr);
    EXPECT_EQ(a.Channels(), 6u);
    EXPECT_EQ(a.PlayTime(), 99);
}

TEST(SourceAttributes, ReadRealFilesFromTheStart) {
    const std::string wv = fixture(
        "attributes.wv", toneCommand("-r 48000 -c 2 -b 24", "wavpack -q \"$OUT.wav\" -o \"$OUT\""));
    auto file = TFileStream::Open(wv, TFileStream::Mode::Read);
    ASSERT_NE(file, nullptr);
    // The position is moved off the header on purpose: the read has to go back to the start
    // itself, or it would look for the stream in the middle of the audio.
    ASSERT_TRUE(file->SeekTo(1000)); // where a tag load left it
    TSourceAudioAttributes a;
    a.ReadStreamInformation(*file, true, false, 0, 0, 0);
    const auto probe = ffprobeStream(wv);
    EXPECT_EQ(int64_t{a.Channels()}, number(probe, "channels"));
    EXPECT_EQ(int64_t{a.SamplesPerSec()}, number(probe, "sample_rate"));
    EXPECT_EQ(int64_t{a.BitsPerSample()}, number(probe, "bits_per_raw_sample"));
    EXPECT_EQ(a.SampleCount(), number(probe, "duration_ts"));
    EXPECT_NEAR(a.PlayTime(), std::stod(probe.at("duration")), 1e-5);
}

} // namespace

namespace {

TEST(SourceAttributes, TheContainerReadsThemWhenAskedForTheirExtensions) {
    TempDir dir;
    const std::string wvSource = fixture(
        "attributes.wv", toneCommand("-r 48000 -c 2 -b 24", "wavpack -q \"$OUT.wav\" -o \"$OUT\""));
    const std::string mpcSource =
        fixture("attributes.mpc",
                toneCommand("-r 44100 -c 2 -b 16", "mpcenc --silent \"$OUT.wav\" \"$OUT\""));
    // Copies are needed because the extension is what is being tested: a.bin holds the same bytes
    // as a.wv under a name that belongs to neither format.
    const std::string wv = dir.file("a.wv"), renamed = dir.file("a.bin"), mpc = dir.file("a.mpc");
    writeFile(wv, readFile(wvSource));
    writeFile(renamed, readFile(wvSource));
    writeFile(mpc, readFile(mpcSource));

    TTags t;
    // Both switches stay on for every load of `t`, so whatever is missing below is due to the
    // extension or to clearing, not to a format that wasn't asked for.
    t.ParseWavPackAudioAttributes = t.ParseMusePackAudioAttributes = true;
    ASSERT_EQ(t.LoadFromFile(utf16(wv)), 0);
    ASSERT_NE(t.SourceAudioAttributes->WAVPackAttributes(), nullptr);
    EXPECT_EQ(t.SourceAudioAttributes->Channels(), 2u);
    EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 24u);
    EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 48000u);
    EXPECT_EQ(t.SourceAudioAttributes->MusePackAttributes(), nullptr) << "not a .mpc file";

    // The same object loads a second file, so the WavPack information of the first must be
    // replaced and not merely added to.
    ASSERT_EQ(t.LoadFromFile(utf16(mpc)), 0);
    EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes(), nullptr) << "gone with the last load";
    ASSERT_NE(t.SourceAudioAttributes->MusePackAttributes(), nullptr);
    EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 44100u);

    // A file is read only under its format's extension; a stream whatever it is.
    ASSERT_EQ(t.LoadFromFile(utf16(renamed)), 0);
    EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes(), nullptr);
    // With no stream information and no other format in the file, nothing answers, and the count
    // falls to 0 instead of keeping the last file's 2.
    EXPECT_EQ(t.SourceAudioAttributes->Channels(), 0u);
    auto stream = TFileStream::Open(renamed, TFileStream::Mode::Read);
    ASSERT_NE(stream, nullptr);
    // A stream brings no name to judge by, so the same bytes that were passed over as a.bin are
    // now recognised by their content.
    ASSERT_EQ(t.LoadFromStream(*stream, true), 0);
    EXPECT_NE(t.SourceAudioAttributes->WAVPackAttributes(), nullptr);

    // Not asked for, or cleared: nothing.
    TTags plain;
    // A fresh object has both switches off, so even the right extension leads to no stream
    // information.
    ASSERT_EQ(plain.LoadFromFile(utf16(wv)), 0);
    EXPECT_EQ(plain.SourceAudioAttributes->WAVPackAttributes(), nullptr);
    // The load from the stream left WavPack information in `t`, so there is something for Clear to
    // remove.
    t.Clear();
    EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes(), nullptr);
}

} // namespace
