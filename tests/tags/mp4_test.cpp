// MP4 item lists: files tagged by AtomicParsley, mutagen, exiftool and
// ffmpeg read as those tools read them back, their facts as ffprobe sees
// them, the container's fields and pictures, and hand-built files whose
// atoms lie about their sizes.
#include "mp4_bytes.hpp"
#include "tag_test_support.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"
#include "mp4/mp4_tag.hpp"
#include "streams/text_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace tags;
using namespace tag_testing;
using namespace mp4_bytes;

namespace {

using Bytes = std::vector<uint8_t>;

// --- fixtures made by other tools

std::string coverPng() {
    // The picture goes to $OUT, as in the other fixture commands. It is a 16x12 PNG while the
    // other cover is a 24x16 JPEG, so a comparison of bytes or types notices when two covers
    // change places.
    return fixture("cover.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

std::string coverJpeg() {
    return fixture("cover.jpg", "ffmpeg -v error -f lavfi -i testsrc=s=24x16 -frames:v 1 \"$OUT\"");
}

// AAC, tagged by AtomicParsley (which moves moov to the front).
std::string atomicParsleyFile() {
    // AtomicParsley edits in place what ffmpeg has just written, so the && matters: when the
    // encoding fails, no tagging is tried. coverPng() runs while the command string is being put
    // together, so the picture is made before AtomicParsley looks for it.
    return fixture("atomicparsley.m4a",
                   "ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -c:a aac \"$OUT\" && "
                   "AtomicParsley \"$OUT\" --title 'AP title' --artist 'AP artist' "
                   "--albumArtist 'AP album artist' --tracknum 3/12 --disk 1/2 "
                   "--compilation true --genre Rock --artwork " +
                       quote(coverPng()) +
                       " --rDNSatom 'CAT-0042' name=CATALOGNUMBER domain=com.apple.iTunes "
                       "--overWrite");
}

// ALAC at 96 kHz (more than the sound description's rate field holds),
// tagged by mutagen; moov stays at the end.
std::string mutagenFile() {
    const std::string script =
        "import sys\n"
        "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
        "f = MP4(sys.argv[1])\n"
        "f['\\xa9nam'] = ['Mutagen title']\n"
        "f['\\xa9ART'] = ['First artist', 'Second artist']\n"
        "f['\\xa9gen'] = ['Chiptune Jazz']\n"
        "f['tmpo'] = [128]\n"
        "f['stik'] = [2]\n"
        "f['sfID'] = [143443]\n"
        "f['covr'] = [MP4Cover(open(sys.argv[2], 'rb').read(), MP4Cover.FORMAT_JPEG),\n"
        "             MP4Cover(open(sys.argv[3], 'rb').read(), MP4Cover.FORMAT_PNG)]\n"
        "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001C0')]\n"
        "f.save()\n";
    // With s32p input the ALAC stream has 24 bits, the depth the tests compare with ffprobe's. A
    // 16.16 rate field ends just below 65536, so 96000 has to be read from somewhere other than
    // the sound description.
    return fixture("mutagen.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=0.5:r=96000 -ac 2 "
                                  "-sample_fmt s32p -c:a alac \"$OUT\" && /usr/bin/python3 -c " +
                                      quote(script) + " \"$OUT\" " + quote(coverJpeg()) + " " +
                                      quote(coverPng()));
}

// Options of ffmpeg act on the next file named, so flags must stand before $OUT, as the metadata
// does. The value 5/9 carries the track number and the total together; readers have to split it.
std::string ffmpegFile(const std::string& name, const std::string& flags) {
    return fixture(name, "ffmpeg -v error -f lavfi -i sine=440:d=1.5:r=48000 -c:a aac "
                         "-metadata title='FF title' -metadata artist='FF artist' "
                         "-metadata album='FF album' -metadata date=2021 -metadata genre='Dub' "
                         "-metadata track=5/9 -metadata comment='FF comment' " +
                             flags + " \"$OUT\"");
}

// A picture track first, the sound second.
std::string videoFirstFile() {
    // The order of the -map options is the order of the tracks, so the first one holds no sound. A
    // reader that took its audio facts from the first track would fail on this file.
    return fixture("video_first.mp4",
                   "ffmpeg -v error -f lavfi -i testsrc=s=32x24:d=1 -f lavfi "
                   "-i sine=300:d=1:r=22050 -map 0:v -map 1:a -c:v mpeg4 -c:a aac "
                   "-metadata title='Film' \"$OUT\"");
}

// Windows' properties written by exiftool into the Xtra atom.
std::string exiftoolXtraFile() {
    // The plain = starts the category list and += adds to it, which makes one property with two
    // values. TZ=UTC keeps the machine's time zone out of EncodingTime, so a test can compare it
    // with a fixed 05:06:07.
    return fixture("xtra.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a aac \"$OUT\" && "
                               "TZ=UTC exiftool -q -overwrite_original -Microsoft:Category=Jazz "
                               "-Microsoft:Category+=Blues -Microsoft:SharedUserRating=50 "
                               "-Microsoft:Writer='Xtra writer' "
                               "-Microsoft:EncodingTime='2021:03:04 05:06:07' "
                               "-Microsoft:MediaClassPrimaryID=Music "
                               "\"$OUT\"");
}

std::string utf8(const std::u16string& s) {
    return toUtf8(s);
}

std::u16string wide(const std::string& s) {
    return fromUtf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// Blank lines are dropped, so an index into the result counts lines with text. A tool that prints
// nothing for a missing value shifts the later ones up; check the count before indexing.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// An empty part in the middle is kept, but getline gives none after a trailing separator: "a::b"
// makes three parts, "a:" makes one. An empty last value is therefore lost.
std::vector<std::string> split(const std::string& line, char at) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, at);)
        parts.push_back(part);
    return parts;
}

// AtomicParsley's tree: every atom with its depth, type, position and size.
struct TreeAtom {
    // The column at which "Atom " starts, not a count of levels: a child stands four columns to
    // the right of its parent.
    size_t depth;
    std::string type;
    int64_t position, size;
};

// Parses the text tree by fixed markers. A line "    Atom udta @ 700 of size: 300" gives depth 4,
// type udta, position 700 and size 300. The atoms stay in the order printed, a parent before its
// children, and firstOf relies on that order.
std::vector<TreeAtom> atomicParsleyTree(const std::string& path) {
    std::vector<TreeAtom> tree;
    for (const std::string& line : lines(capture("AtomicParsley " + quote(path) + " -T 1"))) {
        const size_t at = line.find("Atom ");
        const size_t pos = line.find(" @ ");
        // Lines that lack either marker, such as headings and totals, are no atoms and are passed
        // over.
        if (at == std::string::npos || pos == std::string::npos) continue;
        TreeAtom a;
        a.depth = at;
        a.type = line.substr(at + 5, pos - at - 5);
        const size_t sizeAt = line.find("of size: ");
        // stoll stops at the first character that is no digit, so whatever follows the number on
        // the line does no harm.
        a.position = std::stoll(line.substr(pos + 3));
        a.size = std::stoll(line.substr(sizeAt + 9));
        tree.push_back(a);
    }
    return tree;
}

// The pointer goes into the caller's vector and holds only while that lives unchanged. With
// several atoms of one type the first in the listing wins; null means there is none.
const TreeAtom* firstOf(const std::vector<TreeAtom>& tree, const std::string& type) {
    for (const TreeAtom& a : tree)
        if (a.type == type) return &a;
    return nullptr;
}

// The key is all before the first '=', so a value may hold further ones. Streams share their key
// names and a later one overwrites an earlier, so callers pick the streams they mean through the
// selection in `what`.
std::map<std::string, std::string> ffprobe(const std::string& path, const std::string& what) {
    std::map<std::string, std::string> values;
    for (const std::string& line :
         lines(capture("ffprobe -v error " + what + " -of default=nw=1 " + quote(path)))) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Every item as mutagen reads it, one line per item: key, kind, values.
std::vector<std::vector<std::string>> mutagenItems(const std::string& path) {
    // mutagen gives a flag such as cpil as a bare bool, which could not be looped over, hence the
    // wrapping into a list. The special classes are tested before the plain case, where str()
    // would print a picture's bytes or True in place of 1. The kind is that of the last value,
    // which assumes an item does not mix kinds.
    const std::string script = R"PY(
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
for key, values in MP4(sys.argv[1]).tags.items():
    if isinstance(values, bool):
        values = [values]
    kind, shown = 'text', []
    for v in values:
        if isinstance(v, MP4Cover):
            kind = 'cover'; shown.append('%d:%d' % (v.imageformat, len(v)))
        elif isinstance(v, MP4FreeForm):
            kind = 'freeform'; shown.append(bytes(v).decode('utf-8'))
        elif isinstance(v, bool):
            kind = 'bool'; shown.append('1' if v else '0')
        elif isinstance(v, tuple):
            kind = 'pair'; shown.append('%d/%d' % v)
        else:
            shown.append(str(v))
    print('\t'.join([key, kind] + shown))
)PY";
    // Tab and newline are the separators, so an item whose text held one of them would come apart
    // here; the values the fixtures write hold neither.
    std::vector<std::vector<std::string>> items;
    for (const std::string& line :
         lines(capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path))))
        items.push_back(split(line, '\t'));
    return items;
}

