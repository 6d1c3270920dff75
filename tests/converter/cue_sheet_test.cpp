// Cue sheets: what the reader takes from real-world sheets, and where their
// tracks begin, against cuetools' cuebreakpoints on the same sheet.
#include "cue/cue_sheet.hpp"
#include "cue/track_ranges.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using namespace klangor::cue;
using namespace testing_support;

namespace {

// "m:ss.ff", as cuebreakpoints prints a time of CD frames.
std::string breakpoint(uint64_t frames) {
    // 32 characters are enough for a count of any size: the largest 64-bit one divided by 4500 has
    // 16 digits of minutes, and ":ss.ff" and the closing NUL add seven more.
    char text[32];
    // There are 75 CD frames to a second: 18033 frames are 240 seconds and 33 frames, printed as
    // 4:00.33. Minutes are not carried into hours, so an index at 61:02:07 stays 61:02.07.
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                  static_cast<unsigned long long>(frames / 75 / 60),
                  static_cast<unsigned long long>(frames / 75 % 60),
                  static_cast<unsigned long long>(frames % 75));
    return text;
}

// Where the tracks after the first begin, one per line.
std::string ourBreakpoints(const std::string& sheet, const RangeOptions& options) {
    const ReadResult r = ReadCueSheet(sheet);
    // A function that returns a value can't use ASSERT_TRUE, so the failure is recorded here and
    // the next line leaves before the empty result is dereferenced.
    EXPECT_TRUE(r.sheet) << r.line << ": " << r.message;
    if (!r.sheet) return {};
    std::string out;
    const std::vector<TrackRange> ranges = TrackRanges(*r.sheet, options);
    // Counting from 1 leaves out where the first track begins, since cuebreakpoints lists only the
    // cuts between tracks.
    for (size_t i = 1; i < ranges.size(); ++i)
        out += breakpoint(ranges[i].begin) + "\n";
    return out;
}

// Writes the sheet byte for byte, so CR LF line ends reach cuetools as they are. The mode goes
// into the command unquoted: an empty one adds a blank and no argument, which leaves
// cuebreakpoints at its default.
std::string cuetoolsBreakpoints(const std::string& sheet, const char* mode) {
    TempDir dir;
    writeFile(dir.file("s.cue"), std::vector<uint8_t>(sheet.begin(), sheet.end()));
    return capture(std::string("cuebreakpoints ") + mode + " " + quote(dir.file("s.cue")));
}

// Shared by the breakpoint comparison and the field test, whose expected numbers come from these
// lines. Track 2 has its gap in the image, 173 frames from 03:58:10 to 04:00:33, so its breakpoint
// moves with the gap placement. Track 3's PREGAP is silence that the image does not hold, and 74
// is the highest frame number a time can have.
const char* const kPregaps = "REM GENRE Rock\n"
                             "REM DATE 1994\n"
                             "PERFORMER \"The Band\"\n"
                             "TITLE \"The Album\"\n"
                             "FILE \"image.flac\" WAVE\n"
                             "  TRACK 01 AUDIO\n"
                             "    TITLE \"One\"\n"
                             "    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n"
                             "    TITLE \"Two\"\n"
                             "    INDEX 00 03:58:10\n"
                             "    INDEX 01 04:00:33\n"
                             "  TRACK 03 AUDIO\n"
                             "    TITLE \"Three\"\n"
                             "    PREGAP 00:02:00\n"
                             "    INDEX 01 07:21:74\n";

// Sheets as rippers write them; each checked in both gap placements.
struct Sheet {
    const char* name;
    std::string text;
};

