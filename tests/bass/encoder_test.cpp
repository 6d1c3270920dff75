// libbassenc.so: the WAV file writer and the command-line process encoder.
#include "bass.h"
#include "bassenc.h"
#include "test_support.hpp"

#include "../../platform/bass/enc/command_line.hpp"
#include "../../platform/bass/enc/wav_header.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>
#include <cstring>
#include <thread>

using namespace testing_support;

namespace {

// The commands are named constants because sourceFile recognises them by address and some tests
// compare pointers to tell sources apart. Pass the constants themselves, not copies.
const std::string kFlac16 = "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1.5 sine 440 sine 554";
const std::string kFlac24 =
    "sox -R -n -r 48000 -c 2 -b 24 \"$OUT\" synth 1.5 sine 440 sine 554 vol 0.9";
const std::string kFloat =
    "sox -R -n -r 44100 -c 2 -b 32 -e floating-point \"$OUT\" synth 1.5 sine 440 sine 554 vol 1.2";
const std::string kU8 = "sox -R -n -r 22050 -c 1 -b 8 -e unsigned \"$OUT\" synth 1.5 sine 440";
const std::string kMp3 =
    "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 1.5 sine 440 sine 554 && "
    "lame --quiet -V 2 \"$OUT.wav\" \"$OUT\"";
const std::string kSix = "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 1 sine 100 sine 200 sine "
                         "300 sine 400 sine 500 sine 600";

// The fixture made by `command`, with the extension that keeps its format.
std::string sourceFile(const std::string& command) {
    // Compares addresses, not text: a copy of kMp3 would fall through to .flac, and sox or lame
    // would then write under an extension that does not fit. Anything not listed here becomes
    // FLAC, including kFlac16, kFlac24 and kSix.
    const std::string extension = &command == &kMp3                           ? ".mp3"
                                  : (&command == &kFloat || &command == &kU8) ? ".wav"
                                                                              : ".flac";
    // The hash gives each command its own file name, so different recipes with the same extension
    // do not collide.
    return fixture(std::to_string(std::hash<std::string>{}(command)) + extension, command);
}

// Command lines for the process encoder quote with double quotes.
std::string dq(const std::string& path) {
    // Adds quotes but escapes nothing, so the path must not contain a double quote itself. It
    // serves the encoder's own splitting of command lines; commands that go through capture use
    // quote instead.
    return "\"" + path + "\"";
}

// Finds the helper program beside the running test binary through /proc/self/exe, so the current
// directory does not matter. As the tests use it, the arguments are the file to write, then
// optionally an exit status and a number of bytes after which it stops reading.
std::string recorder() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "record-stdin")
        .string();
}

// Reads without a bounds check: the caller must make sure that at + 1 lies inside the buffer.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The upper half is widened to unsigned before the shift; as a plain int, a value of 0x8000 or
    // more would be shifted into the sign bit.
    return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// Offset of a chunk's payload in a RIFF file, or 0.
size_t chunk(const std::vector<uint8_t>& file, const char* id, uint32_t* size = nullptr) {
    // Skips the RIFF identifier, the size and the form type. A payload therefore never starts
    // before byte 20, which leaves 0 free to mean that the chunk is absent.
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t n = le32(file, pos + 4);
        if (std::memcmp(&file[pos], id, 4) == 0) {
            // The size as stored, without the pad byte. When the chunk is not found, the caller's
            // variable keeps its old value.
            if (size) *size = n;
            return pos + 8;
        }
        // Chunks start at even offsets, so an odd payload is followed by one byte its size does
        // not count: a 3-byte chunk at 12 is followed by the next at 12 + 8 + 3 + 1 = 24.
        pos += 8 + n + (n & 1);
    }
    return 0;
}

