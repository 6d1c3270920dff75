// Decoding channels: every common format opens with the right facts, decodes
// to the same samples as ffmpeg, reports its exact length and seeks to the
// sample.
#include "bass.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testing_support;

namespace {

// One file format with the command that makes it and the facts expected of it. Both parameterised
// tests run over these rows, so a new row is checked for its decoding and for its seeking.
struct FormatCase {
    const char* name;
    const char* command; // makes $OUT
    // The type follows the container in some cases and the codec in others: FLAC in Matroska
    // reports 0x10900 like a plain FLAC file, but FLAC in Ogg has 0x10901.
    DWORD ctype;
    // Bits per sample of the source. It is 0 for the lossy formats and for floating-point WAV,
    // which have no integer resolution to report.
    DWORD origres;
    DWORD rate;
    DWORD channels;
    // Error energy after a seek relative to the signal's: 0 for lossless codecs;
    // lossy decoders settle to within float rounding, Opus within its convergence.
    double seekTolerance;
    // The file carries its exact length (gapless information or a lossless
    // format): it decodes to 2.5 s to the sample. Others decode like ffmpeg.
    bool exactLength;
};

// Other tests take rows 0 (WAV), 4 (AIFF) and 5 (16-bit FLAC) by index, so new rows belong behind
// these. A file needs more than 50000 frames for the seek test; 2.5 s at 22050 Hz are 55125, but
// at 16000 Hz would be too few. A lossless file that doesn't last 2.5 s, such as frames.ape, has
// exactLength false.
const FormatCase kFormats[] = {
    {"wav16.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2.5 sine 440 sine 554", 0x50001, 16,
     44100, 2, 0, true},
    {"wav24.wav", "sox -R -n -r 48000 -c 2 -b 24 \"$OUT\" synth 2.5 sine 440 sine 554", 0x50001, 24,
     48000, 2, 0, true},
    {"wav8.wav", "sox -R -n -r 22050 -c 1 -b 8 -e unsigned \"$OUT\" synth 2.5 sine 440", 0x50001, 8,
     22050, 1, 0, true},
    {"wavfloat.wav",
     "sox -R -n -r 44100 -c 2 -b 32 -e floating-point \"$OUT\" synth 2.5 sine 440 sine 554",
     0x50003, 0, 44100, 2, 0, true},
    {"tone.aiff", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2.5 sine 440 sine 554", 0x10006, 16,
     44100, 2, 0, true},
    {"flac16.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2.5 sine 440 sine 554", 0x10900,
     16, 44100, 2, 0, true},
    {"flac24.flac", "sox -R -n -r 96000 -c 2 -b 24 \"$OUT\" synth 2.5 sine 440 sine 554", 0x10900,
     24, 96000, 2, 0, true},
    {"six.flac",
     "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 2.5 sine 100 sine 200 sine 300 sine 400 sine "
     "500 sine 600",
     0x10900, 16, 48000, 6, 0, true},
    {"cbr.mp3",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && lame --quiet -b "
     "128 \"$OUT.wav\" \"$OUT\"",
     0x10005, 0, 44100, 2, 1e-6, true},
    {"vbr.mp3",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && lame --quiet -V 4 "
     "\"$OUT.wav\" \"$OUT\"",
     0x10005, 0, 44100, 2, 1e-6, true},
    {"tone.ogg",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && oggenc -Q -q 4 -o "
     "\"$OUT\" \"$OUT.wav\"",
     0x10002, 0, 44100, 2, 1e-6, true},
    {"tone.opus",
     "sox -R -n -r 48000 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && opusenc --quiet "
     "\"$OUT.wav\" \"$OUT\"",
     0x11200, 0, 48000, 2, 1e-3, true},
    {"aac.m4a",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a aac -b:a 128k \"$OUT\"",
     0x10b01, 0, 44100, 2, 1e-6, true},
    {"tone.aac",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a aac -b:a 128k -f adts "
     "\"$OUT\"",
     0x10b00, 0, 44100, 2, 1e-6, false},
    {"alac.m4a",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -sample_fmt s16p -c:a alac "
     "\"$OUT\"",
     0x10e00, 16, 44100, 2, 0, true},
    {"oggflac.oga",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a flac -f ogg \"$OUT\"",
     0x10901, 16, 44100, 2, 0, true},
    {"tone.wv",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -sample_fmt s16p -c:a wavpack "
     "\"$OUT\"",
     0x10500, 16, 44100, 2, 0, true},
    {"tone.mpc",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && mpcenc --silent "
     "\"$OUT.wav\" \"$OUT\" 2>/dev/null",
     0x10a00, 0, 44100, 2, 1e-6, true},
    {"tone.tta",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -sample_fmt s16 -c:a tta \"$OUT\"",
     0x10f00, 16, 44100, 2, 0, true},
    {"tone.mp2", "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a mp2 \"$OUT\"",
     0x10004, 0, 44100, 2, 1e-6, false},
    {"tone.ac3", "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=48000' -ac 2 -c:a ac3 \"$OUT\"",
     0x11000, 0, 48000, 2, 1e-6, false},
    {"tone.wma", "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a wmav2 \"$OUT\"",
     0x10300, 0, 44100, 2, 1e-6, false},
    {"tone.mka",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -sample_fmt s16 -c:a flac "
     "\"$OUT\"",
     0x10900, 16, 44100, 2, 0, true},
    // Monkey's Audio 3.99 ("normal"), made by Debian's Java port of its
    // encoder (libjmac-java), which the tests don't install.
    {"tone.ape", "cp " KLANGOR_BASS_TESTS "/files/tone-mac399-normal.ape \"$OUT\"", 0x10700, 16,
     22050, 1, 0, true},
    // Three frames of 73728 samples (20 s at 8 kHz), each decoded as frames
    // of 4608 of which only the first has a time stamp; made the same way.
    {"frames.ape", "cp " KLANGOR_BASS_TESTS "/files/frames-mac399-normal.ape \"$OUT\"", 0x10700, 16,
     8000, 1, 0, false},
    {"tone.w64", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2.5 sine 440 sine 554", 0x50001, 16,
     44100, 2, 0, true},
    {"rf64.wav",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -rf64 always -c:a pcm_s16le "
     "\"$OUT\"",
     0x50001, 16, 44100, 2, 0, true},
    {"tone.au", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2.5 sine 440 sine 554", 0x10000, 16,
     44100, 2, 0, true},
    {"tone.caf",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a pcm_s16be \"$OUT\"", 0x10000,
     16, 44100, 2, 0, true},
    {"tone.adx",
     "ffmpeg -v error -f lavfi -i 'sine=440:d=2.5:r=44100' -ac 2 -c:a adpcm_adx \"$OUT\"", 0x1f000,
     0, 44100, 2, 1e-6, false},
    // Vorbis with short blocks after long ones inside pages: FFmpeg's Ogg
    // demuxer gives such packets durations 448 samples short.
    {"transients.ogg",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 0.05 whitenoise vol 0.5 pad 0 0.2 repeat 9 "
     "&& oggenc -Q -q 4 -o \"$OUT\" \"$OUT.wav\"",
     0x10002, 0, 44100, 2, 1e-6, true},
    // Vorbis headers laid out as other encoders do: the setup header over
    // several pages, and its last page shared with the first audio packets.
    {"split setup.ogg",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && oggenc -Q -q 4 -o "
     "\"$OUT.ogg\" \"$OUT.wav\" && /usr/bin/python3 " KLANGOR_BASS_TESTS
     "/ogg_pages.py split-setup \"$OUT.ogg\" \"$OUT\"",
     0x10002, 0, 44100, 2, 1e-6, true},
    {"shared page.ogg",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2.5 sine 440 sine 554 && oggenc -Q -q 4 -o "
     "\"$OUT.ogg\" \"$OUT.wav\" && /usr/bin/python3 " KLANGOR_BASS_TESTS
     "/ogg_pages.py shared-page \"$OUT.ogg\" \"$OUT\"",
     0x10002, 0, 44100, 2, 1e-6, true},
};

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override { initAudioLayer(); }
};