std::vector<std::string> utf8Values(const std::vector<std::u16string>& values) {
    std::vector<std::string> out;
    for (const std::u16string& v : values)
        out.push_back(utf8(v));
    return out;
}

// Each item mutagen sees holds the same values here.
void expectSameItemsAsMutagen(const TMP4Tag& tag, const std::string& path) {
    // The check runs one way: an item that only our reader sees goes unnoticed here, and the
    // comparison with AtomicParsley's tree covers that side. A failing ASSERT leaves this function
    // alone, so the calling test goes on with its other checks.
    const auto items = mutagenItems(path);
    // Without items the loop below would have nothing to compare and the check would pass for no
    // reason.
    ASSERT_FALSE(items.empty());
    for (const auto& item : items) {
        SCOPED_TRACE(item[0]);
        const std::string& key = item[0];
        const std::string& kind = item[1];
        // The first two parts are key and kind, which the script prints for each item; the values
        // follow in mutagen's order.
        const std::vector<std::string> values(item.begin() + 2, item.end());
        // A freeform key reads "----:mean:name", of which this keeps "----". A plain key has no
        // colon, find gives npos and substr keeps the whole key.
        const std::u16string type = wide(key.substr(0, key.find(':')));
        if (kind == "freeform") {
            const auto parts = split(key, ':');
            ASSERT_EQ(parts.size(), 3u);
            // The key holds the mean before the name, but the lookup takes the name first, hence
            // part 2 before part 1. The count of three above also rules out a name with a colon in
            // it.
            const TMP4Atom* atom = tag.FindAtomCommon(wide(parts[2]), wide(parts[1]));
            ASSERT_NE(atom, nullptr);
            EXPECT_EQ(utf8Values(atom->GetValues()), values);
        } else if (kind == "cover") {
            // The sizes are compared before the loop, so CoverArt(i) is dereferenced for pictures
            // that exist and values[i] stays in range.
            ASSERT_EQ(tag.CoverArtCount(), static_cast<int>(values.size()));
            for (size_t i = 0; i < values.size(); ++i) {
                const TMP4AtomData& data = *tag.CoverArt(static_cast<int>(i));
                // The two sides meet as "type:length": mutagen's imageformat against our data
                // type, its byte count against ours. The pictures' bytes themselves are compared
                // in another test.
                EXPECT_EQ(std::to_string(data.DataType) + ":" + std::to_string(data.ValueSize()),
                          values[i]);
            }
        } else if (kind == "pair") {
            // Number and total sit in one item but behind separate getters, so they are joined
            // again as "3/12". A pair whose key is not trkn is taken as the disc.
            const bool track = key == "trkn";
            EXPECT_EQ(std::to_string(track ? tag.GetTrack() : tag.GetDisc()) + "/" +
                          std::to_string(track ? tag.GetTotalTracks() : tag.GetTotalDiscs()),
                      values.at(0));
        } else if (kind == "bool") {
            EXPECT_EQ(tag.GetBool(type), values.at(0) == "1");
        } else if (key == "\xC2\xA9gen") {
            // mutagen shows a "gnre" number as its name, as we do.
            EXPECT_EQ(utf8(tag.GetGenre()), values.at(0));
        } else {
            // Numbers take this path too: the script prints tmpo as "128", so GetValues has to
            // give integer items as decimal text. An item with several values has to keep their
            // order.
            const TMP4Atom* atom = tag.FindAtom(type);
            ASSERT_NE(atom, nullptr);
            EXPECT_EQ(utf8Values(atom->GetValues()), values);
        }
    }
}

struct FileCase {
    const char* name;
    // A plain function pointer, so a lambda in the table can convert to it as long as it captures
    // nothing.
    std::string (*make)();
    TMP4AudioFormat format;
    int bits; // the sound description's sample size, or the ALAC cookie's bit depth
    bool moovFirst;
    bool video;
};

// The rows vary what can move or replace the facts: moov before or after the media data, a depth
// taken from the ALAC cookie, and a picture track ahead of the sound. The table holds functions
// rather than paths, so a tool runs when its test calls make(), not when the list of tests is
// built.
const FileCase kFiles[] = {
    {"atomicparsley", atomicParsleyFile, mp4afAAC, 16, true, false},
    {"mutagen_alac_96k", mutagenFile, mp4afALAC, 24, false, false},
    {"ffmpeg_moov_last", [] { return ffmpegFile("ffmpeg.m4a", ""); }, mp4afAAC, 16, false, false},
    {"ffmpeg_faststart", [] { return ffmpegFile("faststart.m4a", "-movflags +faststart"); },
     mp4afAAC, 16, true, false},
    {"video_track_first", videoFirstFile, mp4afAAC, 16, false, true},
};

class Mp4Files : public ::testing::TestWithParam<FileCase> {};