// Decodes `source` into a channel and runs it through an encoder started with
// `target` and `flags`; returns whether the channel's free completed the output.
bool encode(const std::string& source, bool floatChannel, const std::string& target, DWORD flags,
            DWORD* encoderOut = nullptr) {
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_STREAM_PRESCAN |
                                               (floatChannel ? BASS_SAMPLE_FLOAT : 0));
    EXPECT_NE(ch, 0u);
    // Has to come before the first read, since the encoder receives the data as it is pulled from
    // the channel. BASS_ENCODE_AUTOFREE ties the encoder to the channel, which makes freeing the
    // channel the moment when the output is finished.
    const HENCODE enc =
        BASS_Encode_Start(ch, target.c_str(), flags | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
    if (encoderOut) *encoderOut = enc;
    // No encoder will free the channel's resources or report anything here, so the channel is
    // released at once and the call counts as failed.
    if (!enc) {
        BASS_StreamFree(ch);
        return false;
    }
    // The returned bytes are dropped on purpose; reading to the end is what pushes every sample
    // through the encoder.
    readAll(ch, 102400);
    return BASS_StreamFree(ch);
}

// One source and sample format for the WAV writer. The flags hold only the sample format, because
// the test adds the header flags itself.
struct PcmCase {
    const char* name;
    const std::string* source;
    bool floatChannel;
    DWORD flags;
    const char* codec;         // what ffprobe reports for the output
    // Wide enough to lose nothing of the output. ffmpeg has to place 24-bit samples in 32 bits,
    // hence s32le for both 24-bit and 32-bit output.
    const char* compareFormat; // ffmpeg's raw format both files decode to identically
};

// With flags of 0 the output keeps the channel's own format: 16-bit for an integer channel, float
// for a float channel. The BASS_ENCODE_FP flags convert float channels to integers.
const PcmCase kPcmCases[] = {
    {"16-bit source, float channel, 16-bit output", &kFlac16, true, BASS_ENCODE_FP_16BIT,
     "pcm_s16le", "s16le"},
    {"16-bit source, 16-bit channel, own format", &kFlac16, false, 0, "pcm_s16le", "s16le"},
    {"24-bit source to 24-bit output", &kFlac24, true, BASS_ENCODE_FP_24BIT, "pcm_s24le", "s32le"},
    {"24-bit source to 32-bit integers", &kFlac24, true, BASS_ENCODE_FP_32BIT, "pcm_s32le",
     "s32le"},
    {"float source stays float, beyond full scale too", &kFloat, true, 0, "pcm_f32le", "f32le"},
    {"8-bit source to 8-bit output", &kU8, true, BASS_ENCODE_FP_8BIT, "pcm_u8", "u8"},
    {"lossy source to float, gapless length", &kMp3, true, 0, "pcm_f32le", "f32le"},
};

class PcmWriter : public ::testing::TestWithParam<PcmCase> {
protected:
    void SetUp() override { initAudioLayer(); }
};

// Runs each case twice, with the default header and with both header flags set, since neither may
// change the samples. The source and the written file are decoded by the same outside program, so
// a difference can only come from the encoder.
TEST_P(PcmWriter, ReadsBackBitExactInFfmpegAndSox) {
    const PcmCase& c = GetParam();
    const std::string source = sourceFile(*c.source);
    for (DWORD header : {DWORD{0}, DWORD{BASS_ENCODE_RF64 | BASS_ENCODE_WFEXT}}) {
        TempDir dir;
        const std::string out = dir.file("out.wav");
        ASSERT_TRUE(encode(source, c.floatChannel, out, BASS_ENCODE_PCM | c.flags | header))
            << BASS_ErrorGetCode();
        // ffprobe ends its answer with a line break, so the expected text needs one too.
        EXPECT_EQ(
            capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quote(out)),
            std::string(c.codec) + "\n");
        EXPECT_TRUE(ffmpegDecode(out, c.compareFormat) == ffmpegDecode(source, c.compareFormat));
        // sox reads it too, with the same samples (its MP3 decoder is another one).
        if (c.source != &kMp3) {
            // Hashing raw samples leaves headers out of the comparison, and 32-bit output keeps
            // 24-bit sources whole.
            EXPECT_EQ(capture("sox " + quote(out) + " -t s32 - | md5sum"),
                      capture("sox " + quote(source) + " -t s32 - | md5sum"));
        }
        const auto file = readFile(out);
        // The RIFF size leaves out the identifier and the size field, 8 bytes. A header not
        // updated after the last sample would fail here.
        EXPECT_EQ(le32(file, 4), file.size() - 8) << "RIFF size";
        EXPECT_EQ(chunk(file, "JUNK") != 0, (header & BASS_ENCODE_RF64) != 0)
            << "room for ds64 only with the RF64 flag";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmWriter, ::testing::ValuesIn(kPcmCases), NameFromField());