// Keep the order: the test of the hidden track one takes its sheet from here by index, as
// kSheets[2].
const Sheet kSheets[] = {
    {"one file, no gaps",
     "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    INDEX 01 02:13:61\n  TRACK 03 AUDIO\n    INDEX 01 61:02:07\n"},
    {"pregaps with INDEX 00 and a PREGAP", kPregaps},
    {"hidden track one",
     "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 01:30:00\n"
     "  TRACK 02 AUDIO\n    INDEX 00 05:00:00\n    INDEX 01 05:02:50\n"},
    {"CR LF and the commands that place nothing",
     "REM COMMENT \"ExactAudioCopy v1.6\"\r\nCATALOG 0724384960650\r\nFILE \"image.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n    FLAGS DCP\r\n    TITLE \"Song\"\r\n    INDEX 01 00:00:00\r\n"
     "  TRACK 02 AUDIO\r\n    ISRC GBAYE9400123\r\n    INDEX 00 03:00:00\r\n"
     "    INDEX 01 03:01:00\r\n"},
};

class Breakpoints : public ::testing::TestWithParam<Sheet> {};

TEST_P(Breakpoints, AreWhereCuetoolsPutsThem) {
    const Sheet& s = GetParam();
    // The two texts are compared whole, so a missing or extra breakpoint fails as well as a moved
    // one. The sheets have two tracks or more, so an empty answer from cuetools can't pass for
    // agreement.
    EXPECT_EQ(ourBreakpoints(s.text, {}), cuetoolsBreakpoints(s.text, ""));
    EXPECT_EQ(ourBreakpoints(s.text, {Gaps::StartOfNext, false}),
              cuetoolsBreakpoints(s.text, "--prepend-gaps"));
}

INSTANTIATE_TEST_SUITE_P(Sheets, Breakpoints, ::testing::ValuesIn(kSheets), NameFromField());

TEST(CueSheet, TakesTheDiscAndTrackFields) {
    const ReadResult r = ReadCueSheet(kPregaps);
    ASSERT_TRUE(r.sheet) << r.message;
    const CueSheet& s = *r.sheet;
    EXPECT_EQ(s.title, "The Album");
    EXPECT_EQ(s.performer, "The Band");
    // The sheet writes GENRE in capitals: remarks are found whatever the case of the key asked
    // for.
    EXPECT_EQ(s.remark("genre"), "Rock");
    EXPECT_EQ(s.remark("DATE"), "1994");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name, "image.flac");
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[1].title, "Two");
    // Times are held in CD frames: 03:58:10 is 238 seconds of 75 frames and 10 more, 17860. The
    // PREGAP of two seconds below becomes 150 in the same unit.
    EXPECT_EQ(s.tracks[1].index(0)->time, (3 * 60 + 58) * 75 + 10u);
    EXPECT_EQ(s.tracks[2].pregap, 150u);
    // The last track runs to the end of the file.
    const std::vector<TrackRange> ranges = TrackRanges(s);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].begin, 0u);
    // A range's end is exclusive, so neighbouring tracks of one file share the number and no frame
    // is lost or played twice.
    EXPECT_EQ(ranges[0].end, ranges[1].begin);
    EXPECT_FALSE(ranges[2].end);
}

TEST(CueSheet, TakesWhatHandEditedSheetsHold) {
    // Lower case, names without quotes (with spaces), a quote left open,
    // tabs, and commands of other programs: cuetools refuses this one.
    const ReadResult r = ReadCueSheet("rem genre Jazz\ncatalog 0724384960650\n"
                                      "file My Album Image.wav wave\n"
                                      "\ttrack 01 audio\n\t\ttitle Song With Spaces\n"
                                      "\t\tperformer \"Someone\n\t\tisrc GBAYE9400123\n"
                                      "\t\tSOMETHING ELSE\n\t\tindex 01 00:00:00\n");
    ASSERT_TRUE(r.sheet) << r.line << ": " << r.message;
    EXPECT_EQ(r.sheet->remark("GENRE"), "Jazz");
    EXPECT_EQ(r.sheet->catalog, "0724384960650");
    ASSERT_EQ(r.sheet->files.size(), 1u);
    EXPECT_EQ(r.sheet->files[0].name, "My Album Image.wav");
    // The type is kept as the sheet spells it, not turned into capitals, although the command
    // words are taken in either case.
    EXPECT_EQ(r.sheet->files[0].type, "wave");
    ASSERT_EQ(r.sheet->tracks.size(), 1u);
    EXPECT_EQ(r.sheet->tracks[0].title, "Song With Spaces");
    EXPECT_EQ(r.sheet->tracks[0].performer, "Someone");
    EXPECT_EQ(r.sheet->tracks[0].isrc, "GBAYE9400123");
}