// Works from the outside in: where the atoms lie, which items the list holds, what their values
// are, then the media facts. Last it loads the same file once more from an open stream and expects
// the same outcome.
TEST_P(Mp4Files, LayoutItemsAndFactsAgreeWithOtherTools) {
    const FileCase& c = GetParam();
    const std::string path = c.make();
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TMP4Tag::kOk);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_FALSE(tag.FDamaged);

    // Where the atoms lie, as AtomicParsley walks them.
    const auto tree = atomicParsleyTree(path);
    // Positions count from the start of the file and sizes include the atom's header. For a type
    // that occurs more than once the tree's first one is compared.
    struct Place {
        const char* type;
        int64_t position, size;
    } places[] = {{"ftyp", tag.FAtomftypPosition, tag.FAtomftypSize},
                  {"moov", tag.FAtommoovPosition, tag.FAtommoovSize},
                  {"mdat", tag.FAtommdatPosition, tag.FAtommdatSize},
                  {"udta", tag.FAtomudtaPosition, tag.FAtomudtaSize},
                  {"meta", tag.FAtommetaPosition, tag.FAtommetaSize},
                  {"ilst", tag.FAtomilstPosition, tag.FAtomilstSize}};
    for (const Place& p : places) {
        const TreeAtom* a = firstOf(tree, p.type);
        // The message names the atom, since one loop serves all six. Passing it for ilst also
        // means that the lookup after the loop cannot give null.
        ASSERT_NE(a, nullptr) << p.type;
        EXPECT_EQ(p.position, a->position) << p.type;
        EXPECT_EQ(p.size, a->size) << p.type;
    }
    // Both positions have just been checked against AtomicParsley, so a failure here means that
    // the tool no longer lays the file out as the table expects.
    EXPECT_EQ(tag.FAtommoovPosition < tag.FAtommdatPosition, c.moovFirst);
    // Every item in order, its size as rebuilt from what was read.
    const TreeAtom* ilst = firstOf(tree, "ilst");
    // An item is an atom that lies inside ilst and stands one level, four columns, deeper. Without
    // the depth test the data atoms within the items would be listed too.
    std::vector<std::pair<std::string, int64_t>> theirs, ours;
    for (const TreeAtom& a : tree)
        if (a.position >= ilst->position && a.position < ilst->position + ilst->size &&
            a.depth == ilst->depth + 4)
            theirs.emplace_back(a.type, a.size);
    for (const auto& atom : tag.Atoms)
        ours.emplace_back(utf8(MP4FourCCText(atom->ID)),
                          static_cast<int64_t>(atom->CalculateAtomSize()));
    EXPECT_EQ(ours, theirs);
    // The total includes the list's own header, as AtomicParsley's size does. A child atom lost in
    // reading would make it too small.
    EXPECT_EQ(tag.CalculateSize(), ilst->size);

    expectSameItemsAsMutagen(tag, path);

    // The facts, as ffprobe sees the file.
    EXPECT_EQ(tag.FAudioFormat, c.format);
    const auto audio = ffprobe(path, "-select_streams a:0 -show_entries "
                                     "stream=channels,sample_rate,bits_per_raw_sample");
    EXPECT_EQ(std::to_string(tag.FAudioChannelCount), audio.at("channels"));
    EXPECT_EQ(std::to_string(tag.FAudioSampleRate), audio.at("sample_rate"));
    // ffprobe has no raw sample depth for AAC, so the table supplies the expected figure and the
    // comparison with ffprobe below is kept to ALAC.
    EXPECT_EQ(tag.FAudioResolution, c.bits);
    if (c.format == mp4afALAC) {
        EXPECT_EQ(std::to_string(c.bits), audio.at("bits_per_raw_sample"));
    }
    // The tolerance of 0.03 s leaves room for encoder padding, a few AAC frames at most, which
    // tools may or may not count.
    EXPECT_NEAR(tag.FPlaytime,
                std::stod(ffprobe(path, "-show_entries format=duration")["duration"]), 0.03);
    // The media data holds every stream's samples.
    double kbits = 0;
    for (const std::string& line : lines(capture("ffprobe -v error -show_entries stream=bit_rate "
                                                 "-of csv=p=0 " +
                                                 quote(path))))
        if (line != "N/A") kbits += std::stod(line) / 1000;
    // Our rate comes from the whole media data, so the streams' rates are summed first, in kbit/s.
    // The tolerance is 3 % plus 1: at 128 kbit/s it allows 4.84 either way. The fixed part helps
    // at low rates, where rounding to whole numbers weighs more.
    EXPECT_NEAR(tag.FBitRate, kbits, kbits * 0.03 + 1);
    const auto video = ffprobe(path, "-select_streams v -show_entries stream=width,height");
    if (c.video) {
        EXPECT_EQ(std::to_string(tag.FVideoWidth), video.at("width"));
        EXPECT_EQ(std::to_string(tag.FVideoHeight), video.at("height"));
    } else {
        EXPECT_EQ(tag.FVideoWidth, 0);
    }

    // Through the stream buffer or straight, the same load.
    const auto file = TFileStream::Open(path, TFileStream::Mode::Read);
    ASSERT_NE(file, nullptr);
    TMP4Tag plain;
    // The second argument is false here, the way that goes around the stream buffer. The stream
    // still belongs to the caller, who gets it back at the position it had.
    ASSERT_EQ(plain.LoadFromStream(*file, false), TMP4Tag::kOk);
    EXPECT_EQ(file->Position(), 0) << "the position is put back";
    // The counts must match before the loop indexes both lists with one i.
    ASSERT_EQ(plain.Count(), tag.Count());
    for (int i = 0; i < tag.Count(); ++i)
        EXPECT_EQ(plain.Atoms[size_t(i)]->GetValues(), tag.Atoms[size_t(i)]->GetValues());
    // Exact equality is right for these doubles: both loads compute them from the same numbers in
    // the file.
    EXPECT_EQ(plain.FPlaytime, tag.FPlaytime);
}

INSTANTIATE_TEST_SUITE_P(Tools, Mp4Files, ::testing::ValuesIn(kFiles), NameFromField());