class Encoders : public ::testing::Test {
protected:
    void SetUp() override { initAudioLayer(); }
};

// The tag is 1 for plain PCM, 3 for float and 0xFFFE for the extensible form. BASS_ENCODE_WFEXT
// permits the extensible form but does not force it: 16-bit stereo keeps tag 1 with the flag set,
// while six channels or 24 bits switch to 0xFFFE. Without the flag even those stay at 1.
TEST_F(Encoders, ExtensibleHeaderOnlyWhereAPlainOneCannotDescribeTheFormat) {
    struct Row {
        const std::string* source;
        DWORD flags;
        uint16_t tag;
    } rows[] = {
        {&kSix, BASS_ENCODE_FP_16BIT | BASS_ENCODE_WFEXT, 0xFFFE},
        {&kSix, BASS_ENCODE_FP_16BIT, 1},
        {&kFlac16, BASS_ENCODE_FP_16BIT | BASS_ENCODE_WFEXT, 1},
        {&kFlac24, BASS_ENCODE_FP_24BIT | BASS_ENCODE_WFEXT, 0xFFFE},
        {&kFlac24, BASS_ENCODE_FP_24BIT, 1},
        {&kFloat, BASS_ENCODE_WFEXT, 3},
    };
    for (const Row& r : rows) {
        TempDir dir;
        const std::string source = sourceFile(*r.source);
        ASSERT_TRUE(encode(source, true, dir.file("x.wav"), BASS_ENCODE_PCM | r.flags));
        const auto file = readFile(dir.file("x.wav"));
        const size_t fmt = chunk(file, "fmt ");
        ASSERT_NE(fmt, 0u);
        EXPECT_EQ(le16(file, fmt), r.tag) << "flags " << r.flags;
        // The speaker mask exists only in the extensible header, 20 bytes into the chunk: 16 bytes
        // of basic format, 2 for the extension's size and 2 for the valid bits. 0x60F is 0xF for
        // the four front and LFE speakers plus 0x200 and 0x400 for the sides.
        if (r.tag == 0xFFFE && r.source == &kSix) {
            // The decoder's own 5.1 layout: front left, right, centre, LFE and the side pair.
            EXPECT_EQ(le32(file, fmt + 20), 0x60Fu) << "speaker mask";
        }
        // Only sizes are compared, which shows that the reader finds the right channel count and
        // every frame under either kind of header.
        EXPECT_EQ(ffmpegDecode(dir.file("x.wav"), "s16le").size(),
                  ffmpegDecode(source, "s16le").size());
    }
}

// 4411 mono frames of 3 bytes make 13233 bytes, an odd size. The data chunk must state 13233,
// while the file and the RIFF size include the extra byte.
TEST_F(Encoders, AnOddDataChunkGetsItsPadByte) {
    TempDir dir;
    const std::string source =
        fixture("odd.flac", "sox -R -n -r 44100 -c 1 -b 24 \"$OUT\" synth 4411s sine 440");
    ASSERT_TRUE(encode(source, true, dir.file("odd.wav"), BASS_ENCODE_PCM | BASS_ENCODE_FP_24BIT));
    const auto file = readFile(dir.file("odd.wav"));
    uint32_t dataSize = 0;
    const size_t data = chunk(file, "data", &dataSize);
    const int64_t frames = ffmpegSampleCount(source);
    // Guards the test's own premise: with an even number of frames there would be no padding to
    // check.
    ASSERT_EQ(frames % 2, 1) << "an odd number of 3-byte mono frames";
    EXPECT_EQ(dataSize, frames * 3);
    // Holds only because the data chunk is the last one, with nothing but the pad byte after it.
    EXPECT_EQ(file.size(), data + dataSize + 1);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(ffmpegSampleCount(dir.file("odd.wav")), frames);
}

