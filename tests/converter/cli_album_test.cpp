// klangor-cli on album images with cue sheets: the tracks come out as
// shntool's shnsplit cuts them at cuetools' split points, sample for
// sample, and joined give the image back; each gets its fields.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testing_support;

namespace {

const std::string kCli = std::string(KLANGOR_BIN_DIR) + "/klangor-cli";

// An EAC-style sheet: pregaps with INDEX 00, a hidden track one, a PREGAP
// the image doesn't hold, ISRC and REM fields, CR LF.
const char* const kSheet = "REM GENRE \"Chamber Pop\"\r\n"
                           "REM DATE 1994\r\n"
                           "PERFORMER \"The Band\"\r\n"
                           "TITLE \"The Album\"\r\n"
                           "FILE \"image.wav\" WAVE\r\n"
                           "  TRACK 01 AUDIO\r\n"
                           "    TITLE \"One\"\r\n"
                           "    INDEX 00 00:00:00\r\n"
                           "    INDEX 01 00:01:20\r\n"
                           "  TRACK 02 AUDIO\r\n"
                           "    TITLE \"Two: the Sequel\"\r\n"
                           "    PERFORMER \"Guest\"\r\n"
                           "    ISRC GBAYE9400123\r\n"
                           "    INDEX 00 00:05:00\r\n"
                           "    INDEX 01 00:06:33\r\n"
                           "  TRACK 03 AUDIO\r\n"
                           "    TITLE \"Three\"\r\n"
                           "    PREGAP 00:02:00\r\n"
                           "    INDEX 01 00:09:74\r\n";

// Raw 16-bit little-endian samples, so two files compare equal when their audio does, whatever
// container, codec or tags they have. A stereo sample pair takes 4 bytes.
std::vector<uint8_t> pcm(const std::string& path) {
    return ffmpegDecode(path, "s16le");
}

// Each test gets its own folder with image.wav and image.cue, so tests may rename or move them.
// Sheet times are minutes:seconds:frames at 75 frames a second, 588 samples each at 44100 Hz:
// 00:01:20 is 95 frames or 55860 samples, 00:06:33 is 284004 and 00:09:74 is 440412.
class AlbumImage : public ::testing::Test {
protected:
    void SetUp() override {
        // 12.3 seconds is 542430 samples or 922.5 frames, so the image runs past track three's
        // start and ends inside a frame; the last track has to go to the real end. -R makes sox's
        // noise the same at each run.
        ASSERT_EQ(run("sox -R -r 44100 -c 2 -n -b 16 " + quote(dir.file("image.wav")) +
                      " synth 12.3 pinknoise vol 0.3 synth 12.3 sine mix 300-3000"),
                  0);
        writeFile(dir.file("image.cue"), std::vector<uint8_t>(kSheet, kSheet + strlen(kSheet)));
    }

    // shnsplit's pieces of the image at cuebreakpoints' points.
    std::vector<std::vector<uint8_t>> shntoolPieces(const char* mode) {
        // The folder's name comes from the mode; with an empty one it's "shntool", which the
        // ReplayGain test gives to the program as an input folder.
        const std::string pieces = dir.file(std::string("shntool") + mode);
        std::filesystem::create_directories(pieces);
        // cuebreakpoints writes the two inner split points and shnsplit cuts there, giving three
        // files. `-O always` is needed because the same mode is run twice in one test. EXPECT is
        // used as ASSERT can't stand in a function that returns a value.
        EXPECT_EQ(run("cuebreakpoints " + std::string(mode) + " " + quote(dir.file("image.cue")) +
                      " | shnsplit -q -O always -o wav -d " + quote(pieces) + " " +
                      quote(dir.file("image.wav"))),
                  0);
        std::vector<std::vector<uint8_t>> out;
        for (int i = 1; i <= 3; ++i)
            out.push_back(pcm(pieces + "/split-track0" + std::to_string(i) + ".wav"));
        return out;
    }