// Copies the bytes instead of casting the pointer, which would break C++'s aliasing rules. Bytes
// left over after the last whole float are dropped.
std::vector<float> asFloats(const std::vector<uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The length is asked for before anything is read, then compared with what the reads deliver, and
// the samples are compared with FFmpeg's decode of the same file.
TEST_P(DecodeFormats, OpensWithItsFactsAndDecodesLikeFfmpegToTheExactLength) {
    const FormatCase& c = GetParam();
    const std::string path = fixture(c.name, c.command);

    // BASS_SAMPLE_FLOAT makes the output comparable with FFmpeg's f32le byte for byte.
    // BASS_STREAM_PRESCAN is needed for an exact length in formats that don't state one.
    const DWORD ch = BASS_StreamCreateFile(
        FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(ch, 0u) << "error " << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(ch, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    EXPECT_EQ(info.origres, c.origres);
    EXPECT_EQ(info.freq, c.rate);
    EXPECT_EQ(info.chans, c.channels);

    const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
    const std::vector<uint8_t> ours = readAll(ch, 100000);
    // readAll stops at the read that fails. Its code has to be fetched here, ahead of the next
    // BASS call.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(length, ours.size()) << "the pre-scanned length is the decoded length";

    const std::vector<uint8_t> reference = ffmpegDecode(path, "f32le");
    // Bytes per frame: a float for each channel, so 8 for stereo and 24 for six channels.
    const size_t frameBytes = 4 * c.channels;
    // 2.5 s written as rate * 5 / 2 in integers, multiplied first so that nothing is lost: 44100
    // gives 110250 frames and 22050 gives 55125.
    if (c.exactLength)
        EXPECT_EQ(ours.size() / frameBytes, c.rate * 5 / 2) << "the source's exact length";
    else
        EXPECT_EQ(ours.size(), reference.size()) << "the length ffmpeg decodes";
    // ffmpeg leaves the end padding of AAC in MP4 in place; otherwise the same.
    ASSERT_LE(ours.size(), reference.size());
    // std::equal reads as many bytes from the reference as there are in ours. The length check
    // just before this stops the test if the reference is shorter, which would mean reading past
    // its end.
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin()))
        << "same samples as ffmpeg";
    EXPECT_TRUE(BASS_StreamFree(ch));
}

// The file is first decoded from start to end on the same channel, and that result is the
// reference for the reads after each seek. A codec's own losses therefore don't count, just what
// the seek changes.
TEST_P(DecodeFormats, SeeksToTheSample) {
    const FormatCase& c = GetParam();
    const std::string path = fixture(c.name, c.command);
    const DWORD ch = BASS_StreamCreateFile(
        FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(ch, 0u);
    const std::vector<float> whole = asFloats(readAll(ch));
    const size_t frameFloats = c.channels;
    const size_t frames = whole.size() / frameFloats;
    // The targets are unsigned differences such as frames - 20000, which would wrap round to huge
    // numbers for a short file. Hence an ASSERT before they are formed.
    ASSERT_GT(frames, 50000u);

    // From the end into the last page, backwards, forwards a long way,
    // forwards a little, and back to the start.
    for (size_t target : {frames - 4096, frames / 2 + 7, size_t{12345}, frames - 20000,
                          frames - 19000, size_t{0}}) {
        SCOPED_TRACE("target frame " + std::to_string(target));
        // Positions are in bytes of decoded floats: frame 12345 of a stereo file is at 12345 * 4 *
        // 2 = 98760.
        ASSERT_TRUE(BASS_ChannelSetPosition(ch, target * 4 * frameFloats, BASS_POS_BYTE))
            << BASS_ErrorGetCode();
        // The position has to read back as the one asked for, even where a decoder must start
        // earlier to settle.
        EXPECT_EQ(BASS_ChannelGetPosition(ch, BASS_POS_BYTE), target * 4 * frameFloats);
        // 4096 frames are just what remains after the first target, frames - 4096, so that read
        // has to reach the last sample without coming up short.
        std::vector<float> got(4096 * frameFloats);
        const DWORD n = BASS_ChannelGetData(ch, got.data(), static_cast<DWORD>(got.size() * 4));
        ASSERT_EQ(n, got.size() * 4);
        double err = 0, energy = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The difference is summed as squares, so errors of opposite sign can't cancel out.
            const double d = got[i] - whole[target * frameFloats + i];
            err += d * d;
            // The cast makes the product a double, so the energy is not rounded to float precision
            // before it is added.
            energy += double(whole[target * frameFloats + i]) * whole[target * frameFloats + i];
        }
        // With a tolerance of 0 the error must be exactly 0, which means that every sample is
        // equal. 1e-6 allows an error 60 dB below the signal, 1e-3 one of 30 dB below. "Less or
        // equal" lets a perfect match pass.
        EXPECT_LE(err, energy * c.seekTolerance) << "the same samples as the linear decode";
    }
    BASS_StreamFree(ch);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormats, ::testing::ValuesIn(kFormats), NameFromField());

class Decode : public ::testing::Test {
protected:
    void SetUp() override { initAudioLayer(); }
};

// Without BASS_SAMPLE_FLOAT the channel gives 16-bit samples, so a stereo frame is 4 bytes and a
// second is 176400.
TEST_F(Decode, SixteenBitChannelsMatchFfmpegAndSecondsConvertByWholeFrames) {
    const std::string path = fixture("flac16.flac", kFormats[5].command);
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(ch, 0u);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(ch, 1.0), 44100u * 4);
    // 0.00001 s at 44100 Hz is 0.441 of a frame, which is rounded down.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(ch, 0.00001), 0u); // less than one frame
    // The 3 extra bytes don't complete another frame and don't count, so the result is exactly one
    // second.
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(ch, 44100 * 4 + 3), 1.0);
    EXPECT_TRUE(readAll(ch) == ffmpegDecode(path, "s16le"));
    BASS_StreamFree(ch);
}