// Without a header the file must equal the bare decode from its first byte: 66150 frames of 4
// bytes, 264600 in all.
TEST_F(Encoders, WithoutHeaderOnlyTheSamplesAreWritten) {
    TempDir dir;
    const std::string source = fixture("flac16.flac", kFlac16);
    ASSERT_TRUE(encode(source, false, dir.file("raw.pcm"), BASS_ENCODE_PCM | BASS_ENCODE_NOHEAD));
    EXPECT_TRUE(readFile(dir.file("raw.pcm")) == ffmpegDecode(source, "s16le"));
}

// Encodes the same source twice, with and without dither, and leaves out the header so that both
// files can be walked as plain 16-bit samples.
TEST_F(Encoders, DitherMovesSamplesByAtMostOneStep) {
    TempDir dir;
    const std::string source = fixture("float.wav", kFloat);
    ASSERT_TRUE(encode(source, true, dir.file("plain.raw"),
                       BASS_ENCODE_PCM | BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT));
    ASSERT_TRUE(
        encode(source, true, dir.file("dither.raw"),
               BASS_ENCODE_PCM | BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT | BASS_ENCODE_DITHER));
    const auto plain = readFile(dir.file("plain.raw")), dithered = readFile(dir.file("dither.raw"));
    // Needed before the loop, which uses one index for both buffers.
    ASSERT_EQ(plain.size(), dithered.size());
    size_t changed = 0;
    for (size_t i = 0; i < plain.size(); i += 2) {
        int16_t a, b;
        std::memcpy(&a, &plain[i], 2);
        std::memcpy(&b, &dithered[i], 2);
        // The operands are promoted to int, so even the difference between 32767 and -32768 cannot
        // overflow.
        ASSERT_LE(std::abs(a - b), 1);
        changed += a != b;
    }
    // Without this check an ignored flag would pass, as identical files differ by no step at all.
    // A twentieth of the bytes is a tenth of the 2-byte samples: more than 13230 of 132300 must
    // change.
    EXPECT_GT(changed, plain.size() / 20);
}

