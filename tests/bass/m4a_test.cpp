// The AAC add-on's M4A files: what ffprobe, ffmpeg, mutagen, exiftool,
// AtomicParsley and our own decoding layer make of them; outputs that can't
// be written; and the writer's boxes where sizes and offsets pass 4 GiB.
#include "bass.h"
#include "bassenc_aac.h"
#include "bytes/byte_reader.hpp"
#include "m4a_writer.hpp"

#include "test_support.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The payload of the box at `path` (one type per level) in `data`.
std::optional<std::span<const uint8_t>> findBox(std::span<const uint8_t> data,
                                                const std::vector<std::string_view>& path) {
    std::span<const uint8_t> level = data;
    for (auto type = path.begin(); type != path.end(); ++type) {
        bytes::ByteReader r(level);
        std::optional<std::span<const uint8_t>> found;
        while (!found && !r.atEnd()) {
            const size_t start = r.position();
            const auto size = r.u32be();
            const auto id = r.fourcc();
            if (!size || !id) return std::nullopt;
            uint64_t total = *size;
            if (total == 1) {
                const auto large = r.u64be();
                if (!large) return std::nullopt;
                total = *large;
            }
            const size_t header = r.position() - start;
            if (total < header) return std::nullopt;
            const auto payload = r.bytes(static_cast<size_t>(total - header));
            if (!payload) return std::nullopt;
            if (std::string_view(id->data(), 4) == *type) found = payload;
        }
        if (!found) return std::nullopt;
        level = *found;
    }
    return level;
}

std::vector<uint32_t> words(std::span<const uint8_t> payload) {
    std::vector<uint32_t> out;
    bytes::ByteReader r(payload);
    while (const auto v = r.u32be())
        out.push_back(*v);
    return out;
}

HENCODE startAac(DWORD ch, const char* options, const std::string& out) {
    return BASS_Encode_AAC_StartFile(ch, options, BASS_ENCODE_AUTOFREE, out.c_str());
}