    TempDir dir;
};

TEST_F(AlbumImage, TracksAreShntoolsPiecesAndJoinedGiveTheImage) {
    ASSERT_EQ(run("flac -s --best " + quote(dir.file("image.wav")) + " -o " +
                  quote(dir.file("image.flac"))),
              0);
    const std::vector<uint8_t> image = pcm(dir.file("image.wav"));
    // The sheet names the WAV image; with only the FLAC one there, that is found.
    for (const bool wavGone : {false, true}) {
        if (wavGone) {
            std::filesystem::rename(dir.file("image.wav"), dir.file("kept.wav"));
        }
        // With "previous" a pregap stays at the end of the track before it, so track two starts at
        // its INDEX 01, sample 284004; with "next" it starts at INDEX 00, 00:05:00 or 220500.
        // Track three has no INDEX 00 and starts at 440412 in both.
        for (const auto& [gaps, mode] :
             {std::pair{"previous", ""}, std::pair{"next", "--prepend-gaps"}}) {
            SCOPED_TRACE(std::string(gaps) + (wavGone ? ", from the FLAC image" : ""));
            // shnsplit needs the WAV under its name, so it's moved back for the reference cut and
            // away again before the program runs, which then has the FLAC image alone to find.
            // Swapping these steps would let it use the WAV.
            if (wavGone) std::filesystem::rename(dir.file("kept.wav"), dir.file("image.wav"));
            const std::vector<std::vector<uint8_t>> expected = shntoolPieces(mode);
            if (wavGone) std::filesystem::rename(dir.file("image.wav"), dir.file("kept.wav"));
            const std::string out = dir.file(std::string("out-") + gaps + (wavGone ? "-flac" : ""));
            ASSERT_EQ(run(quote(kCli) + " -q -j 2 -f flac --gaps=" + gaps + " " +
                          quote(dir.file("image.cue")) + " -o " + quote(out)),
                      0);
            const std::string album = out + "/The Band - The Album/";
            const char* names[] = {"01 One.flac", "02 Two_ the Sequel.flac", "03 Three.flac"};
            std::vector<uint8_t> joined;
            for (int i = 0; i < 3; ++i) {
                const std::vector<uint8_t> track = pcm(album + names[i]);
                // Compared inside EXPECT_TRUE so that a difference prints two sizes, not the bytes
                // of both vectors.
                EXPECT_TRUE(track == expected[static_cast<size_t>(i)])
                    << names[i] << ": " << track.size() << " bytes, shnsplit's "
                    << expected[static_cast<size_t>(i)].size();
                joined.insert(joined.end(), track.begin(), track.end());
            }
            // Joined, the tracks hold each sample once: the audio before track one's INDEX 01
            // belongs to track one, and the PREGAP of two seconds adds no silence, which would
            // make the result 352800 bytes longer.
            EXPECT_TRUE(joined == image);
        }
    }
}

TEST_F(AlbumImage, EachTrackGetsItsFieldsAndTheDiscs) {
    const std::string out = dir.file("out");
    ASSERT_EQ(
        run(quote(kCli) + " -q -f flac " + quote(dir.file("image.cue")) + " -o " + quote(out)), 0);
    // Track two has a PERFORMER of its own, so ARTIST is Guest while ALBUMARTIST keeps the disc's.
    // The title keeps its colon here, though the file name has it replaced. The output is sorted,
    // so the order of the fields in the file doesn't matter.
    EXPECT_EQ(capture("metaflac --export-tags-to=- " +
                      quote(out + "/The Band - The Album/02 Two_ the Sequel.flac") + " | sort"),
              "ALBUM=The Album\nALBUMARTIST=The Band\nARTIST=Guest\nDATE=1994\n"
              "GENRE=Chamber Pop\nISRC=GBAYE9400123\nTITLE=Two: the Sequel\nTOTALTRACKS=3\n"
              "TRACKNUMBER=2\nTRACKTOTAL=3\n");
}

TEST_F(AlbumImage, AHiddenTrackOneBecomesTrackZero) {
    const std::string out = dir.file("out");
    const std::string plan = capture(quote(kCli) + " -n -f wav --hidden-track " +
                                     quote(dir.file("image.cue")) + " -o " + quote(out));
    // The audio between INDEX 00 and INDEX 01 of track one is 95 frames, 95 * 588 = 55860 samples;
    // 55860 / 44100 is 1.2667 seconds, printed cut to 1.266. Track one then starts where track
    // zero ends.
    EXPECT_NE(plan.find("track 00, samples 0 to 55860 (0:00.000 to 0:01.266) -> " + out +
                        "/The Band - The Album/00.wav"),
              std::string::npos)
        << plan;
    EXPECT_NE(plan.find("track 01, samples 55860 to 284004"), std::string::npos) << plan;
    EXPECT_NE(plan.find("track 03, samples 440412 to the end"), std::string::npos) << plan;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a dry run converts nothing";
}

TEST_F(AlbumImage, SplitTakesTheSheetBesideAnImageAndADamagedSheetNamesItsLine) {
    const std::string out = dir.file("out");
    ASSERT_EQ(run(quote(kCli) + " -q -f flac --split " + quote(dir.file("image.wav")) + " -o " +
                  quote(out)),
              0);
    EXPECT_TRUE(std::filesystem::exists(out + "/The Band - The Album/03 Three.flac"));
    // Without --split the image converts whole.
    ASSERT_EQ(
        run(quote(kCli) + " -q -f flac " + quote(dir.file("image.wav")) + " -o " + quote(out)), 0);
    EXPECT_TRUE(std::filesystem::exists(out + "/image.flac"));

    // A sheet in upper case beside the FLAC image it no longer names (it
    // names the WAV), with the rip's log of the same name.
    const std::string upper = dir.file("upper");
    std::filesystem::create_directories(upper);
    std::filesystem::copy_file(dir.file("image.cue"), upper + "/image.CUE");
    // The sheet's name matches in another case, and image.LOG has the same stem, so the sheet has
    // to be told by its extension.
    writeFile(upper + "/image.LOG", {'E', 'A', 'C'});
    ASSERT_EQ(
        run("flac -s " + quote(dir.file("image.wav")) + " -o " + quote(upper + "/image.flac")), 0);
    ASSERT_EQ(run(quote(kCli) + " -q -f flac --split " + quote(upper + "/image.flac") + " -o " +
                  quote(upper + "/out")),
              0);
    EXPECT_TRUE(std::filesystem::exists(upper + "/out/The Band - The Album/03 Three.flac"));

    const std::string damaged = "FILE \"image.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:6x:00\n";
    writeFile(dir.file("damaged.cue"), std::vector<uint8_t>(damaged.begin(), damaged.end()));
    // capture gives back the output but not the exit code, so the shell prints it as the last
    // line. The whole text is compared: the sheet's path, the line counted from 1 and exit code 1,
    // with nothing else said.
    EXPECT_EQ(capture(quote(kCli) + " -f flac " + quote(dir.file("damaged.cue")) + " -o " +
                      quote(out) + " 2>&1; echo rc=$?"),
              dir.file("damaged.cue") +
                  ": line 5: \"00:6x:00\" is not a time in minutes:seconds:frames\nrc=1\n");
}

TEST_F(AlbumImage, SheetsRippedOnWindowsFindTheirFiles) {
    // FILE lines with "\" between folders, names in another case, and the
    // ripping machine's own path.
    std::string sheet(kSheet);
    const size_t file = sheet.find("FILE \"image.wav\"");
    struct Row {
        const char* file;  // as the sheet names it
        const char* where; // where the image is, below the sheet's folder
    } rows[] = {{"Disc 1\\IMAGE.WAV", "disc 1/image.wav"},
                {"C:\\Rips\\The Album\\Image.wav", "image.wav"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string folder = dir.file(std::string("win-") + std::to_string(&r - rows));
        std::filesystem::create_directories(
            std::filesystem::path(folder + "/" + r.where).parent_path());
        std::filesystem::copy_file(dir.file("image.wav"), folder + "/" + r.where);
        std::string windows = sheet;
        windows.replace(file, std::string("FILE \"image.wav\"").size(),
                        std::string("FILE \"") + r.file + "\"");
        writeFile(folder + "/album.cue", std::vector<uint8_t>(windows.begin(), windows.end()));
        const std::string plan =
            capture(quote(kCli) + " -n -f flac " + quote(folder + "/album.cue") + " 2>&1");
        // The plan shows the path as it is on disk, not as the sheet writes it: "Disc 1\IMAGE.WAV"
        // becomes "disc 1/image.wav". For the path with a drive letter, the image is found by its
        // last part, beside the sheet.
        EXPECT_NE(plan.find(folder + "/" + r.where + " track 03, samples 440412 to the end"),
                  std::string::npos)
            << plan;
    }
}

TEST_F(AlbumImage, ASheetInsideTheImageSplitsItAsTheSheetBesideIt) {
    const std::string beside = dir.file("beside");
    // The split from the sheet file is the reference; both forms of embedded sheet have to give
    // the same samples, whatever the tracks are named.
    ASSERT_EQ(
        run(quote(kCli) + " -q -f wav " + quote(dir.file("image.cue")) + " -o " + quote(beside)),
        0);
    const std::string album = beside + "/The Band - The Album/";
    const std::vector<std::string> tracks = {album + "01 One.wav", album + "02 Two_ the Sequel.wav",
                                             album + "03 Three.wav"};
    // flac's CUESHEET block (no titles: the tracks are named by number),
    // and the sheet's text in a CUESHEET tag.
    const std::string inside = dir.file("inside");
    std::filesystem::create_directories(inside);
    ASSERT_EQ(run("flac -s --best --cuesheet=" + quote(dir.file("image.cue")) + " " +
                  quote(dir.file("image.wav")) + " -o " + quote(inside + "/block.flac")),
              0);
    ASSERT_EQ(run("flac -s --best " + quote(dir.file("image.wav")) + " -o " +
                  quote(inside + "/tag.flac") + " && metaflac --set-tag-from-file=CUESHEET=" +
                  quote(dir.file("image.cue")) + " " + quote(inside + "/tag.flac")),
              0);
    // The image's own title and sheet are the whole disc's, not a track's.
    ASSERT_EQ(run("metaflac --set-tag=TITLE=Whole --set-tag=ISRC=XX0000000000 " +
                  quote(inside + "/block.flac") + " " + quote(inside + "/tag.flac")),
              0);
    // flac's block holds positions but no album title, so the folder takes the image's own name;
    // the tag holds the full text and gives the same names as the sheet file.
    for (const auto& [image, names] :
         {std::pair{std::string("block"),
                    std::vector<std::string>{"block/01.wav", "block/02.wav", "block/03.wav"}},
          std::pair{std::string("tag"),
                    std::vector<std::string>{"The Band - The Album/01 One.wav",
                                             "The Band - The Album/02 Two_ the Sequel.wav",
                                             "The Band - The Album/03 Three.wav"}}}) {
        SCOPED_TRACE(image);
        const std::string out = dir.file("out-" + image);
        ASSERT_EQ(run(quote(kCli) + " -q -f wav --split " + quote(inside + "/" + image + ".flac") +
                      " -o " + quote(out)),
                  0);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(pcm(out + "/" + names[i]) == pcm(tracks[i])) << names[i];
    }
    for (const char* image : {"block", "tag"}) {
        SCOPED_TRACE(image);
        const std::string out = dir.file(std::string("out-flac-") + image);
        ASSERT_EQ(run(quote(kCli) + " -q -f flac --split " + quote(inside + "/" + image + ".flac") +
                      " -o " + quote(out)),
                  0);
        // The `*` patterns stay outside quote(), since the shell has to expand them; the album
        // folder is named differently in the two cases.
        const std::string tags = capture("for f in " + quote(out) +
                                         "/*/*.flac; do metaflac --export-tags-to=- \"$f\"; "
                                         "done");
        EXPECT_EQ(tags.find("CUESHEET"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("TITLE=Whole"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("ISRC=XX"), std::string::npos) << tags;
        // Proves that tags were read at all; the three searches before it would also find nothing
        // in an empty text. "ISRC=XX" can only be the image's own, as the sheet's code starts with
        // GB.
        EXPECT_NE(tags.find("TRACKNUMBER=3"), std::string::npos) << tags;
    }
}

// The ReplayGain fields of a FLAC file, sorted.
std::string gainTags(const std::string& path) {
    // Empty when the file has no such fields, so a comparison of two results needs a check that
    // they hold something.
    return capture("metaflac --export-tags-to=- " + quote(path) + " | grep REPLAYGAIN | sort");
}

TEST_F(AlbumImage, TracksAreMeasuredCheckedAndNamedOnTheirOwn) {
    // The same tracks as files of their own, measured as an album.
    const std::vector<std::vector<uint8_t>> pieces = shntoolPieces("");
    const std::string own = dir.file("own");
    // shntoolPieces left its three WAV files in "shntool", and the folder goes in as one album.
    // Album gain depends on the three tracks together, so equal fields below prove that the
    // sheet's tracks were also measured as a group and each at its own limits.
    ASSERT_EQ(run(quote(kCli) + " -q -f flac --replaygain=album " + quote(dir.file("shntool")) +
                  " -o " + quote(own)),
              0);
    const std::string out = dir.file("out");
    ASSERT_EQ(run(quote(kCli) + " -q -j 2 -f flac --verify --replaygain=album " +
                  quote(dir.file("image.cue")) + " -o " + quote(out)),
              0);
    const char* names[] = {"01 One.flac", "02 Two_ the Sequel.flac", "03 Three.flac"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string mine = gainTags(out + "/The Band - The Album/" + names[i]);
        EXPECT_NE(mine.find("REPLAYGAIN_TRACK_GAIN"), std::string::npos) << mine;
        EXPECT_EQ(mine, gainTags(own + "/shntool/split-track0" + std::to_string(i + 1) + ".flac"));
    }

    // Checked at another rate (Opus is 48 kHz), and named from the track's fields.
    const std::string named = dir.file("named");
    ASSERT_EQ(run(quote(kCli) +
                  " -q -f opus --verify --name '{album}/{track:02} {artist} - {title}' " +
                  quote(dir.file("image.cue")) + " -o " + quote(named)),
              0);
    // {track:02} pads the number to two digits. {artist} is the track's own performer, Guest, for
    // track two, and falls back to the disc's for track three; the colon of the title becomes "_".
    EXPECT_TRUE(std::filesystem::exists(named + "/The Album/02 Guest - Two_ the Sequel.opus"));
    EXPECT_TRUE(std::filesystem::exists(named + "/The Album/03 The Band - Three.opus"));

    // Silence can't be trimmed off tracks the sheet places to the frame.
    EXPECT_EQ(run(quote(kCli) + " -q -f flac --silence-trim=-60dB,0,0 " +
                  quote(dir.file("image.cue")) + " -o " + quote(dir.file("trimmed")) +
                  " 2>/dev/null"),
              2);
}

TEST_F(AlbumImage, SplitInAFolderTakesEachSheetInPlaceOfItsImage) {
    const std::string library = dir.file("library");
    std::filesystem::create_directories(library + "/Disc");
    std::filesystem::create_directories(library + "/Single");
    std::filesystem::rename(dir.file("image.wav"), library + "/Disc/image.wav");
    std::filesystem::rename(dir.file("image.cue"), library + "/Disc/CDImage.cue");
    // The sheet names "image.wav": found as the sheet's FILE, not by its name.
    ASSERT_EQ(run("sox -R -r 44100 -c 2 -n -b 16 " + quote(library + "/Single/song.wav") +
                  " synth 2 sine 440"),
              0);
    const std::string out = dir.file("out");
    ASSERT_EQ(run(quote(kCli) + " -q -f flac --split " + quote(library) + " -o " + quote(out)), 0);
    // The image itself isn't in the list: its tracks take its place, in an album folder where the
    // image lay. song.wav has no sheet and converts whole.
    EXPECT_EQ(capture("cd " + quote(out) + " && find . -type f | sort"),
              "./library/Disc/The Band - The Album/01 One.flac\n"
              "./library/Disc/The Band - The Album/02 Two_ the Sequel.flac\n"
              "./library/Disc/The Band - The Album/03 Three.flac\n"
              "./library/Single/song.flac\n");

    // A mirror run converts the tracks again when their sheet was edited
    // after them, and then finds them up to date.
    ASSERT_EQ(run("touch -d 2020-01-01 " + quote(library + "/Disc/image.wav") + " " + quote(out) +
                  "/library/Disc/*/*.flac"),
              0);
    // Image and tracks share one old time, and the sheet is newer, so three tracks are due again
    // and the song isn't. sed strips each line down to the output path; in the C locale "/" sorts
    // before "1", which puts the summary last.
    EXPECT_EQ(capture(quote(kCli) + " -v -f flac --split --update " + quote(library) + " -o " +
                      quote(out) +
                      " | grep -e ' -> ' -e 'up to date' | sed 's/.*-> //' | LC_ALL=C sort"),
              out + "/library/Disc/The Band - The Album/01 One.flac\n" + out +
                  "/library/Disc/The Band - The Album/02 Two_ the Sequel.flac\n" + out +
                  "/library/Disc/The Band - The Album/03 Three.flac\n1 files were up to date\n");
    // The conversion gave the tracks new times, so nothing is due: three tracks and the song.
    EXPECT_EQ(capture(quote(kCli) + " -v -f flac --split --update " + quote(library) + " -o " +
                      quote(out) + " | tail -1"),
              "4 files were up to date\n");

    // A second sheet of the same image, and the image named by itself (its
    // sheet found by its FILE line, from the image's own folder): one album.
    writeFile(library + "/Disc/Other.cue", readFile(library + "/Disc/CDImage.cue"));
    const std::string twice = dir.file("twice");
    // The first sheet, CDImage.cue, takes the image, and the second is reported but isn't an
    // error, so the exit code is 0.
    EXPECT_EQ(capture(quote(kCli) + " -q -f flac --split " + quote(library + "/Disc") + " -o " +
                      quote(twice) + " 2>&1; echo rc=$?"),
              library + "/Disc/Other.cue: passed over: " + library +
                  "/Disc/image.wav is converted already\nrc=0\n");
    // Run from inside the folder, so the image is given as a bare name with no folder in it. Both
    // sheets still name it, and the album comes out once.
    EXPECT_EQ(capture("cd " + quote(library + "/Disc") + " && " + quote(kCli) +
                      " -q -f flac --split image.wav -o " + quote(dir.file("named")) + " && cd " +
                      quote(dir.file("named")) + " && find . -type f | sort"),
              "./The Band - The Album/01 One.flac\n./The Band - The Album/02 Two_ the Sequel.flac\n"
              "./The Band - The Album/03 Three.flac\n");
    std::filesystem::remove(library + "/Disc/Other.cue");

    // Without --split the folder converts as it is, its sheet passed over.
    const std::string whole = dir.file("whole");
    ASSERT_EQ(run(quote(kCli) + " -q -f flac " + quote(library) + " -o " + quote(whole)), 0);
    EXPECT_EQ(capture("cd " + quote(whole) + " && find . -type f | sort"),
              "./library/Disc/image.flac\n./library/Single/song.flac\n");

    // A sheet that can't be used is said, and the image converts whole.
    const std::string damaged = "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:0x:00\n";
    writeFile(library + "/Single/song.cue", std::vector<uint8_t>(damaged.begin(), damaged.end()));
    const std::string again = dir.file("again");
    EXPECT_EQ(capture(quote(kCli) + " -q -f flac --split " + quote(library + "/Single") + " -o " +
                      quote(again) + " 2>&1; echo rc=$?"),
              library + "/Single/song.cue: line 3: \"00:0x:00\" is not a time in "
                        "minutes:seconds:frames\nrc=1\n");
    EXPECT_TRUE(std::filesystem::exists(again + "/Single/song.flac"));
}

} // namespace