TEST(CueSheet, TextIsUtf8Utf16OrWindows1252) {
    const std::string utf8 = "TITLE \"Caf\xC3\xA9 \xE2\x80\x93 Sinf\xC3\xB3nica\"\r\n"
                             "FILE \"a.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    std::string littleEndian = "\xFF\xFE";
    const std::u16string text =
        u"TITLE \"Caf\u00E9 \u2013 Sinf\u00F3nica\"\r\nFILE \"a.wav\" WAVE\r\n"
        u"  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    // UTF-16 little endian puts the low byte first: the dash U+2013 becomes 13 20. None of the
    // characters lies beyond U+FFFF, so no surrogate pairs arise.
    for (const char16_t c : text) {
        littleEndian += static_cast<char>(c & 0xFF);
        littleEndian += static_cast<char>(c >> 8);
    }
    // In Windows-1252 the byte 96 is the en dash. These bytes are not valid UTF-8, because E9
    // would need continuation bytes and a blank follows it; that is what tells this sheet from the
    // first one.
    const std::string windows1252 = "TITLE \"Caf\xE9 \x96 Sinf\xF3nica\"\r\nFILE \"a.wav\" WAVE\r\n"
                                    "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, littleEndian, windows1252}) {
        const ReadResult r = ReadCueSheet(bytes);
        ASSERT_TRUE(r.sheet) << r.message;
        EXPECT_EQ(r.sheet->title, "Caf\xC3\xA9 \xE2\x80\x93 Sinf\xC3\xB3nica");
    }
}

TEST(CueSheet, ADamagedSheetSaysWhichLine) {
    const struct {
        std::string text;
        // Counted from 1; 0 stands for a sheet refused as a whole, being empty or larger than
        // kLargestSheet. A track without INDEX 01 is blamed on its TRACK line, and a time before
        // the previous track's on its own INDEX line.
        unsigned line;
    } rows[] = {
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 01 03:6x:00\n",
         5},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:75\n", 3},
        {"  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1},
        {"FILE \"a.wav\" WAVE\n    INDEX 01 00:00:00\n", 2},
        {"FILE \"a.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n", 4},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 01:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:59:00\n",
         5},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n", 2}, // no INDEX 01
        {"FILE \"a.wav\n  TRACK 01 AUDIO\n", 1},
        {"", 0},
        {std::string(kLargestSheet + 1, ' '), 0},
    };
    for (const auto& row : rows) {
        const ReadResult r = ReadCueSheet(row.text);
        // The last row is more than kLargestSheet blanks, so the message shows just the first 80
        // characters.
        EXPECT_FALSE(r.sheet) << row.text.substr(0, 80);
        EXPECT_EQ(r.line, row.line) << r.message;
        EXPECT_FALSE(r.message.empty());
    }
}

TEST(TrackRanges, FollowTheFilesOfASheetWithOneFilePerTrack) {
    // EAC's "gaps appended": track 2's gap ends file 1; its INDEX 01 starts
    // file 2. File 3 opens with track 4's gap (gaps left with their tracks).
    const ReadResult r = ReadCueSheet(
        "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
        "    INDEX 00 03:10:20\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n"
        "    INDEX 01 02:00:00\nFILE \"03.wav\" WAVE\n  TRACK 04 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:01:00\n");
    ASSERT_TRUE(r.sheet) << r.message;
    for (const Gaps gaps : {Gaps::EndOfPrevious, Gaps::StartOfNext}) {
        // Both placements must give the same ranges, since no gap here lies between two tracks of
        // one file. Track 3 begins at 02:00:00, which is 9000 frames, and track 4 at 0 rather than
        // at its INDEX 01 of 75.
        const std::vector<TrackRange> ranges = TrackRanges(*r.sheet, {gaps, false});
        ASSERT_EQ(ranges.size(), 4u);
        // Every file is covered from its start to its end, whatever the gaps.
        const TrackRange expected[] = {{1, 0, 0, std::nullopt},
                                       {2, 1, 0, 9000},
                                       {3, 1, 9000, std::nullopt},
                                       {4, 2, 0, std::nullopt}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ranges[i].track, expected[i].track);
            EXPECT_EQ(ranges[i].file, expected[i].file) << "track " << expected[i].track;
            EXPECT_EQ(ranges[i].begin, expected[i].begin) << "track " << expected[i].track;
            EXPECT_EQ(ranges[i].end, expected[i].end) << "track " << expected[i].track;
        }
    }
}