TEST(Mp4Tag, SpecialItemsAndFreeformItemsOfRealTaggers) {
    TMP4Tag ap;
    ASSERT_EQ(ap.LoadFromFile(u(atomicParsleyFile())), TMP4Tag::kOk);
    EXPECT_EQ(ap.GetText(u"©nam"), u"AP title");
    EXPECT_EQ(ap.GetText(u"aART"), u"AP album artist");
    EXPECT_EQ(ap.GetTrack(), 3);
    EXPECT_EQ(ap.GetTotalTracks(), 12);
    EXPECT_EQ(ap.GetDisc(), 1);
    EXPECT_EQ(ap.GetTotalDiscs(), 2);
    EXPECT_TRUE(ap.GetBool(u"cpil"));
    EXPECT_EQ(ap.GetInteger(u"gnre"), 18) << "Rock is 17 among the ID3v1 genres, counted from 0";
    EXPECT_EQ(ap.GetGenre(), u"Rock");
    // The name comes first and the mean second, the reverse of their order in the file and in
    // mutagen's keys.
    EXPECT_EQ(ap.GetCommon(u"CATALOGNUMBER", u"com.apple.iTunes"), u"CAT-0042");
    EXPECT_EQ(ap.GetCommon(u"CATALOGNUMBER", u"org.example"), u"") << "the mean counts";
    ASSERT_EQ(ap.CoverArtCount(), 1);
    EXPECT_EQ(ap.CoverArt(0)->GetAsBytes(), readFile(coverPng()));

    TMP4Tag mutagen;
    ASSERT_EQ(mutagen.LoadFromFile(u(mutagenFile())), TMP4Tag::kOk);
    EXPECT_EQ(mutagen.FindAtom(u"©ART")->Count(), 2) << "two values in one item";
    EXPECT_EQ(mutagen.GetGenre(), u"Chiptune Jazz");
    // The script stored stik as 2 and sfID as 143443; these two getters turn the numbers into
    // names.
    EXPECT_EQ(mutagen.GetMediaType(), u"Audiobook");
    EXPECT_EQ(mutagen.GetPurchaseCountry(), u"Germany");
    ASSERT_EQ(mutagen.CoverArtCount(), 2);
    EXPECT_EQ(mutagen.CoverArt(0)->GetAsBytes(), readFile(coverJpeg()));
    EXPECT_EQ(mutagen.CoverArt(1)->GetAsBytes(), readFile(coverPng()));
    // An index one past the last picture gives null, so a caller can test the pointer.
    EXPECT_EQ(mutagen.CoverArt(2), nullptr);
    EXPECT_EQ(mutagen.Version, 0);
    EXPECT_EQ(mutagen.Flags, 0u);

    // Without pictures the values stay in the file; where they lie is kept.
    TMP4Tag noPictures;
    // The switch is read during loading, so it has to be set before LoadFromFile.
    noPictures.ParseCoverArts = false;
    ASSERT_EQ(noPictures.LoadFromFile(u(mutagenFile())), TMP4Tag::kOk);
    ASSERT_EQ(noPictures.CoverArtCount(), 2);
    const std::vector<uint8_t> file = readFile(mutagenFile());
    for (int i = 0; i < 2; ++i) {
        const TMP4AtomData& data = *noPictures.CoverArt(i);
        EXPECT_TRUE(data.GetAsBytes().empty());
        ASSERT_TRUE(data.ValueSkipped());
        // SkippedPosition counts from the start of the file and points at the picture itself, past
        // the atom's headers. These bytes have to equal those of the load that did read the
        // pictures.
        const auto at = file.begin() + data.SkippedPosition;
        EXPECT_EQ(Bytes(at, at + static_cast<ptrdiff_t>(data.SkippedSize)),
                  mutagen.CoverArt(i)->GetAsBytes());
    }
    // A skipped value still counts with its full size, otherwise the list's computed size would
    // shrink by the pictures that were left in the file.
    EXPECT_EQ(noPictures.CalculateSize(), mutagen.CalculateSize());
}

TEST(Mp4Tag, XtraPropertiesWrittenByExiftool) {
    const std::string path = exiftoolXtraFile();
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TMP4Tag::kOk);
    // exiftool reads its own values back in its own forms (-n: the GUID
    // rather than the name of the class it stands for).
    const auto theirs = lines(capture("TZ=UTC exiftool -n -s -s -s -Microsoft:Category "
                                      "-Microsoft:SharedUserRating -Microsoft:Writer "
                                      "-Microsoft:MediaClassPrimaryID " +
                                      quote(path)));
    // The triple -s prints bare values without names, one line per property in the order asked.
    // Were one missing, the later indices would point at the wrong property, so the count is
    // checked first.
    ASSERT_EQ(theirs.size(), 4u);
    EXPECT_EQ(utf8(tag.GetTextXtra(u"WM/Category", true)), "Jazz;Blues");
    EXPECT_EQ(theirs[0], "Jazz, Blues");
    EXPECT_EQ(tag.GetTextXtra(u"WM/Category"), u"") << "several values, one asked for";
    // The name is given in lower case here and still finds the entry: Xtra names are looked up
    // without regard to case. This getter returns the stored 50, not the converted rating.
    EXPECT_EQ(std::to_string(*tag.GetIntegerXtra(u"wm/shareduserrating")), theirs[1]);
    EXPECT_EQ(utf8(tag.GetTextXtra(u"WM/Writer")), theirs[2]);
    // Our text puts the GUID in braces, exiftool prints it bare, so they are added to its side.
    EXPECT_EQ(utf8(tag.GetTextXtra(u"WM/MediaClassPrimaryID")), "{" + theirs[3] + "}");
    EXPECT_EQ(tag.GetTextXtra(u"WM/EncodingTime"), u"2021-03-04 05:06:07");

    // The freeform names that stand for them.
    EXPECT_EQ(tag.GetCommon(u"Writer", u"com.apple.iTunes"), u"Xtra writer");
    // 50 * 255 / 99 is 128.79, so 129 shows that the conversion rounds; cutting off would give
    // 128.
    EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"129") << "50 of 99 is 129 of 255";
    EXPECT_EQ(tag.GetCommon(u"Category", u"com.apple.iTunes"), u"Jazz;Blues");
    // No reload follows, so the mapping from freeform names to Xtra entries is made at the lookup
    // and can be switched off on a loaded tag.
    tag.XtraUsageConversion = mp4eucNone;
    EXPECT_EQ(tag.GetCommon(u"Writer", u"com.apple.iTunes"), u"");

    TMP4Tag skipped;
    // Leaving the Xtra atom out is no error: the load still returns kOk and there are simply no
    // entries.
    skipped.ParseXtra = false;
    ASSERT_EQ(skipped.LoadFromFile(u(path)), TMP4Tag::kOk);
    EXPECT_EQ(skipped.XtraCount(), 0);

    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(path)), 0);
    // The container drops the "WM/" prefix, joins several values with a semicolon and shows the
    // rating on the scale to 255, so the stored 50 appears as 129.
    EXPECT_EQ(t.GetTag(u"Category"), u"Jazz;Blues");
    EXPECT_EQ(t.GetTag(u"SharedUserRating"), u"129");
    EXPECT_EQ(t.GetTag(u"Writer"), u"Xtra writer");
    EXPECT_EQ(t.GetTag(u"MediaClassPrimaryID"), u"{D1607DBC-E323-4BE2-86A1-48A42A28441E}");
    EXPECT_EQ(t.Exists(u"EncodingTime"), -1) << "not one of the properties the fields show";
}

// --- the container