TEST_F(Encoders, AFileThatCannotBeWrittenIsReported) {
    const std::string source = fixture("flac16.flac", kFlac16);
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
    // A folder that does not exist is noticed when the file is created, so the start itself fails.
    // The channel survives the refusal and is used again below.
    EXPECT_EQ(
        BASS_Encode_Start(ch, "/nonexistent-folder/out.wav", BASS_ENCODE_PCM, nullptr, nullptr),
        0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);

    // A full disk: the start succeeds, the writes fail. Only where the
    // device is there, so that no test creates a file in /dev.
    if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const DWORD enc = BASS_Encode_Start(ch, "/dev/full", BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE,
                                        nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    // Nothing has been read yet, so the encoder still counts as running; the failure appears only
    // once data reaches the device.
    EXPECT_EQ(BASS_Encode_IsActive(enc), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    readAll(ch, 102400);
    EXPECT_EQ(BASS_Encode_IsActive(enc), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    // The state can be asked through the channel's handle as well as the encoder's, and both must
    // show that it has stopped.
    EXPECT_EQ(BASS_Encode_IsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    // With an automatically freed encoder, the result of freeing the channel is the last chance to
    // report lost output, and the error code must name the cause.
    EXPECT_FALSE(BASS_StreamFree(ch));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
}

TEST(WavHeader, Rf64HeaderCarriesTheSizesInDs64) {
    bass::WavLayout layout;
    layout.rate = 48000;
    layout.channels = 2;
    layout.channelMask = 3;
    layout.sample.bits = 24;
    layout.rf64Ready = true;
    // More than the 4 GiB a 32-bit size field can express, so the real sizes must go into the
    // 64-bit fields.
    const uint64_t dataBytes = 6ull << 30; // 6 GiB
    const std::string plain = bass::buildWavHeader(layout, 0, false);
    const std::string rf64 = bass::buildRf64Header(layout, dataBytes);
    // The writer can put the second header over the first only if both have the same length;
    // otherwise the samples behind it would be overwritten or shifted.
    ASSERT_EQ(plain.size(), rf64.size()) << "the RF64 header replaces the reserved one in place";
    std::vector<uint8_t> h(rf64.begin(), rf64.end());
    EXPECT_EQ(rf64.substr(0, 4), "RF64");
    EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
    const size_t ds64 = chunk(h, "ds64");
    // Payload offset 20 means that the chunk comes directly after the 12-byte file header, ahead
    // of the format chunk.
    ASSERT_EQ(ds64, 20u);
    // Each 64-bit value is stored as two little-endian halves, low half first. The high half is
    // widened before it is shifted by 32.
    const uint64_t riff = le32(h, ds64) | (uint64_t{le32(h, ds64 + 4)} << 32);
    const uint64_t data = le32(h, ds64 + 8) | (uint64_t{le32(h, ds64 + 12)} << 32);
    const uint64_t frames = le32(h, ds64 + 16) | (uint64_t{le32(h, ds64 + 20)} << 32);
    EXPECT_EQ(riff, rf64.size() - 8 + dataBytes);
    EXPECT_EQ(data, dataBytes);
    // A frame is two channels of 3 bytes, so 6442450944 bytes make 1073741824 frames.
    EXPECT_EQ(frames, dataBytes / 6);
    // The header ends with the data chunk's identifier and size, so the samples can follow it
    // immediately.
    EXPECT_EQ(rf64.substr(rf64.size() - 8, 4), "data");
    EXPECT_EQ(le32(h, h.size() - 4), 0xFFFFFFFFu);

    // ffmpeg reads an RF64 file made with this header.
    TempDir dir;
    // A small file is enough, since the form of the header does not depend on size: 6000 bytes at
    // 6 per frame must be read as 1000 frames.
    std::string small = bass::buildRf64Header(layout, 6000);
    small.append(6000, '\0');
    writeFile(dir.file("rf64.wav"), std::vector<uint8_t>(small.begin(), small.end()));
    EXPECT_EQ(ffmpegSampleCount(dir.file("rf64.wav")), 1000);
}

// Runs of spaces and tabs separate arguments, and quotes group text even in the middle of a word.
// A backslash escapes only a double quote and is otherwise kept, so Windows paths survive. An
// empty pair of quotes is an argument of its own, an empty line gives none, and shell operators
// are ordinary text.
TEST(CommandLine, SplitsWithoutAShell) {
    struct Row {
        const char* line;
        std::vector<std::string> args;
    } rows[] = {
        {"faac -o out.m4a -", {"faac", "-o", "out.m4a", "-"}},
        {"  spaced\t out  ", {"spaced", "out"}},
        {"\"/opt/my encoders/qaac\" -o \"/tmp/a b.m4a\" -",
         {"/opt/my encoders/qaac", "-o", "/tmp/a b.m4a", "-"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"C:\\enc\\faac.exe x\\y", {"C:\\enc\\faac.exe", "x\\y"}},
        {"a \"\" b", {"a", "", "b"}},
        {"half\"quoted arg\"tail", {"halfquoted argtail"}},
        {"; rm -rf / && $(evil)", {";", "rm", "-rf", "/", "&&", "$(evil)"}},
        {"", {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(bass::splitCommandLine(r.line), r.args) << r.line;
}

std::string streamHeaderOf(const std::vector<uint8_t>& recorded, size_t* dataStart) {
    // The position of the first sample, or 0 when there is no data chunk. The returned header is
    // then empty, so callers check the offset before they use it.
    const size_t data = chunk(recorded, "data");
    *dataStart = data;
    return std::string(recorded.begin(),
                       recorded.begin() + static_cast<long>(std::min(data, recorded.size())));
}

TEST_F(Encoders, TheProgramReceivesTheHeaderAndEverySample) {
    TempDir dir;
    const std::string source = fixture("flac24.flac", kFlac24);
    const std::string rec = dir.file("recorded");
    // Without BASS_ENCODE_PCM the target is a command to run, not a file name. The helper saves
    // what arrives on its standard input.
    ASSERT_TRUE(encode(source, true, dq(recorder()) + " " + dq(rec), BASS_ENCODE_FP_24BIT));
    const auto recorded = readFile(rec);
    size_t data = 0;
    streamHeaderOf(recorded, &data);
    ASSERT_GT(data, 0u);
    EXPECT_EQ(std::string(recorded.begin(), recorded.begin() + 4), "RIFF");
    // A pipe cannot be rewound to fill in sizes at the end, so both size fields carry the largest
    // value from the start. The data size sits in the 4 bytes before the first sample.
    EXPECT_EQ(le32(recorded, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(recorded, data - 4), 0xFFFFFFFFu);
    const size_t fmt = chunk(recorded, "fmt ");
    // Offsets into the format chunk: channels at 2, sample rate at 4, bits per sample at 14.
    EXPECT_EQ(le16(recorded, fmt + 2), 2);
    EXPECT_EQ(le32(recorded, fmt + 4), 48000u);
    EXPECT_EQ(le16(recorded, fmt + 14), 24);
    // The samples follow, every one of them: the same as the file's own decode.
    const auto samples =
        std::vector<uint8_t>(recorded.begin() + static_cast<long>(data), recorded.end());
    writeFile(dir.file("got.raw"), samples);
    // 1.5 s at 48000 Hz is 72000 frames of 6 bytes. A count below that would mean the pipe was
    // closed before the last block was written.
    EXPECT_EQ(samples.size(), 72000u * 6);
    // The recorded samples have no header of their own, so sox must be told the format, rate and
    // channels.
    EXPECT_EQ(
        capture("sox -t s24 -r 48000 -c 2 " + quote(dir.file("got.raw")) + " -t s32 - | md5sum"),
        capture("sox " + quote(source) + " -t s32 - | md5sum"));

    const std::string source16 = fixture("flac16.flac", kFlac16);
    ASSERT_TRUE(encode(source16, false, dq(recorder()) + " " + dq(rec), BASS_ENCODE_NOHEAD));
    EXPECT_TRUE(readFile(rec) == ffmpegDecode(source16, "s16le"))
        << "bare samples without the header";
}

TEST_F(Encoders, ReferenceEncodersAcceptTheStream) {
    struct Row {
        const char* command; // %s = output
        const char* extension;
    } rows[] = {
        {"flac -s -f -o %s -", "flac"}, {"lame --quiet - %s", "mp3"}, {"oggenc -Q -o %s -", "ogg"}};
    for (const std::string* src : {&kFlac16, &kFlac24}) {
        const std::string source = sourceFile(*src);
        // Matches the output depth to the source, so that nothing is rounded on the way and the
        // FLAC result can be compared exactly.
        const DWORD bits = src == &kFlac16 ? BASS_ENCODE_FP_16BIT : BASS_ENCODE_FP_24BIT;
        for (const Row& r : rows) {
            TempDir dir;
            const std::string out = dir.file(std::string("out.") + r.extension);
            // The output path is filled into the pattern in quotes. A line longer than 511
            // characters would be cut off.
            char command[512];
            std::snprintf(command, sizeof command, r.command, dq(out).c_str());
            SCOPED_TRACE(command);
            ASSERT_TRUE(encode(source, true, command, bits)) << BASS_ErrorGetCode();
            const int64_t frames = ffmpegSampleCount(out);
            const int64_t expected = ffmpegSampleCount(source);
            // FLAC is lossless and must return identical samples. The lossy formats are judged by
            // length alone, with 3000 frames of leeway because encoders such as MP3 pad the
            // stream.
            if (std::string(r.extension) == "flac")
                EXPECT_EQ(capture("sox " + quote(out) + " -t s32 - | md5sum"),
                          capture("sox " + quote(source) + " -t s32 - | md5sum"));
            else
                EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(expected), 3000.0);
        }
    }
}

// A program sees the end of its input only when every copy of the pipe's writing end is closed. If
// one child inherited the other's pipe, it could keep that program waiting, so two encoders run
// side by side here.
TEST_F(Encoders, TwoProgramsAtOnceBothFinish) {
    const std::string source = fixture("flac16.flac", kFlac16);
    TempDir dir;
    bool ok[2] = {false, false};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            // Each thread writes its own array element, and the results are read only after both
            // joins, so no lock is needed. The index is captured by value because the loop goes on
            // changing it.
            ok[i] =
                encode(source, true,
                       "flac -s -f -o " + dq(dir.file("t" + std::to_string(i) + ".flac")) + " -",
                       BASS_ENCODE_FP_16BIT);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    EXPECT_EQ(ffmpegSampleCount(dir.file("t0.flac")), ffmpegSampleCount(source));
    EXPECT_EQ(ffmpegSampleCount(dir.file("t1.flac")), ffmpegSampleCount(source));
}

TEST_F(Encoders, ProgramFailuresReachTheCaller) {
    const std::string source = fixture("flac16.flac", kFlac16);
    TempDir dir;
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
    EXPECT_EQ(BASS_Encode_Start(ch, "/nonexistent/encoder -", 0, nullptr, nullptr), 0u)
        << "a program that cannot be started gives no encoder";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);

    // The helper reads everything and then exits with status 3. All writes succeed, so only the
    // exit status can make the result false.
    EXPECT_FALSE(encode(source, true, dq(recorder()) + " " + dq(dir.file("r")) + " 3", 0))
        << "a non-zero exit status";

    // A program that stops reading early: the writes fail, the host lives on.
    const std::string quitter = dq(recorder()) + " " + dq(dir.file("q")) + " 0 1000";
    // The exit status given to the helper is 0, so the failure must come from the broken pipe. The
    // 16-bit decode has 264600 bytes against the 1000 it reads, too much for a default Linux pipe
    // buffer to absorb.
    const HENCODE enc =
        BASS_Encode_Start(ch, quitter.c_str(), BASS_ENCODE_AUTOFREE, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    readAll(ch, 102400);
    EXPECT_EQ(BASS_Encode_IsActive(enc), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_FALSE(BASS_StreamFree(ch));
    struct sigaction current {};
    // A null new action only queries the current setting. Under the default action a write to a
    // closed pipe would have killed the test, so the library has to deal with the signal without
    // changing it for the whole process.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the process-wide SIGPIPE setting is untouched";
}

TEST_F(Encoders, EncoderCallbacksAndNonChannelsAreRefused) {
    const std::string source = fixture("flac16.flac", kFlac16);
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
    // Captures nothing, so it converts to the plain function pointer the call expects.
    auto proc = [](HENCODE, DWORD, const void*, DWORD, void*) {};
    EXPECT_EQ(BASS_Encode_Start(ch, "x.wav", BASS_ENCODE_PCM, proc, nullptr), 0u);
    // A handle that belongs to no channel is refused with a handle error, and stopping it must
    // fail as well.
    EXPECT_EQ(BASS_Encode_Start(0x7FFFFFF0, "x.wav", BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_Encode_Stop(0x7FFFFFF0));
    TempDir dir;
    const std::string out = dir.file("stopped.wav");
    // Started without BASS_ENCODE_AUTOFREE, so the encoder is ended by an explicit stop while its
    // channel lives on.
    const HENCODE enc = BASS_Encode_Start(ch, out.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    std::vector<char> buffer(40000);
    // 40000 bytes are 10000 frames of 16-bit stereo, only part of the source, so the file's length
    // must follow what was read and not the channel's full length.
    BASS_ChannelGetData(ch, buffer.data(), 40000);
    EXPECT_TRUE(BASS_Encode_Stop(enc)) << "stopping completes the file";
    EXPECT_EQ(ffmpegSampleCount(out), 10000);
    BASS_StreamFree(ch);
}

} // namespace

namespace {

// While SIGCHLD is ignored, the system discards a child's exit status and waiting for the child
// fails. The encoder then cannot know how the program ended and must report failure.
TEST_F(Encoders, WithoutTheProgramsExitStatusSuccessIsNotClaimed) {
    const std::string source = fixture("flac16.flac", kFlac16);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous); // children are reaped by the system
    // cat consumes the whole input, so no write fails and only the unknown exit status is left to
    // decide. The shell is named explicitly because the encoder does not start one itself.
    const bool completed = encode(source, true, "sh -c \"cat >/dev/null; exit 3\"", 0);
    // Restored before the expectation, since the handler is process-wide and later tests depend on
    // real exit statuses.
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_FALSE(completed);
}

} // namespace