TEST(TrackRanges, MakeTrackZeroOfATrackOnesGapInAFileOfItsOwn) {
    const ReadResult r = ReadCueSheet("FILE \"00.wav\" WAVE\n  TRACK 01 AUDIO\n"
                                      "    INDEX 00 00:00:00\nFILE \"01.wav\" WAVE\n"
                                      "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                      "    INDEX 01 03:00:00\n");
    ASSERT_TRUE(r.sheet) << r.message;
    // The option makes no difference here: track 1 itself begins in the second file, so without a
    // track zero the first file would belong to no range.
    for (const bool hidden : {false, true}) {
        const std::vector<TrackRange> ranges = TrackRanges(*r.sheet, {Gaps::EndOfPrevious, hidden});
        ASSERT_EQ(ranges.size(), 3u);
        EXPECT_EQ(ranges[0].track, 0u);
        EXPECT_EQ(ranges[0].file, 0u);
        EXPECT_FALSE(ranges[0].end) << "the whole file";
        EXPECT_EQ(ranges[1].track, 1u);
        EXPECT_EQ(ranges[1].file, 1u);
    }
}

TEST(TrackRanges, KeepAHiddenTrackOneAsTrackZeroWhenAsked) {
    const std::string sheet = kSheets[2].text;
    const ReadResult r = ReadCueSheet(sheet);
    ASSERT_TRUE(r.sheet);
    for (const Gaps gaps : {Gaps::EndOfPrevious, Gaps::StartOfNext}) {
        const std::vector<TrackRange> ranges = TrackRanges(*r.sheet, {gaps, true});
        ASSERT_EQ(ranges.size(), 3u);
        EXPECT_EQ(ranges[0].track, 0u);
        EXPECT_EQ(ranges[0].begin, 0u);
        // The gap runs up to INDEX 01 at 01:30:00, which is 90 seconds or 6750 frames, and track 1
        // takes over at that very frame.
        EXPECT_EQ(ranges[0].end, 90 * 75u);
        EXPECT_EQ(ranges[1].begin, 90 * 75u);
        EXPECT_EQ(ranges[1].end, ranges[2].begin);
    }
    // Left in track 1 otherwise, as cuetools leaves it.
    EXPECT_EQ(TrackRanges(*r.sheet)[0].begin, 0u);
}

TEST(TrackRanges, TimesBecomeSamplesExactly) {
    EXPECT_EQ(ToSamples(75, 44100), 44100u);
    EXPECT_EQ(ToSamples(1, 44100), 588u);
    // The last time that two-digit minutes can state, 99:59:74. At 44100 Hz a CD frame is exactly
    // 588 samples, so the expected value is built from whole seconds and 74 times 588.
    EXPECT_EQ(ToSamples((99 * 60 + 59) * 75 + 74, 44100), (99 * 60 + 59) * 44100ull + 74 * 588);
    EXPECT_EQ(ToSamples(1, 48000), 640u);
    EXPECT_EQ(ToSamples(1, 32000), 426u); // 426.67: rounded down
    // Long images: no overflow on the way.
    EXPECT_EQ(ToSamples(9'999'999ull * 60 * 75, 192000), 9'999'999ull * 60 * 192000);
}

} // namespace