TEST(Mp4Container, FieldsPicturesAndFactsOfTaggedFiles) {
    TTags ap;
    ASSERT_EQ(ap.LoadFromFile(u(atomicParsleyFile())), 0);
    EXPECT_TRUE(ap.Loaded);
    struct Field {
        const char16_t* name;
        const char16_t* value;
    } apFields[] = {{u"TITLE", u"AP title"},
                    {u"ARTIST", u"AP artist"},
                    {u"ALBUMARTIST", u"AP album artist"},
                    {u"TRACKNUMBER", u"3"},
                    {u"TOTALTRACKS", u"12"},
                    {u"DISCNUMBER", u"1"},
                    {u"TOTALDISCS", u"2"},
                    {u"PARTOFCOMPILATION", u"1"},
                    {u"GENRE", u"Rock"},
                    {u"CATALOGNUMBER", u"CAT-0042"}};
    for (const Field& f : apFields)
        EXPECT_EQ(ap.GetTag(f.name), f.value) << utf8(f.name);
    ASSERT_EQ(ap.CoverArtCount(), 1);
    const TCoverArt& cover = *ap.CoverArts[0];
    // The names count from 1: index 0 is "Cover art 1", and index 1 further down is "Cover art 2".
    EXPECT_EQ(cover.Name, u"Cover art 1");
    EXPECT_EQ(cover.MIMEType, u"image/png");
    EXPECT_EQ(cover.PictureFormat, tpfPNG);
    EXPECT_EQ(cover.CoverType, 3u);
    EXPECT_EQ(cover.Stream.Bytes(), readFile(coverPng()));

    TTags m;
    ASSERT_EQ(m.LoadFromFile(u(mutagenFile())), 0);
    std::vector<std::u16string> artists;
    // One item with two values becomes two fields of the same name, in the order of the values.
    // GetTag gives one text for a name, so the list is walked here to see both.
    for (const auto& field : m.Tags)
        if (field->Name == u"ARTIST") artists.push_back(field->Value);
    EXPECT_EQ(artists, (std::vector<std::u16string>{u"First artist", u"Second artist"}));
    // One item can fill two fields: sfID shows as the country's name and as its number. A freeform
    // item without a field of its own keeps its name as written, case included, and the leading
    // blank of its value stays.
    Field mFields[] = {
        {u"GENRE", u"Chiptune Jazz"},    {u"BPM", u"128"},
        {u"MEDIA", u"Audiobook"},        {u"PURCHASECOUNTRY", u"Germany"},
        {u"ITUNESCOUNTRYID", u"143443"}, {u"iTunSMPB", u" 00000000 00000840 000001C0"}};
    for (const Field& f : mFields)
        EXPECT_EQ(m.GetTag(f.name), f.value) << utf8(f.name);
    ASSERT_EQ(m.CoverArtCount(), 2);
    EXPECT_EQ(m.CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(m.CoverArts[1]->Name, u"Cover art 2");
    EXPECT_EQ(m.CoverArts[1]->MIMEType, u"image/png");
    // The facts: ALAC's own bit depth and rate.
    const TSourceAudioAttributes& a = *m.SourceAudioAttributes;
    EXPECT_EQ(a.Channels(), 2u);
    EXPECT_EQ(a.SamplesPerSec(), 96000u);
    EXPECT_EQ(a.BitsPerSample(), 24u);
    EXPECT_NEAR(a.PlayTime(), 0.5, 0.01);
    EXPECT_EQ(a.BitRate(), static_cast<uint32_t>(m.MP4Tag->FBitRate));
    // Unpacked, the sound takes 96000 * 24 * 2 = 4608000 bits a second, or 4608 kbit/s, so even
    // well packed it stays far above what a rate in the wrong unit would show.
    EXPECT_GT(a.BitRate(), 1000u) << "24-bit stereo at 96 kHz, losslessly packed";

    // The row hands its pictures to another container.
    TTags other;
    // The target comes first and the source second. The target has loaded no file, so its two
    // pictures can only come from this call.
    EXPECT_TRUE(TagFormatOf(ttMP4)->loadPictures(other, m));
    EXPECT_EQ(other.CoverArtCount(), 2);

    // Without pictures: none in the container, none to hand on.
    TTags noPictures;
    noPictures.ParseCoverArts = false;
    ASSERT_EQ(noPictures.LoadFromFile(u(mutagenFile())), 0);
    EXPECT_EQ(noPictures.CoverArtCount(), 0);
    // The counts differ on purpose: the tag still lists both pictures as places in the file, while
    // the container holds only those whose bytes were read. A count above 0 in the tag does not
    // promise data, and the call below returns false for that reason.
    EXPECT_EQ(noPictures.MP4Tag->CoverArtCount(), 2);
    TTags none;
    EXPECT_FALSE(none.LoadMP4CoverArts(*noPictures.MP4Tag));
    EXPECT_EQ(none.CoverArtCount(), 0);
}

TEST(Mp4Container, FfmpegMetadata) {
    const std::string source = ffmpegFile("ffmpeg.m4a", "");
    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(source)), 0);
    const auto theirs = ffprobe(source, "-show_entries format_tags");
    struct Field {
        const char16_t* ours;
        const char* theirs;
    } fields[] = {{u"TITLE", "TAG:title"},         {u"ARTIST", "TAG:artist"},
                  {u"ALBUM", "TAG:album"},         {u"RELEASEDATE", "TAG:date"},
                  {u"GENRE", "TAG:genre"},         {u"COMMENT", "TAG:comment"},
                  {u"ENCODERTOOL", "TAG:encoder"}, {u"TRACKNUMBER", "TAG:track"}};
    // ffprobe shows "5/9" for the track where the container has two fields, so the expected text
    // ends at the slash. A value without one is compared whole, since find then gives npos.
    for (const Field& f : fields)
        EXPECT_EQ(utf8(t.GetTag(f.ours)),
                  theirs.at(f.theirs).substr(0, theirs.at(f.theirs).find('/')))
            << f.theirs;
    EXPECT_EQ(t.GetTag(u"TOTALTRACKS"), u"9");
}

// --- hand-built files (mp4_bytes.hpp)

// `depth` atoms, each holding the next, around `inner`.
Bytes nested(int depth, const Bytes& inner) {
    // The headers are written flat, outermost first, with no recursion. An atom's size covers its
    // own 8 bytes, the headers after it and the inner part: two levels around 20 bytes get sizes
    // 36 and 28.
    Bytes out;
    for (int i = depth; i > 0; --i)
        out = cat({out, be(inner.size() + 8 * uint64_t(i), 4), type(u"itif")});
    return cat({out, inner});
}