// The samples of a file as our layer decodes it, as float.
std::vector<float> layerDecode(const std::string& path) {
    const DWORD ch = BASS_StreamCreateFile(
        FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    EXPECT_NE(ch, 0u) << path;
    const std::vector<uint8_t> raw = readAll(ch);
    BASS_StreamFree(ch);
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// The shift of `decoded` against `source` (first channel of each) at which
// they match best, within ±maxLag frames.
int bestLag(const std::vector<float>& source, const std::vector<float>& decoded, int channels,
            int maxLag) {
    const size_t frames = std::min(source.size(), decoded.size()) / static_cast<size_t>(channels);
    const size_t length = std::min<size_t>(8192, frames - 2 * static_cast<size_t>(maxLag));
    const size_t start = (frames - length) / 2;
    int best = 0;
    double bestSum = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (size_t i = start; i < start + length; ++i)
            sum += double{source[i * static_cast<size_t>(channels)]} *
                   decoded[(i + static_cast<size_t>(lag)) * static_cast<size_t>(channels)];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

struct Source {
    const char* name;
    int rate;
    int channels;
    int64_t samples; // the source's exact length
    const char* options;
    bool floatChannel;
};

const Source kSources[] = {
    {"stereo 44100", 44100, 2, 110250, "", false},
    {"mono 48000 whole frames", 48000, 1, 93 * 1024, "--vbr 3", true},
    {"stereo 8000 odd length", 8000, 2, 12345, "--vbr 1", false},
    {"six 32000", 32000, 6, 32001, "--vbr 0 --bitrate 320000", true},
    {"stereo 96000", 96000, 2, 48007, "", false},
    {"shorter than a frame", 44100, 1, 100, "", false},
    // No AAC channel configuration fits: a program configuration element.
    {"quad 48000", 48000, 4, 48000, "", false},
    {"seven 44100", 44100, 7, 44100, "", true},
};

std::string sourceFile(const Source& s) {
    return fixture(std::string("m4a-") + s.name + ".wav",
                   "sox -R -r " + std::to_string(s.rate) + " -c " + std::to_string(s.channels) +
                       " -n -b 16 \"$OUT\" synth " + std::to_string(s.samples) +
                       "s pinknoise vol 0.3");
}

class M4aFiles : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override { initAudioLayer(); }
};

TEST_P(M4aFiles, EveryReaderFindsTheSourcesLengthAndTheEncodersDelay) {
    const Source& s = GetParam();
    const std::string source = sourceFile(s);
    TempDir dir;
    const std::string out = dir.file("out.m4a");
    {
        const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0,
                                               BASS_STREAM_DECODE | BASS_STREAM_PRESCAN |
                                                   (s.floatChannel ? BASS_SAMPLE_FLOAT : 0));
        ASSERT_NE(ch, 0u);
        ASSERT_NE(startAac(ch, s.options, out), 0u) << BASS_ErrorGetCode();
        readAll(ch, 102400);
        ASSERT_TRUE(BASS_StreamFree(ch)) << BASS_ErrorGetCode();
    }
    const int64_t n = s.samples;
    const std::vector<float> original = layerDecode(source);
    ASSERT_EQ(static_cast<int64_t>(original.size()), n * s.channels) << "the fixture itself";

    // What ffprobe finds, reading every packet.
    std::map<std::string, std::string> probe;
    std::istringstream probeLines(
        capture("ffprobe -v error -count_packets -show_entries format=format_name,duration:"
                "stream=codec_name,sample_rate,channels,channel_layout,duration_ts,nb_read_packets "
                "-of default=nw=1 " +
                quote(out)));
    for (std::string line; std::getline(probeLines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            probe[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(probe["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(probe["codec_name"], "aac");
    EXPECT_EQ(probe["sample_rate"], std::to_string(s.rate));
    EXPECT_EQ(probe["channels"], std::to_string(s.channels));
    // The program configuration element names the speakers (FFmpeg 5.1
    // finds no name for the seven; the add-on test checks their order).
    if (s.channels == 4) {
        EXPECT_EQ(probe["channel_layout"], "quad");
    }
    // The stream's length in samples is the edit's, the source's.
    EXPECT_EQ(probe["duration_ts"], std::to_string(n));
    const double seconds = static_cast<double>(n) / s.rate;
    ASSERT_FALSE(probe["duration"].empty());
    EXPECT_NEAR(std::stod(probe["duration"]), seconds, 1e-6);

    // The iTunes gapless fields as mutagen reads them: delay, end padding
    // and length, the padding completing the last frame.
    const std::string script = "import sys, mutagen.mp4\n"
                               "f = mutagen.mp4.MP4(sys.argv[1])\n"
                               "print(bytes(f['----:com.apple.iTunes:iTunSMPB'][0]).decode())\n"
                               "print(f['\\xa9too'][0])\n";
    const std::string tags = capture("/usr/bin/python3 -c " + quote(script) + " " + quote(out));
    std::istringstream tagLines(tags);
    std::string smpb, tool;
    std::getline(tagLines, smpb);
    std::getline(tagLines, tool);
    EXPECT_EQ(tool.rfind("Lavc", 0), 0u) << tags;
    ASSERT_FALSE(smpb.empty()) << tags;
    EXPECT_EQ(smpb[0], ' ');
    std::vector<std::string> fields;
    std::istringstream smpbFields(smpb);
    for (std::string f; smpbFields >> f;)
        fields.push_back(f);
    ASSERT_EQ(fields.size(), 12u) << smpb;
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].size(), i == 3 ? 16u : 8u) << smpb;
        EXPECT_EQ(fields[i].find_first_not_of("0123456789ABCDEF"), std::string::npos) << smpb;
        if (i == 0 || i > 3) {
            EXPECT_EQ(std::stoull(fields[i], nullptr, 16), 0u) << smpb;
        }
    }
    const auto delay = static_cast<int64_t>(std::stoull(fields[1], nullptr, 16));
    const auto padding = static_cast<int64_t>(std::stoull(fields[2], nullptr, 16));
    EXPECT_EQ(static_cast<int64_t>(std::stoull(fields[3], nullptr, 16)), n);
    EXPECT_GT(delay, 0);
    EXPECT_LT(padding, 1024);
    ASSERT_FALSE(probe["nb_read_packets"].empty());
    EXPECT_EQ(std::stoll(probe["nb_read_packets"]) * 1024, delay + n + padding);

    // The edit list says the same: from the delay on, the source's length.
    // The media's own duration ends with the source too (the last packet's
    // duration is what was left of it).
    const std::vector<uint8_t> file = readFile(out);
    const auto elst = findBox(file, {"moov", "trak", "edts", "elst"});
    ASSERT_TRUE(elst);
    EXPECT_EQ(words(*elst), (std::vector<uint32_t>{0, 1, static_cast<uint32_t>(n),
                                                   static_cast<uint32_t>(delay), 0x10000}));
    const auto mdhd = findBox(file, {"moov", "trak", "mdia", "mdhd"});
    ASSERT_TRUE(mdhd);
    EXPECT_EQ(words(*mdhd).at(3), static_cast<uint32_t>(s.rate));
    EXPECT_EQ(words(*mdhd).at(4), static_cast<uint32_t>(delay + n));

    // ffmpeg drops the delay as the edit list says; a reader that also
    // honours the edit's end (ours does) stops at the source's last sample,
    // FFmpeg 5.1 plays the last frame's padding too.
    const auto ffmpegCount =
        static_cast<int64_t>(ffmpegDecode(out, "f32le").size() / (4u * s.channels));
    EXPECT_TRUE(ffmpegCount == n || ffmpegCount == n + padding) << ffmpegCount;
    const std::vector<float> decoded = layerDecode(out);
    EXPECT_EQ(static_cast<int64_t>(decoded.size()), n * s.channels);
    // And the first sample is the source's first: the two line up without a shift.
    constexpr int kMaxLag = 1536;
    if (n >= 8 * kMaxLag) {
        EXPECT_EQ(bestLag(original, decoded, s.channels, kMaxLag), 0);
    }

    const std::string exif = capture("exiftool -n -s3 -FileType -Duration " + quote(out));
    std::istringstream exifLines(exif);
    std::string type, duration;
    std::getline(exifLines, type);
    std::getline(exifLines, duration);
    EXPECT_EQ(type, "M4A") << exif;
    ASSERT_FALSE(duration.empty()) << exif;
    EXPECT_NEAR(std::stod(duration), seconds, 1e-4);

    // AtomicParsley's atom tree: the four top-level atoms, the file's size
    // accounted for to the byte, the atoms the readers above rely on.
    const std::string tree = capture("AtomicParsley " + quote(out) + " -T");
    std::vector<std::string> top;
    std::istringstream treeLines(tree);
    for (std::string line; std::getline(treeLines, line);) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.rfind("Atom ", 0) == 0) top.push_back(line.substr(5, 4));
    }
    EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"})) << tree;
    EXPECT_NE(tree.find("Total size: " + std::to_string(file.size()) + " bytes"), std::string::npos)
        << tree;
    for (const char* atom : {"elst", "esds", "stco", "\xC2\xA9too", "----"})
        EXPECT_NE(tree.find(std::string(" Atom ") + atom + " @"), std::string::npos) << atom;
}

INSTANTIATE_TEST_SUITE_P(Sources, M4aFiles, ::testing::ValuesIn(kSources), NameFromField());

TEST(M4aFailures, AnOutputThatCannotBeWrittenIsReported) {
    initAudioLayer();
    const std::string shortSource = sourceFile(kSources[0]);
    const std::string longSource = fixture(
        "m4a-long.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 20 pinknoise vol 0.3");
    const bool full = std::filesystem::is_character_file("/dev/full");
    struct Row {
        const char* what;
        const std::string* source;
        const char* path;
        bool startRefused;
        bool failsWhileWriting; // before the end, when the first block is written
    } rows[] = {
        {"no such folder", &shortSource, "/nonexistent-folder/x.m4a", true, false},
        {"a full disk, at the end", &shortSource, "/dev/full", false, false},
        {"a full disk, while writing", &longSource, "/dev/full", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only where the device is there, so that no test creates a file in /dev.
        if (!r.startRefused && !full) continue;
        const DWORD ch = BASS_StreamCreateFile(FALSE, r.source->c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(ch, 0u);
        const HENCODE enc = startAac(ch, "", r.path);
        if (r.startRefused) {
            EXPECT_EQ(enc, 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
            BASS_StreamFree(ch);
            continue;
        }
        ASSERT_NE(enc, 0u);
        readAll(ch, 102400);
        EXPECT_EQ(
            BASS_Encode_IsActive(enc),
            static_cast<DWORD>(r.failsWhileWriting ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING));
        EXPECT_FALSE(BASS_StreamFree(ch));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
    }
}

// The writer on its own, with positions no test file reaches.

TEST(M4aWriter, TheMediaDataHeaderTakesA64BitSizeOnlyPast4GiB) {
    struct Row {
        uint64_t payload;
        bool wide;
    } rows[] = {{0, false},
                {1000, false},
                {0xFFFFFFFFull - 8, false},
                {0xFFFFFFFFull - 7, true},
                {5ull << 30, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.payload);
        const auto header = bass::m4a::mediaDataHeader(r.payload);
        bytes::ByteReader in(header);
        uint64_t mdatEnd = 0;
        if (r.wide) {
            EXPECT_EQ(in.u32be(), 1u);
            EXPECT_EQ(in.fourcc(), (std::array<char, 4>{'m', 'd', 'a', 't'}));
            mdatEnd = in.u64be().value_or(0);
        } else {
            EXPECT_EQ(in.u32be(), 8u);
            EXPECT_EQ(in.fourcc(), (std::array<char, 4>{'f', 'r', 'e', 'e'}));
            const uint64_t size = in.u32be().value_or(0);
            EXPECT_EQ(in.fourcc(), (std::array<char, 4>{'m', 'd', 'a', 't'}));
            mdatEnd = 8 + size;
        }
        // Either way the payload starts after the 16 bytes and the boxes end with it.
        EXPECT_EQ(mdatEnd, header.size() + r.payload);
    }
}

bass::m4a::AudioTrack testTrack() {
    bass::m4a::AudioTrack t;
    t.sampleRate = 44100;
    t.channels = 2;
    t.decoderConfig = {0x12, 0x10};
    t.delay = 1024;
    t.encoder = "test";
    return t;
}

TEST(M4aWriter, ChunksPast4GiBAreListedIn64Bits) {
    struct Row {
        uint64_t first; // offset of the first packet
        const char* table;
    } rows[] = {{44, "stco"}, {0xFFFFFF00ull, "co64"}, {6ull << 30, "co64"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.first);
        // Three packets a chunk; seven back to back, then one after a gap.
        bass::m4a::SampleTable table(3);
        for (uint64_t i = 0; i < 7; ++i)
            ASSERT_TRUE(table.add(r.first + 100 * i, 100, 1024));
        ASSERT_TRUE(table.add(r.first + 10000, 100, 500));
        const auto moov = bass::m4a::movieBox(testTrack(), table, 7 * 1024 + 500 - 1024);
        ASSERT_TRUE(moov);
        const auto stbl = findBox(*moov, {"moov", "trak", "mdia", "minf", "stbl"});
        ASSERT_TRUE(stbl);
        const auto offsets = findBox(*stbl, {r.table});
        ASSERT_TRUE(offsets) << r.table;
        EXPECT_FALSE(findBox(*stbl, {std::strcmp(r.table, "stco") == 0 ? "co64" : "stco"}));
        bytes::ByteReader in(*offsets);
        in.skip(4);
        EXPECT_EQ(in.u32be(), 4u);
        const size_t width = std::strcmp(r.table, "co64") == 0 ? 8 : 4;
        for (uint64_t expected : {r.first, r.first + 300, r.first + 600, r.first + 10000})
            EXPECT_EQ(in.uNbe(width), expected);
        EXPECT_TRUE(in.atEnd());
        // Chunks of 3, 3, 1 and 1 packets; durations in two runs.
        EXPECT_EQ(words(findBox(*stbl, {"stsc"}).value()),
                  (std::vector<uint32_t>{0, 2, 1, 3, 1, 3, 1, 1}));
        EXPECT_EQ(words(findBox(*stbl, {"stts"}).value()),
                  (std::vector<uint32_t>{0, 2, 7, 1024, 1, 500}));
    }
}

TEST(M4aWriter, DurationsPast32BitsTakeVersion1Boxes) {
    bass::m4a::SampleTable table(43);
    ASSERT_TRUE(table.add(44, 100, 0xFFFFFFFFu));
    ASSERT_TRUE(table.add(144, 100, 0xFFFFFFFFu));
    const uint64_t media = 2 * uint64_t{0xFFFFFFFFu};
    const bass::m4a::AudioTrack track = testTrack();
    const uint64_t length = media - track.delay;
    const auto moov = bass::m4a::movieBox(track, table, length);
    ASSERT_TRUE(moov);
    struct Row {
        std::vector<std::string_view> path;
        size_t durationAt; // from the start of the box's payload
        uint64_t duration;
    } rows[] = {{{"moov", "mvhd"}, 24, length},
                {{"moov", "trak", "tkhd"}, 28, length},
                {{"moov", "trak", "mdia", "mdhd"}, 24, media},
                {{"moov", "trak", "edts", "elst"}, 8, length}};
    for (const Row& r : rows) {
        const auto payload = findBox(*moov, r.path);
        ASSERT_TRUE(payload);
        bytes::ByteReader in(*payload);
        EXPECT_EQ(in.u8(), 1) << "version";
        in.seek(r.durationAt);
        EXPECT_EQ(in.u64be(), r.duration);
    }
    bytes::ByteReader edit(findBox(*moov, {"moov", "trak", "edts", "elst"}).value());
    edit.seek(16);
    EXPECT_EQ(edit.u64be(), track.delay) << "media_time";

    // An edit that would run past the media is refused.
    EXPECT_FALSE(bass::m4a::movieBox(track, table, length + 1));
}

} // namespace