// Walks a channel through its states: playing, read to the last byte, ended, and playing again
// after a seek.
TEST_F(Decode, AnEndedChannelReadsAgainAfterSetPosition) {
    const std::string path = fixture("flac16.flac", kFormats[5].command);
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(ch, 0u);
    const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
    std::vector<uint8_t> buffer(length);
    // Reading exactly the length leaves the channel active until a read gives -1.
    ASSERT_EQ(BASS_ChannelGetData(ch, buffer.data(), static_cast<DWORD>(length)), length);
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    // The end is reported as -1 with an error code, not as a read of 0 bytes. This call is also
    // what changes the state to stopped.
    EXPECT_EQ(BASS_ChannelGetData(ch, buffer.data(), 4096), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));

    // Setting a position is enough to make an ended channel active again, before anything is read.
    ASSERT_TRUE(BASS_ChannelSetPosition(ch, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    std::vector<uint8_t> again = readAll(ch);
    EXPECT_TRUE(again == std::vector<uint8_t>(buffer.begin(), buffer.end()));
    // Four bytes are one 16-bit stereo frame, so this asks for a position one frame beyond the
    // end.
    EXPECT_FALSE(BASS_ChannelSetPosition(ch, length + 4, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    BASS_StreamFree(ch);
}

// The full decode is the reference, and each later read is compared with the slice of it that lies
// between the start position and the end that has been set.
TEST_F(Decode, AnEndPositionEndsTheReadsThereWhereverTheyStart) {
    const std::string path = fixture("flac16.flac", kFormats[5].command);
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(ch, 0u);
    const std::vector<uint8_t> whole = readAll(ch);
    // Three frames past the middle, in whole frames of 4 bytes: 441000 bytes are 110250 frames,
    // half of that is 55125, and 55128 * 4 gives 220512.
    const QWORD end = (whole.size() / 4 / 2 + 3) * 4;
    // The bytes from the first position up to, but not including, the second.
    auto part = [&](QWORD from, QWORD to) {
        return std::vector<uint8_t>(whole.begin() + static_cast<long>(from),
                                    whole.begin() + static_cast<long>(to));
    };
    // Set while reading, with the decoder running ahead; a byte count that
    // splits a frame is taken as the frame before.
    ASSERT_TRUE(BASS_ChannelSetPosition(ch, 4000, BASS_POS_BYTE));
    std::vector<uint8_t> first(4096);
    // This read ends at byte 4000 + 4096 = 8096, which is where the comparison after the end is
    // set has to begin.
    ASSERT_EQ(BASS_ChannelGetData(ch, first.data(), 4096), 4096u);
    // end + 2 is in the middle of a frame and counts as end. Taken as it stands, or rounded up, it
    // would make the next read longer than the slice.
    ASSERT_TRUE(BASS_ChannelSetPosition(ch, end + 2, BASS_POS_END));
    EXPECT_TRUE(readAll(ch, 10000) == part(8096, end));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    // A seek reads up to it again; a later end lets the reads go on.
    ASSERT_TRUE(BASS_ChannelSetPosition(ch, 400, BASS_POS_BYTE));
    // The end stays in force after a seek; it is not used up by being reached once.
    EXPECT_TRUE(readAll(ch) == part(400, end));
    // Moving the end 8000 bytes, or 2000 frames, further makes the stopped channel active without
    // a seek. The reads then carry on from the old end, with nothing repeated or left out.
    ASSERT_TRUE(BASS_ChannelSetPosition(ch, end + 8000, BASS_POS_END));
    EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    EXPECT_TRUE(readAll(ch) == part(end, end + 8000));
    BASS_StreamFree(ch);
}

// Files cut short, or with something behind the samples, have a stated length that differs from
// what a simple look at the file's size would give. For each one the length reported must equal
// what decodes, and a seek must land on its frame.
TEST_F(Decode, FilesThatStateTheirLengthAreAsLongAsWhatTheyHold) {
    // PCM's stated length is taken without a scan, within what the file
    // holds; Monkey's Audio's once its last sample decodes.
    TempDir dir;
    const std::vector<uint8_t> wav = readFile(fixture("wav16.wav", kFormats[0].command));
    const std::vector<uint8_t> aiff = readFile(fixture("tone.aiff", kFormats[4].command));
    const std::vector<uint8_t> ape = readFile(KLANGOR_BASS_TESTS "/files/frames-mac399-normal.ape");
    // Takes the bytes by value, so shortening them leaves the original usable for other rows.
    auto cut = [](std::vector<uint8_t> bytes, size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    // The chunk is 20 bytes: an 8-byte header stating 12, then INFO, INAM and a zero size. The
    // explicit 20 is needed because the text contains zero bytes. The RIFF header is left as it
    // was, and a reader that took everything up to the file's end as samples would return too
    // many.
    std::vector<uint8_t> listAfter = wav; // a LIST chunk behind the samples
    for (const char c : std::string("LIST\x0c\0\0\0INFOINAM\0\0\0\0", 20))
        listAfter.push_back(static_cast<uint8_t>(c));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool likeFfmpeg; // ffmpeg decodes the same (it keeps a cut APE frame's start)
    } rows[] = {{"cut mid-frame.wav", cut(wav, wav.size() / 2 + 3), true},
                {"list after.wav", listAfter, true},
                {"cut.aiff", cut(aiff, aiff.size() / 3 + 1), true},
                {"whole.ape", ape, true},
                {"cut.ape", cut(ape, ape.size() / 2), false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(dir.file(r.name), r.bytes);
        const std::string path = dir.file(r.name);
        const DWORD ch =
            BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0,
                                  BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        ASSERT_NE(ch, 0u) << BASS_ErrorGetCode();
        const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
        const std::vector<uint8_t> all = readAll(ch);
        EXPECT_EQ(length, all.size()) << "the length is the decoded length";
        // The cut Monkey's Audio file is left out of this comparison, but it still has to pass the
        // length and seek checks.
        if (r.likeFfmpeg) {
            EXPECT_TRUE(all == ffmpegDecode(path, "f32le")) << "as ffmpeg decodes";
        }
        // A seek lands on its frame without the file scanned for an index.
        const QWORD target = all.size() / 8 / 3 * 8 + 8 * 5;
        ASSERT_TRUE(BASS_ChannelSetPosition(ch, target, BASS_POS_BYTE));
        std::vector<uint8_t> got(4096);
        ASSERT_EQ(BASS_ChannelGetData(ch, got.data(), 4096), 4096u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(target)));
        BASS_StreamFree(ch);
    }
}

// The file is created under its UTF-8 name and opened by its UTF-16 name, so it can be found only
// if the name is converted correctly.
TEST_F(Decode, UnicodeNamesOpenAndAreReportedBack) {
    TempDir dir;
    const std::string path = dir.file("t\xC3\xB6n.flac"); // "tön.flac"
    std::filesystem::copy_file(fixture("flac16.flac", kFormats[5].command), path);
    std::u16string name = utf16(dir.path().string()) + u"/t\u00F6n.flac";
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, name.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    ASSERT_NE(ch, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(ch, &info);
    // With BASS_UNICODE the name in the info structure is UTF-16, hence the cast. It is copied
    // into a string while the channel still exists.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(info.filename)), name);
    BASS_StreamFree(ch);
}

// Builds the file byte by byte from its three chunks, so no DSD encoder is needed. A PCM channel
// at the end serves as the opposite case.
TEST_F(Decode, DsdReportsItsRateAndOneBit) {
    // A DSF file of DSD silence: 2822400 Hz, stereo, 44 blocks of 4096 bytes per channel.
    TempDir dir;
    std::vector<uint8_t> file;
    auto put = [&](const void* p, size_t n) {
        file.insert(file.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // The number is appended as it lies in memory. DSF is little-endian, so this gives the right
    // bytes on a little-endian machine.
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u64 = [&](uint64_t v) { put(&v, 8); };
    const uint32_t perChannel = 4096 * 44;
    // A chunk's size includes its own 12-byte header: 12 + 180224 * 2 = 360460.
    const uint64_t dataSize = 12 + uint64_t{perChannel} * 2;
    // The file's total is the sum of its chunks: 28 + 52 + 360460 = 360540. The comma operator
    // evaluates from left to right, so the fields are written in the order they are listed.
    put("DSD ", 4), u64(28), u64(28 + 52 + dataSize), u64(0);
    // The sample count is per channel and in bits, eight to a byte: 180224 * 8 = 1441792.
    put("fmt ", 4), u64(52), u32(1), u32(0), u32(2), u32(2), u32(2822400), u32(1),
        u64(uint64_t{perChannel} * 8), u32(4096), u32(0);
    put("data", 4), u64(dataSize);
    // The filler has as many ones as zeros in each byte, so it averages to the middle level, which
    // is silence in DSD. Zero bytes would not be.
    file.insert(file.end(), perChannel * 2, 0x69);
    writeFile(dir.file("s.dsf"), file);

    const DWORD ch = BASS_StreamCreateFile(FALSE, dir.file("s.dsf").c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(ch, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(ch, &info);
    EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_DSD));
    EXPECT_EQ(info.origres, 1u);
    float rate = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(ch, BASS_ATTRIB_DSD_RATE, &rate));
    // The comparison can be exact, because whole numbers up to 16777216 are represented exactly in
    // a float.
    EXPECT_EQ(rate, 2822400.0f);
    BASS_StreamFree(ch);

    const DWORD pcm = BASS_StreamCreateFile(
        FALSE, fixture("flac16.flac", kFormats[5].command).c_str(), 0, 0, BASS_STREAM_DECODE);
    // The attribute has to be refused here, not reported as 0, so that a caller can tell DSD from
    // PCM by the result.
    EXPECT_FALSE(BASS_ChannelGetAttribute(pcm, BASS_ATTRIB_DSD_RATE, &rate));
    BASS_StreamFree(pcm);
}

// A four-channel ProTracker module with one sample played on row 0.
std::vector<uint8_t> makeModule() {
    // The header is 1084 bytes: a 20-byte title, 31 sample headers of 30, two bytes for the song,
    // 128 pattern numbers and a 4-byte tag. Fields left at zero give empty samples, and pattern 0
    // throughout.
    std::vector<uint8_t> m(1084, 0);
    std::memcpy(m.data(), "klangor test", 12);
    const uint16_t sampleWords = 2000;
    uint8_t* s1 = m.data() + 20; // first sample header
    std::memcpy(s1, "square", 6);
    // Lengths are stored in 16-bit words, high byte first: 2000 is written as 0x07 0xD0 and stands
    // for the 4000 bytes appended at the end.
    s1[22] = sampleWords >> 8, s1[23] = sampleWords & 0xFF;
    s1[25] = 64; // volume
    s1[29] = 1;  // repeat length 1 word: no loop
    m[950] = 1;  // song length: one pattern
    m[951] = 127;
    // This tag marks a module with 31 samples and four channels, and so fixes the size of a
    // pattern.
    std::memcpy(m.data() + 1080, "M.K.", 4);
    // 64 rows of four channels at 4 bytes a note are 1024 bytes. The period 214 is 0x0D6, split
    // into 0x00 and 0xD6, and the 0x10 in the third byte carries the sample number in its upper
    // half.
    std::vector<uint8_t> pattern(1024, 0);
    // Row 0, channel 0: sample 1 at period 214 (C-3).
    pattern[0] = 0x00 | (214 >> 8), pattern[1] = 214 & 0xFF, pattern[2] = 0x10;
    m.insert(m.end(), pattern.begin(), pattern.end());
    // A square wave with a period of 32 bytes: 16 at 0xC0, which is -64 as a signed sample, then
    // 16 at 0x40, which is +64.
    for (int i = 0; i < sampleWords * 2; ++i)
        m.push_back((i / 16) % 2 ? 0x40 : 0xC0);
    return m;
}

TEST_F(Decode, ModulesOpenOnlyThroughTheModuleLoaderAtTheGivenRate) {
    TempDir dir;
    const std::string path = dir.file("tune.mod");
    writeFile(path, makeModule());
    // The same file is valid for the module loader below, so this failure shows that streams turn
    // modules away by kind.
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);

    // A module has no sampling rate of its own; it is rendered at the rate given here. 32000
    // differs from the 44100 used elsewhere, so a default can't pass for it.
    const DWORD music =
        BASS_MusicLoad(FALSE, path.c_str(), 0, 0,
                       BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN | BASS_SAMPLE_FLOAT, 32000);
    ASSERT_NE(music, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(music, &info);
    EXPECT_EQ(info.freq, 32000u);
    EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_MUSIC_MOD));
    const QWORD length = BASS_ChannelGetLength(music, BASS_POS_BYTE);
    const std::vector<uint8_t> all = readAll(music);
    // A tick lasts 2.5 / 125 = 0.02 s, so 64 rows of 6 ticks take 7.68 s. The check that follows
    // takes this same length in seconds and accepts 7.55 to 7.85.
    EXPECT_EQ(all.size(), length);
    // 64 rows at speed 6 and 125 BPM play 7.68 s; the renderer lets the last note ring a little.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(music, length), 7.7, 0.15);
    // The length alone would also be right for a silent rendering, so at least one sample has to
    // be clearly above zero.
    bool sound = false;
    for (float v : asFloats(all))
        sound |= std::fabs(v) > 0.01f;
    EXPECT_TRUE(sound);
    EXPECT_TRUE(BASS_MusicFree(music));
}

TEST_F(Decode, InitialisationIsNeededOnceAndOnlyOnce) {
    // SetUp has already initialised the audio layer, so this second attempt on device 0 has to
    // fail and leave the first one in force.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(BASS_SetDevice(0));
    EXPECT_EQ(BASS_GetDevice(), 0u);
    EXPECT_FALSE(BASS_Init(1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_PluginLoad("/nonexistent/libbass_aac.so", 0), 0u);
    // This file exists but is not a library, unlike the path before it, which doesn't exist. Both
    // have to return 0.
    EXPECT_EQ(BASS_PluginLoad(fixture("flac16.flac", kFormats[5].command).c_str(), 0), 0u);
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1));
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_FLOATDSP), 1u);
    // The setting is global and outlives this test, so it is put back to 0 for others that run in
    // the same process.
    BASS_SetConfig(BASS_CONFIG_FLOATDSP, 0);
}

} // namespace