TEST(Mp4Tag, AtomsThatLieAboutTheirSizes) {
    // The odd atom usually stands between these two items. "One" shows that what was read before
    // the damage is kept, and whether "Three" turns up shows if reading went on after it.
    const Bytes one = textItem(u"©nam", "One");
    const Bytes three = textItem(u"©alb", "Three");
    // Damage to an atom's borders ends the reading, since the next atom can no longer be found: a
    // size of 4 is below the 8 header bytes, a 64-bit size of 12 below its 16. Contents too short
    // within intact borders cost just that part. The data atom of 12 bytes holds its type but not
    // the 4 bytes after it, so it is skipped and "Kept" is read.
    struct Case {
        const char* name;
        Bytes file;
        int result;
        // Written as type=value. In the first case "Three" is missing although the load succeeds,
        // because the item of size 0 swallows it. The deeply nested item is missing because its
        // text is not in a data atom directly below it.
        std::vector<std::string> values;
    } cases[] = {
        {"a size of 0 reaches to the end of the list",
         movie(cat({one, sized(0, u"©ART", data(1, text("Two"))), three})),
         TMP4Tag::kOk,
         {"©nam=One", "©ART=Two"}},
        {"a 64-bit size beyond the file",
         movie(cat({one, large(u"©ART", data(1, text("Two")), 1ull << 40), three})),
         TMP4Tag::kLoadFailed,
         {"©nam=One"}},
        {"a size smaller than its header",
         movie(cat({one, sized(4, u"©ART", data(1, text("Two"))), three})),
         TMP4Tag::kLoadFailed,
         {"©nam=One"}},
        {"a 64-bit size smaller than its header",
         movie(cat({one, large(u"©ART", data(1, text("Two")), 12), three})),
         TMP4Tag::kLoadFailed,
         {"©nam=One"}},
        {"a child larger than its item",
         movie(cat({one, atom(u"©ART", sized(200, u"data", cat({be(1, 4), be(0, 4)}))), three})),
         TMP4Tag::kLoadFailed,
         {"©nam=One"}},
        {"a data atom too short for its type is left out",
         movie(cat(
             {atom(u"©nam", cat({sized(12, u"data", be(1, 4)), data(1, text("Kept"))})), three})),
         TMP4Tag::kOk,
         {"©nam=Kept", "©alb=Three"}},
        {"a freeform item whose mean runs past it",
         movie(cat(
             {one,
              atom(u"----", cat({sized(100, u"mean", cat({be(0, 4), text("com.apple")})),
                                 atom(u"name", cat({be(0, 4), text("x")})), data(1, text("v"))})),
              three})),
         TMP4Tag::kLoadFailed,
         {"©nam=One"}},
        {"a freeform item whose name is too short for its version",
         movie(cat({atom(u"----", cat({atom(u"mean", cat({be(0, 4), text("com.apple.iTunes")})),
                                       sized(10, u"name", Bytes(2)), data(1, text("v"))})),
                    three})),
         TMP4Tag::kOk,
         {"----=v", "©alb=Three"}},
        {"an item nested ten thousand atoms deep",
         movie(cat({one, atom(u"©ART", nested(10000, data(1, text("deep")))), three})),
         TMP4Tag::kOk,
         {"©nam=One", "©alb=Three"}},
        {"64-bit sizes on every atom on the way",
         cat({ftyp(),
              large(u"moov",
                    cat({movieHeader(0, 1000, 2000),
                         large(u"udta",
                               large(u"meta",
                                     cat({be(0, 4),
                                          large(u"ilst", cat({large(u"©nam", data(1, text("One"))),
                                                              three}))})))})),
              large(u"mdat", Bytes(100))}),
         TMP4Tag::kOk,
         {"©nam=One", "©alb=Three"}},
        {"moov reaching to the end with a size of 0",
         cat({ftyp(), mdat(), sized(0, u"moov", atom(u"udta", meta(cat({one, three}))))}),
         TMP4Tag::kOk,
         {"©nam=One", "©alb=Three"}},
        {"a file cut inside its media data after moov",
         cat({ftyp(), atom(u"moov", atom(u"udta", meta(one))), sized(5000, u"mdat", Bytes(10))}),
         TMP4Tag::kOk,
         {"©nam=One"}},
        {"damage in front of moov hides it",
         cat({ftyp(), sized(5000, u"free", Bytes(10)), atom(u"moov", atom(u"udta", meta(one)))}),
         TMP4Tag::kLoadFailed,
         {}},
        {"QuickTime's meta without version and flags",
         cat({ftyp(), atom(u"moov", atom(u"udta", atom(u"meta", cat({atom(u"hdlr", Bytes(25)),
                                                                     atom(u"ilst", one)}))))}),
         TMP4Tag::kOk,
         {"©nam=One"}},
        {"udta ended by a 32-bit zero",
         cat({ftyp(), atom(u"moov", atom(u"udta", cat({meta(one), be(0, 4)})))}),
         TMP4Tag::kOk,
         {"©nam=One"}},
        {"an empty item list", movie({}), TMP4Tag::kNoTag, {}},
        {"ftyp alone", ftyp(), TMP4Tag::kNoTag, {}},
        {"a damaged ftyp", sized(3, u"ftyp", Bytes(20)), TMP4Tag::kLoadFailed, {}},
        {"no ftyp first", cat({mdat(), ftyp()}), TMP4Tag::kNotMP4, {}},
        {"nothing", {}, TMP4Tag::kNotMP4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tag for each case, so nothing read in one can show up in the next.
        TMP4Tag tag;
        EXPECT_EQ(load(tag, c.file), c.result);
        EXPECT_EQ(valuesOf(tag), c.values);
        // A failed load can still leave usable items: Loaded follows whether values were read,
        // while FDamaged follows the result. Callers need both to tell a partly read list from an
        // unreadable one.
        EXPECT_EQ(tag.Loaded, !c.values.empty());
        EXPECT_EQ(tag.FDamaged, c.result == TMP4Tag::kLoadFailed);
        // A damaged ftyp still marks the file as MP4; only a file that does not begin with ftyp,
        // or is empty, is refused as something else.
        EXPECT_EQ(tag.FValid, c.result != TMP4Tag::kNotMP4);
    }
}

TEST(Mp4Tag, WhatTheLayoutKeepsOfOddFiles) {
    // The data atom that lay in the way is kept as found.
    TMP4Tag zero;
    ASSERT_EQ(
        load(zero, movie(cat({sized(0, u"©ART",
                                    cat({data(1, text("Two")), textItem(u"©alb", "Three")}))}))),
        TMP4Tag::kOk);
    // The size of 0 makes ©alb a child of ©ART instead of an item beside it. A child that the item
    // has no use for goes into Others, so it is not lost.
    ASSERT_EQ(zero.Count(), 1);
    ASSERT_EQ(zero.Atoms[0]->Others.size(), 1u);
    EXPECT_EQ(zero.Atoms[0]->Others[0].ID, MP4FourCC(u"©alb"));

    // A cut file's media data keeps the size it claims: the play time counts it too.
    const Bytes cut = cat(
        {ftyp(), atom(u"moov", movieHeader(1, 48000, 96000)), large(u"mdat", Bytes(10), 250016)});
    TMP4Tag tag;
    // There is no item list, so the result is kNoTag, yet the facts below are filled in. A file
    // without tags is still a file with a play time.
    ASSERT_EQ(load(tag, cut), TMP4Tag::kNoTag);
    EXPECT_EQ(tag.FAtommdatSize, 250016);
    EXPECT_EQ(tag.FFileSize, static_cast<int64_t>(cut.size()));
    EXPECT_DOUBLE_EQ(tag.FPlaytime, 2.0);
    // The claimed 250016 bytes less the 16 of the 64-bit header leave 250000; over 96000 / 48000 =
    // 2 seconds that is 125000 bytes a second, or 1000 kbit/s. The 10 bytes really present play no
    // part.
    EXPECT_EQ(tag.FBitRate, 1000);

    // The item list's own size, 64-bit headers and all.
    const Bytes bigHeaders =
        cat({ftyp(),
             atom(u"moov",
                  atom(u"udta", large(u"meta", cat({be(0x01000002, 4),
                                                    large(u"ilst", textItem(u"©nam", "x"))}))))});
    ASSERT_EQ(load(tag, bigHeaders), TMP4Tag::kOk);
    // The word 0x01000002 splits into the version in its top byte, 1, and the flags in the lower
    // three, 2.
    EXPECT_EQ(tag.Version, 1);
    EXPECT_EQ(tag.Flags, 2u);
    // 16 bytes of 64-bit list header, 8 of item header and a data atom of 17: its 8-byte header, 4
    // bytes of type, 4 more and the one letter.
    EXPECT_EQ(tag.FAtomilstSize, 16 + 8 + 17);
    EXPECT_EQ(tag.CalculateSize(), 8 + 8 + 17) << "written back with a 32-bit header";
}

TEST(Mp4Tag, CountsBeyondAnyRealFileAreDamage) {
    // Items of 8 bytes each, one more than the cap.
    Bytes items;
    // The items are empty but count all the same, so the cap limits how many atoms are kept and
    // not how much text.
    for (int i = 0; i < 65537; ++i) {
        const Bytes item = atom(u"©cmt", {});
        items.insert(items.end(), item.begin(), item.end());
    }
    TMP4Tag tag;
    EXPECT_EQ(load(tag, movie(items)), TMP4Tag::kLoadFailed);
    // The item that goes over the cap ends the reading; the 65536 before it stay.
    EXPECT_EQ(tag.Count(), 65536);

    Bytes datas;
    for (int i = 0; i < 65537; ++i) {
        const Bytes d = data(0, {});
        datas.insert(datas.end(), d.begin(), d.end());
    }
    // The cap is also applied to the values within one item. The tag still holds the items of the
    // load above, so a count of 0 also shows that loading begins with an empty list.
    EXPECT_EQ(load(tag, movie(atom(u"©cmt", datas))), TMP4Tag::kLoadFailed);
    EXPECT_EQ(tag.Count(), 0) << "the item that outgrew the cap is not half kept";
}

// --- the movie's facts from hand-built tracks

struct FactsCase {
    const char* name;
    // What goes inside moov. No row has an item list, so each load ends in kNoTag and the facts
    // are what is tested.
    Bytes moovChildren;
    TMP4AudioFormat format;
    int channels, rate, bits, width, height;
    double playtime;
};

TEST(Mp4Tag, MediaFactsOfHandBuiltTracks) {
    // A time scale of 1000 and a length of 2000 make 2 seconds; the row with version 1 has 72000 /
    // 48000 = 1.5.
    const Bytes twoSeconds = movieHeader(0, 1000, 2000);
    const Bytes aac = track(u"soun", soundEntry(u"mp4a", 2, 16, 44100));
    // The ALAC cookie: frame length, version, bit depth, three tuning
    // bytes, channels, maximum run, maximum frame bytes, average bit rate,
    // sample rate.
    const Bytes cookie = atom(u"alac", cat({be(0, 4), be(4096, 4), be(0, 1), be(24, 1), be(0, 3),
                                            be(6, 1), be(255, 2), be(0, 8), be(192000, 4)}));
    // A FLAC STREAMINFO: block sizes, frame sizes, then 176400 Hz, 2
    // channels, 24 bits, no sample count.
    const Bytes streamInfo = cat({be(0, 4), be(34, 4), be(4096, 2), be(4096, 2), be(0, 6),
                                  be(uint64_t(176400) << 12 | 1 << 9 | 23 << 4, 4), Bytes(20)});
    // Version 2: the rate as a double, the channels and bits in fields of
    // their own.
    const Bytes v2 =
        atom(u"lpcm", cat({Bytes(6), be(1, 2), be(2, 2), be(0, 6), be(3, 2), be(16, 2), be(0, 4),
                           be(0x10000, 4), be(72, 4), be(0x40F5888000000000, 8), be(3, 4),
                           be(0x7F000000, 4), be(24, 4), Bytes(16)}));
    // Several rows contradict themselves to show which place wins. The ALAC cookie's 6 channels
    // and 24 bits beat the 2 and 16 of the sound description, and the version 2 entry says 16 bits
    // in the old field and 24 in its own. Its double 0x40F5888000000000 is 88200.0. In the FLAC
    // word channels and bits are stored less one, so 1 and 23 mean 2 and 24.
    const FactsCase cases[] = {
        {"an AAC track", cat({twoSeconds, aac}), mp4afAAC, 2, 44100, 16, 0, 0, 2.0},
        {"a movie header of version 1", cat({movieHeader(1, 48000, 72000), aac}), mp4afAAC, 2,
         44100, 16, 0, 0, 1.5},
        {"a time scale of 0", cat({movieHeader(0, 0, 2000), aac}), mp4afAAC, 2, 44100, 16, 0, 0, 0},
        {"the picture track first",
         cat({twoSeconds, track(u"vide", visualEntry(320, 240)),
              track(u"soun", soundEntry(u"ac-3", 6, 16, 48000))}),
         mpfafAC3, 6, 48000, 16, 320, 240, 2.0},
        {"the ALAC cookie over the sound description",
         cat({twoSeconds, track(u"soun", soundEntry(u"alac", 2, 16, 0, cookie))}), mp4afALAC, 6,
         192000, 24, 0, 0, 2.0},
        {"a rate beyond 16 bits from the media header",
         cat({twoSeconds, track(u"soun", soundEntry(u"mp4a", 2, 16, 0), 88200)}), mp4afAAC, 2,
         88200, 16, 0, 0, 2.0},
        {"FLAC in MP4",
         cat({twoSeconds,
              track(u"soun", soundEntry(u"fLaC", 2, 16, 0, atom(u"dfLa", streamInfo)))}),
         mp4afFLAC, 2, 176400, 24, 0, 0, 2.0},
        {"Opus in MP4",
         cat({twoSeconds,
              track(u"soun", soundEntry(u"Opus", 2, 16, 48000,
                                        atom(u"dOps", cat({be(0, 1), be(6, 1), Bytes(9)}))))}),
         mp4afOpus, 6, 48000, 16, 0, 0, 2.0},
        {"a sound description of version 2", cat({twoSeconds, track(u"soun", v2)}), mp4afUnknown, 3,
         88200, 24, 0, 0, 2.0},
        {"a damaged track leaves the facts unknown",
         cat({twoSeconds, atom(u"trak", sized(900, u"mdia", Bytes(20)))}), mp4afUnknown, 0, 0, 0, 0,
         0, 2.0},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = cat({ftyp(), atom(u"moov", c.moovChildren), mdat()});
        TMP4Tag tag;
        // The row with the damaged track expects kNoTag too: trouble inside a track leaves the
        // facts at 0 but does not make the load fail.
        EXPECT_EQ(load(tag, file), TMP4Tag::kNoTag);
        EXPECT_EQ(tag.FAudioFormat, c.format);
        EXPECT_EQ(tag.FAudioChannelCount, c.channels);
        EXPECT_EQ(tag.FAudioSampleRate, c.rate);
        EXPECT_EQ(tag.FAudioResolution, c.bits);
        EXPECT_EQ(tag.FVideoWidth, c.width);
        EXPECT_EQ(tag.FVideoHeight, c.height);
        // The play time comes from the movie header, so it survives a damaged track. The bit rate
        // follows from it: 1008 / 2 / 125 is 4.03, so 4, and for 1.5 seconds 5.38, so 5. With a
        // time scale of 0 the play time is 0 and the rate is 0 as well, which avoids a division by
        // zero.
        EXPECT_DOUBLE_EQ(tag.FPlaytime, c.playtime);
        // 1008 bytes of media data.
        EXPECT_EQ(tag.FBitRate, c.playtime > 0 ? std::lround(1008 / c.playtime / 125) : 0);

        TMP4Tag without;
        // Switching the track facts off leaves the sample rate at 0 but keeps the play time, which
        // needs no track.
        without.ParseMediaAttributes = false;
        load(without, file);
        EXPECT_EQ(without.FAudioSampleRate, 0);
        EXPECT_DOUBLE_EQ(without.FPlaytime, c.playtime);
    }
}

TEST(Mp4Tag, HandBuiltXtraEntries) {
    // Entry: size, name length, name, value count, values (size, type, data).
    auto entry = [](const std::string& name,
                    std::initializer_list<std::pair<uint16_t, Bytes>> values) {
        Bytes body = cat({be(name.size(), 4), text(name), be(values.size(), 4)});
        // A value's size counts its own 4 bytes and the 2 of the type, hence the 6. The entry's
        // size likewise counts its own 4: "WM/Mood" with 8 bytes of text has a value of 14, a body
        // of 4 + 7 + 4 + 14 = 29 and an entry size of 33.
        for (const auto& [kind, value] : values)
            body = cat({body, be(value.size() + 6, 4), be(kind, 2), value});
        return cat({be(body.size() + 4, 4), body});
    };
    const Bytes utf16 = {'M', 0, 'o', 0, 'o', 0, 'd', 0}; // no terminator
    // A GUID's first three groups are stored lowest byte first, so 33 22 11 00 reads as 00112233;
    // the last eight bytes are in reading order.
    const Bytes guid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes xtra =
        atom(u"Xtra", cat({entry("WM/Mood", {{8, utf16}}), entry("WM/WMContentID", {{72, guid}}),
                           entry("WM/SharedUserRating", {{19, be(0x63, 1)}}),
                           entry("WM/Period", {{8, {}}, {19, {1, 2}}})}));
    TMP4Tag tag;
    ASSERT_EQ(load(tag, movie(freeform("com.apple.iTunes", "Mood", "Own mood"), xtra)),
              TMP4Tag::kOk);
    ASSERT_EQ(tag.XtraCount(), 4);
    EXPECT_EQ(tag.GetTextXtra(u"WM/Mood"), u"Mood");
    EXPECT_EQ(tag.GetTextXtra(u"WM/WMContentID"), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // The first value is empty and adds nothing before the semicolon. The second is an integer of
    // two bytes, lowest first: 1 + 2 * 256 = 513.
    EXPECT_EQ(tag.GetTextXtra(u"WM/Period", true), u";513");
    EXPECT_EQ(tag.FindAtomXtra(u"WM/Period")->GetTotalValidCount(), 1);
    // The size of the entry, the name length, the 9 letters of the name, the value count, and one
    // value of 6 + 2 bytes. The empty value's 6 bytes are left out, so it is the one not counted
    // as valid.
    EXPECT_EQ(tag.FindAtomXtra(u"WM/Period")->GetTotalSize(true), 4u + 4 + 9 + 4 + 8);
    // The stored byte 0x63 is 99, the top of its scale, and becomes 255, the top of the other.
    EXPECT_EQ(tag.GetCommon(u"RATING", u""), u"255");
    // Which text wins.
    EXPECT_EQ(tag.GetCommon(u"Mood", u"com.apple.iTunes"), u"Mood");
    // Changed after loading and without a reload: both texts are kept, and the choice is made when
    // GetCommon is asked.
    tag.XtraPriority = mp4epCommonHasPriority;
    EXPECT_EQ(tag.GetCommon(u"Mood", u"com.apple.iTunes"), u"Own mood");
    EXPECT_EQ(tag.GetCommon(u"KEY", u"com.apple.iTunes"), u"") << "no item, no entry";

    // An entry that runs past the atom ends the list; those before it stay.
    const Bytes damaged =
        atom(u"Xtra", cat({entry("WM/Mood", {{8, utf16}}), be(500, 4), be(7, 4), text("WM/Mood")}));
    TMP4Tag broken;
    EXPECT_EQ(load(broken, movie(textItem(u"©nam", "One"), damaged)), TMP4Tag::kLoadFailed);
    // The second entry claims 500 bytes that are not there, so it is dropped while the complete
    // one before it remains. The item list is read apart from this, and its title is unharmed.
    EXPECT_EQ(broken.XtraCount(), 1);
    EXPECT_EQ(valuesOf(broken), std::vector<std::string>{"©nam=One"});
}

TEST(Mp4Tag, AssignCopiesItemsAndEntriesAndClearForgetsThem) {
    TMP4Tag source;
    ASSERT_EQ(source.LoadFromFile(u(mutagenFile())), TMP4Tag::kOk);
    TMP4Tag copy;
    // Pictures are compared after the copy as well, so Assign has to bring over binary values and
    // not just text.
    copy.Assign(source);
    EXPECT_EQ(valuesOf(copy), valuesOf(source));
    EXPECT_EQ(copy.CalculateSize(), source.CalculateSize());
    EXPECT_EQ(copy.CoverArt(1)->GetAsBytes(), source.CoverArt(1)->GetAsBytes());
    // The copied items must point to their new owner. A pointer still leading to the source would
    // dangle once that is destroyed.
    EXPECT_EQ(copy.Atoms[0]->Parent, &copy);
    source.Clear();
    EXPECT_EQ(source.Count(), 0);
    // A cleared tag has size 0, not the 8 bytes of an empty list's header. Positions go back to
    // -1, since 0 is a real place in a file.
    EXPECT_EQ(source.CalculateSize(), 0);
    EXPECT_FALSE(source.Loaded);
    EXPECT_EQ(source.FAtommoovPosition, -1);
    // Read after the source was cleared, so it proves that the copy has items of its own.
    EXPECT_EQ(copy.GetText(u"©nam"), u"Mutagen title");

    // The cleared tag is used again here: a path that cannot be opened has its own result, apart
    // from those for files that were read and refused.
    EXPECT_EQ(source.LoadFromFile(u"/no/such/file.m4a"), TMP4Tag::kCannotOpen);
}

} // namespace
