// Saving WMA attributes: where the new header puts each attribute, what it
// keeps, when it is written in place and when the file is rewritten (the
// audio unchanged either way), the container's fields as attributes, and
// what mutagen, ffprobe and exiftool read from our files.
#include "tag_test_support.hpp"

#include "container/tags.hpp"
#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"
#include "wma/asf_objects.hpp"
#include "wma/asf_writer.hpp"
#include "wma/wma_tag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace tags;
using namespace tag_testing;

namespace {

// A short WMA file without metadata: none is mapped from the input, and the bitexact flags keep
// ffmpeg from adding its encoder name. Attributes found after a save are therefore the ones the
// test set.
std::string plainWma() {
    return fixture("save_plain.wma",
                   "ffmpeg -v error -f lavfi -i sine=440:d=0.3 -c:a wmav2 -map_metadata -1 "
                   "-fflags +bitexact -flags:a +bitexact \"$OUT\"");
}

std::string taggedWma() {
    return fixture("save_tagged.wma", "ffmpeg -v error -f lavfi -i sine=440:d=0.3 -c:a wmav2 "
                                      "-metadata title='Old title' -metadata artist='Old artist' "
                                      "\"$OUT\"");
}

std::string png() {
    return fixture("save_cover.png",
                   "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

// A picture larger than the Extended Content Description's values may be.
std::vector<uint8_t> bigPicture() {
    // Pads a real PNG to exactly 70000 bytes, beyond the 65535 that a 16-bit length can hold. The
    // filler makes it no larger image; the tests compare bytes and sizes and do not decode it.
    std::vector<uint8_t> bytes = readFile(png());
    for (size_t i = 0; bytes.size() < 70000; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    return bytes;
}

// Runs the check through the shell with its output discarded. Only exit status 0 counts as
// present, so a missing program and a failing import both lead to a skipped test.
bool haveTool(const char* check) {
    return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0;
}

// Needs eight bytes from the given position on: subspan and the unchecked dereference of the
// result both rely on it.
uint64_t u64At(const std::vector<uint8_t>& bytes, size_t at) {
    return *ByteReader(std::span(bytes).subspan(at, 8)).u64le();
}

// The first three groups of a GUID are stored low byte first, so the bytes are printed in reverse
// within each group: 33 26 B2 75 8E 66 becomes "75B22633-668E".
std::string guidText(const uint8_t* g) {
    char out[40];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X", g[3], g[2], g[1], g[0], g[5], g[4]);
    return out;
}

// The objects of a header by the first groups of their GUIDs, the Header
// Extension's own after a "+"; and where each object starts.
struct Layout {
    // Repeated objects appear here each time they occur, while the map below keeps the first, so
    // counting has to use this list.
    std::vector<std::string> names;
    std::map<std::string, std::pair<size_t, size_t>> at; // first of each: position, size
};

// Steps from object to object by the size each one states, which includes its 24-byte header (GUID
// 16, size 8). It returns nothing because the ASSERT macros leave the function with a plain
// return; a caller goes on with the objects collected so far.
void walk(const std::vector<uint8_t>& b, size_t from, size_t end, const std::string& prefix,
          Layout& layout) {
    while (from + 24 <= end) {
        const std::string name = prefix + guidText(&b[from]);
        const auto size = static_cast<size_t>(u64At(b, from + 16));
        // A size of 0 would keep the loop on the same object forever, and one past the end would
        // make later reads leave the buffer.
        ASSERT_GE(size, 24u);
        ASSERT_LE(size, end - from);
        layout.names.push_back(name);
        layout.at.try_emplace(name, from, size);
        // The Header Extension's own objects begin after 46 bytes: the object header (24), a GUID
        // (16), a 16-bit number (2) and the length of the data (4).
        if (name == "5FBF03B5-A92E") walk(b, from + 46, from + size, "+", layout);
        from += size;
    }
    // The sizes must add up exactly. Up to 23 stray bytes would end the loop quietly and are
    // caught here.
    EXPECT_EQ(from, end);
}

// Works on a whole file or on a header alone. The header starts at byte 0, so its size, stored at
// byte 16, is also its end. The first object follows 30 bytes: GUID 16, size 8, object count 4,
// and 2 more.
Layout layoutOf(const std::vector<uint8_t>& file) {
    Layout layout;
    walk(file, 30, static_cast<size_t>(u64At(file, 16)), "", layout);
    return layout;
}

// Keys in the form walk() produces: the first two GUID groups, with "+" in front for objects
// expected inside the Header Extension. A key without the right prefix would simply not be found.
const std::string kContent = "75B22633-668E";
const std::string kExtended = "D2D0A440-E307";
const std::string kLibrary = "+44231C94-9498";
const std::string kMetadata = "+C5F8CBEA-5BAF";
const std::string kPadding = "1806D474-CADF";
const std::string kFileProperties = "8CABDCA1-A947";

// Appends the terminating zero as part of the string, so it becomes two bytes: "IsVBR" takes 12.
std::vector<uint8_t> utf16z(const std::u16string& text) {
    std::vector<uint8_t> out;
    appendUtf16le(out, text + u'\0');
    return out;
}

// Unlike utf16z, this leaves out the terminating zero: attribute values are held in memory as bare
// text.
TASFAttribute text(const std::u16string& name, const std::u16string& value) {
    std::vector<uint8_t> bytes;
    appendUtf16le(bytes, value);
    return {name, asfString, bytes};
}

// "name|text" of every attribute in the order read, as our reader reads them.
std::vector<std::string> linesOf(const std::vector<TASFAttribute>& attributes) {
    std::vector<std::string> out;
    for (const TASFAttribute& a : attributes) {
        // A frame without an owning tag is enough to turn a typed value into text. Binary values
        // are shown by their size, which keeps a 70000-byte value readable in a failure message.
        TWMATagFrame frame(nullptr);
        frame.Format = a.Type;
        frame.Stream.Bytes() = a.Value;
        out.push_back(
            toUtf8(a.Name) + "|" +
            (a.Type == asfBinary ? std::to_string(a.Value.size()) : toUtf8(frame.GetAsText())));
    }
    return out;
}

std::vector<uint8_t> headerOf(const std::vector<uint8_t>& file) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(u64At(file, 16))};
}

// What follows the header, the audio included. Comparing it before and after a save shows that the
// header alone changed, even where its length differs and the rest has moved.
std::vector<uint8_t> afterHeader(const std::vector<uint8_t>& file) {
    return {file.begin() + static_cast<std::ptrdiff_t>(u64At(file, 16)), file.end()};
}

} // namespace

// --- the header writer

namespace {

// One set of attributes and what the header writer must make of it. The order read back can differ
// from the order given: attributes in the library come last, although that object stands before
// the others in the header.
struct PlacementCase {
    const char* name;
    std::vector<TASFAttribute> attributes;
    std::vector<std::string> objects; // the attribute objects written, in order
    std::vector<std::string> readBack;
};

// The list is a local static, built on the first call, so it is ready when the test registration
// below asks for its size during start-up.
const std::vector<PlacementCase>& placementCases() {
    // The Content Description takes one Author, so a second goes to the library. So do GUIDs and
    // values too long for a 16-bit length: a title of 40000 characters is 80000 bytes. A
    // lower-case "author" comes back as "Author", the name that object's fixed field stands for.
    static const std::vector<PlacementCase> cases = {
        {"content_description_only",
         {text(u"Title", u"T"), text(u"author", u"A")},
         {kContent},
         {"Title|T", "Author|A"}},
        {"second_author_in_library",
         {text(u"Author", u"A"), text(u"Author", u"B"), text(u"WM/Genre", u"Rock")},
         {kLibrary, kContent, kExtended},
         {"Author|A", "WM/Genre|Rock", "Author|B"}},
        {"numbers_and_bool_in_extended",
         {{u"D", asfDWord, {7, 0, 0, 0}},
          {u"Q", asfQWord, {1, 0, 0, 0, 0, 0, 0, 0}},
          {u"W", asfWord, {3, 0}},
          {u"B", asfBool, {1, 0, 0, 0}}},
         {kExtended},
         {"D|7", "Q|1", "W|3", "B|1"}},
        {"large_value_and_guid_in_library",
         {{u"Big", asfBinary, std::vector<uint8_t>(70000, 5)},
          {u"G", asfGuid, std::vector<uint8_t>(16, 0xAB)},
          text(u"WM/Mood", u"Calm")},
         {kLibrary, kExtended},
         {"WM/Mood|Calm", "Big|70000", "G|{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}"}},
        {"title_too_long_for_content_description",
         {text(u"Title", std::u16string(40000, u'x'))},
         {kLibrary},
         {"Title|" + std::string(40000, 'x')}},
        {"nothing", {}, {}, {}},
    };
    return cases;
}

// The parameter is an index into placementCases(), so a test looks its case up itself and the
// suite can name it after the case.
class HeaderPlacement : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(HeaderPlacement, PutsEachAttributeWhereItFitsAndKeepsTheRest) {
    const PlacementCase& c = placementCases()[GetParam()];
    SCOPED_TRACE(c.name);
    // A header with attributes of its own, a Metadata record of stream 2
    // and a padding object in the extension.
    std::vector<uint8_t> file = readFile(plainWma());
    // Gives the old header a short title and a 70000-byte value, which need different objects.
    // Neither may survive, since each case lists the complete new set of attributes.
    TWMATag seed;
    seed.SetTextFrameText(u"Title", u"Old");
    seed.AddFrame(u"Old big")->Stream.Bytes().assign(70000, 1);
    seed.Frames.back()->Format = asfBinary;
    TMemoryStream stream(file);
    ASSERT_EQ(seed.SaveToStream(stream), TWMATag::kOk);
    file = stream.Bytes();
    const std::vector<uint8_t> old = headerOf(file);
    const Layout before = layoutOf(old);

    TASFHeaderParts parts;
    ASSERT_EQ(BuildASFHeader(old, c.attributes, parts), TASFWrite::Ok);
    // Zero asks for no Padding Object. Size() has to predict the built length, because a save must
    // know it before choosing between writing in place and rewriting.
    const std::vector<uint8_t> built = parts.Build(0);
    EXPECT_EQ(built.size(), parts.Size(0));
    const Layout after = layoutOf(built);
    std::vector<std::string> attributeObjects;
    // Metadata is in this filter too: no case lists it, so any such object left in the header
    // would fail the comparison.
    for (const std::string& name : after.names)
        if (name == kContent || name == kExtended || name == kLibrary || name == kMetadata)
            attributeObjects.push_back(name);
    EXPECT_EQ(attributeObjects, c.objects);
    EXPECT_EQ(std::count(after.names.begin(), after.names.end(), kPadding), 0);

    // Every object that holds no attributes is kept as it was.
    for (const auto& [name, where] : before.at) {
        // These are the objects the writer replaces or drops. The Header Extension is skipped as a
        // whole because its size changes with its contents; the objects inside it are compared one
        // by one under their "+" names.
        if (name == kContent || name == kExtended || name == kLibrary || name == kPadding ||
            name == "5FBF03B5-A92E" || name == "+" + kPadding)
            continue;
        ASSERT_TRUE(after.at.count(name)) << name;
        const auto [from, size] = where;
        const auto [to, newSize] = after.at.at(name);
        // Positions may move, so the ranges are taken from each layout. With both ends given,
        // std::equal also fails on different lengths.
        EXPECT_TRUE(std::equal(old.begin() + from, old.begin() + from + size, built.begin() + to,
                               built.begin() + to + newSize))
            << name;
    }

    TASFHeader header;
    ASSERT_EQ(ParseASFHeader(built, header), TASFRead::Ok);
    EXPECT_FALSE(header.Damaged);
    EXPECT_EQ(linesOf(header.Attributes), c.readBack);
    // Building again from what was read gives the same header.
    TASFHeaderParts again;
    // The attributes now come in reading order and not in the order of the case. The same bytes
    // must still result, otherwise loading and saving a file would keep changing it.
    ASSERT_EQ(BuildASFHeader(built, header.Attributes, again), TASFWrite::Ok);
    EXPECT_EQ(again.Build(0), built);
}

// The case names become part of the test names, where GoogleTest accepts letters, digits and
// underscores; a new case has to keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderPlacement,
                         ::testing::Range<size_t>(0, placementCases().size()),
                         [](const auto& p) { return std::string(placementCases()[p.param].name); });

// The header is put together from the inside out, since each object states the size of all it
// contains: the records, the Metadata object, the extension and then the header.
TEST(HeaderWriter, KeepsOtherStreamsRecordsAndCountsItsObjects) {
    // A Metadata object with a record of stream 2 and one of stream 0.
    ByteWriter records;
    records.u16le(2);
    for (uint16_t stream : {2, 0}) {
        const std::vector<uint8_t> name = utf16z(u"IsVBR"), value = {1, 0};
        // Twelve bytes of fixed fields come before the name (12) and the value (2), so each record
        // is 26 bytes. The two differ in their stream number alone, so nothing else can decide
        // which one stays.
        records.u16le(0).u16le(stream).u16le(static_cast<uint16_t>(name.size())).u16le(2);
        records.u32le(static_cast<uint32_t>(value.size())).bytes(name).bytes(value);
    }
    ByteWriter metadata;
    // The record count is already part of records, so its 2 + 2 * 26 = 54 bytes plus the 24 of the
    // object header give 78.
    metadata.bytes(ASFGuid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA")).u64le(24 + records.size());
    metadata.bytes(records.data());
    ByteWriter extension;
    extension.bytes(ASFGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365")).u64le(46 + metadata.size());
    extension.bytes(ASFGuid("ABD3D211-A9BA-11CF-8EE6-00C00C205365")).u16le(6);
    extension.u32le(static_cast<uint32_t>(metadata.size())).bytes(metadata.data());
    ByteWriter header;
    header.bytes(ASFGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C")).u64le(30 + extension.size());
    // One object at the top level: the Metadata object sits inside the extension and is not
    // counted here.
    header.u32le(1).u8(1).u8(2).bytes(extension.data());

    TASFHeaderParts parts;
    ASSERT_EQ(BuildASFHeader(header.data(), {}, parts), TASFWrite::Ok);
    // The 100 is the size of the whole Padding Object, its 24-byte header included, as the last
    // check of this test confirms.
    const std::vector<uint8_t> built = parts.Build(100);
    EXPECT_EQ(*ByteReader(std::span(built).subspan(24, 4)).u32le(), 2u); // extension, padding
    const Layout layout = layoutOf(built);
    EXPECT_EQ(layout.names, (std::vector<std::string>{"5FBF03B5-A92E", kMetadata, kPadding}));
    // The record starts 26 bytes into the object: header 24 and record count 2. In the source data
    // the count alone comes first, so the copy to compare starts at 2 and runs for one record's 26
    // bytes.
    const auto [at, size] = layout.at.at(kMetadata);
    const std::vector<uint8_t> kept(built.begin() + at + 26, built.begin() + at + size);
    const std::vector<uint8_t> first(records.data().begin() + 2, records.data().begin() + 2 + 26);
    EXPECT_EQ(kept, first) << "only the record of stream 2 stays";
    EXPECT_EQ(layout.at.at(kPadding).second, 100u);
}

// --- saving files

namespace {

// Hashes the decoded audio and not the file, so the value stays the same when tags change and
// differs if the saved file no longer decodes to the same samples.
std::string md5Of(const std::string& path) {
    return capture("ffmpeg -v error -i " + quote(path) + " -f md5 -");
}

} // namespace

TEST(WMASave, RewritesWhenTheHeaderGrowsThenSavesInPlace) {
    TempDir dir;
    const std::string path = copyOf(plainWma(), dir, "grow.wma");
    const std::vector<uint8_t> plain = readFile(path);
    const std::string audio = md5Of(path);
    // An empty hash on both sides would compare equal and make the later audio checks meaningless.
    ASSERT_NE(audio, "");

    TWMATag tag;
    tag.SetTextFrameText(u"Title", u"A title that needs room");
    ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
    const std::vector<uint8_t> grown = readFile(path);
    EXPECT_GT(grown.size(), plain.size());
    EXPECT_EQ(afterHeader(grown), afterHeader(plain)) << "the data object is copied unchanged";
    const Layout layout = layoutOf(grown);
    // The File Properties object stores the size of the file 40 bytes in, after its header (24)
    // and the file's GUID (16). It has to follow whenever the header grows.
    EXPECT_EQ(u64At(grown, layout.at.at(kFileProperties).first + 40), grown.size());
    ASSERT_TRUE(layout.at.count(kPadding));
    EXPECT_EQ(layout.at.at(kPadding).second, tag.PaddingToWrite);
    EXPECT_EQ(md5Of(path), audio);

    // A shorter title and a new attribute fit the padding.
    tag.SetTextFrameText(u"Title", u"Short");
    tag.SetTextFrameText(u"WM/AlbumTitle", u"Album");
    ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
    const std::vector<uint8_t> inPlace = readFile(path);
    // Equal file and header sizes with a different header mean that the padding took up the
    // change. The comparison of the headers rules out a save that wrote nothing.
    EXPECT_EQ(inPlace.size(), grown.size());
    EXPECT_EQ(u64At(inPlace, 16), u64At(grown, 16));
    EXPECT_EQ(afterHeader(inPlace), afterHeader(plain));
    EXPECT_NE(headerOf(inPlace), headerOf(grown));
    EXPECT_EQ(md5Of(path), audio);

    TWMATag reader;
    ASSERT_EQ(reader.LoadFromFile(u(path)), TWMATag::kOk);
    EXPECT_EQ(reader.ReadFrameByNameAsText(u"Title"), u"Short");
    EXPECT_EQ(reader.ReadFrameByNameAsText(u"WM/AlbumTitle"), u"Album");
    EXPECT_EQ(reader.GetReportedFileSize(), static_cast<int64_t>(inPlace.size()));
}

namespace {

// A change to a tag saved without padding, and how the file must react. The change is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct FitCase {
    const char* name;
    void (*change)(TWMATag&);
    bool inPlace;
    // UTF-16 makes a character two bytes. "Fou" frees 2, too few for a Padding Object of at least
    // 24, so the file is rewritten 2 bytes shorter. "Fours" needs 2 more and the file grows by as
    // much. Removing the author frees exactly 24, just enough for an empty Padding Object.
    int64_t sizeChange; // of the file
    uint64_t padding;   // the Padding Object left, 0 for none
};

// Starting from Title "Four", Author "Some artist" (24 bytes with its 0).
const FitCase kFitCases[] = {
    {"unchanged", [](TWMATag&) {}, true, 0, 0},
    {"author_gone_padding_takes_its_place", [](TWMATag& t) { t.DeleteFrameByName(u"Author"); },
     true, 0, 24},
    {"too_little_room_for_padding", [](TWMATag& t) { t.SetTextFrameText(u"Title", u"Fou"); }, false,
     -2, 0},
    {"grown", [](TWMATag& t) { t.SetTextFrameText(u"Title", u"Fours"); }, false, 2, 0},
};

} // namespace

TEST(WMASave, WritesInPlaceOnlyWhenTheHeaderFitsExactlyOrWithPadding) {
    TempDir dir;
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        const std::string path = copyOf(plainWma(), dir, "fit.wma");
        TWMATag tag;
        // With no spare room the header fits its attributes exactly, so a difference of one
        // character already decides how the next save is done.
        tag.PaddingToWrite = 0;
        tag.SetTextFrameText(u"Title", u"Four");
        tag.SetTextFrameText(u"Author", u"Some artist");
        ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
        const std::vector<uint8_t> before = readFile(path);
        ASSERT_EQ(layoutOf(before).at.count(kPadding), 0u);

        c.change(tag);
        ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
        const std::vector<uint8_t> after = readFile(path);
        EXPECT_EQ(static_cast<int64_t>(after.size()) - static_cast<int64_t>(before.size()),
                  c.sizeChange);
        // An unchanged header size stands for writing in place. In this table the file size
        // changes exactly when the header size does.
        EXPECT_EQ(u64At(after, 16) == u64At(before, 16), c.inPlace);
        EXPECT_EQ(afterHeader(after), afterHeader(before));
        const Layout layout = layoutOf(after);
        EXPECT_EQ(layout.at.count(kPadding) ? layout.at.at(kPadding).second : 0u, c.padding);
        // The stored file size must be right after both kinds of save, including the one that
        // shortens the file.
        EXPECT_EQ(u64At(after, layout.at.at(kFileProperties).first + 40), after.size());
        TWMATag reader;
        ASSERT_EQ(reader.LoadFromFile(u(path)), TWMATag::kOk);
        EXPECT_EQ(reader.ReadFrameByNameAsText(u"Title"), tag.ReadFrameByNameAsText(u"Title"));
        EXPECT_EQ(reader.ReadFrameByNameAsText(u"Author"), tag.ReadFrameByNameAsText(u"Author"));
    }
}

TEST(WMASave, SavingTwiceGivesTheSameBytes) {
    TempDir dir;
    const std::string path = copyOf(taggedWma(), dir, "twice.wma");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(u(path)), result::kOk);
    tags.SetTag(u"TITLE", u"Titel \u00fc\u00df \u65e5\u672c");
    // Adds a second artist beside the one loaded, so the file holds a repeated name as well as
    // non-Latin text and a picture.
    tags.Add(u"ARTIST")->Value = u"Second";
    tags.AddCoverArt(u"Cover", u(png()))->CoverType = 3;
    ASSERT_EQ(tags.SaveToFile(u(path), ttWMA), result::kOk);
    const std::vector<uint8_t> first = readFile(path);
    ASSERT_EQ(tags.SaveToFile(u(path), ttWMA), result::kOk);
    EXPECT_EQ(readFile(path), first);
    // The first comparison saves again from the same object. This one goes through a fresh load,
    // so a value altered or reordered in reading would show up in the bytes.
    TTags reloaded;
    ASSERT_EQ(reloaded.LoadFromFile(u(path)), result::kOk);
    ASSERT_EQ(reloaded.SaveToFile(u(path), ttWMA), result::kOk);
    EXPECT_EQ(readFile(path), first) << "what was loaded saves back unchanged";
}

TEST(WMASave, ADamagedHeaderIsRefusedAndTheFileLeftAlone) {
    // Ten bytes too few for an object at the header's end.
    std::vector<uint8_t> bytes = readFile(plainWma());
    const uint64_t size = u64At(bytes, 16);
    // The header size is raised together with the insertion, so the ten zeros lie inside the
    // header. An object needs at least 24 bytes, so they cannot be one.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(size), 10, 0);
    BytePatch(bytes).u64le(16, size + 10);
    TempDir dir;
    const std::string path = dir.file("damaged.wma");
    writeFile(path, bytes);

    TWMATag tag;
    // Reading is lenient: the attributes load and Damaged is set. Saving is refused, since a new
    // header would have to be built from objects that do not add up.
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWMATag::kOk);
    EXPECT_TRUE(tag.Damaged);
    tag.SetTextFrameText(u"Title", u"Not written");
    EXPECT_EQ(tag.SaveToFile(u(path)), TWMATag::kDamaged);
    EXPECT_EQ(readFile(path), bytes);

    // The container has not loaded the file, so the refusal must come from examining the header at
    // save time. It has its own result code for the same condition.
    TTags tags;
    tags.SetTag(u"TITLE", u"Not written");
    EXPECT_EQ(tags.SaveToFile(u(path), ttWMA), result::kBadStructure);
    EXPECT_EQ(readFile(path), bytes);

    // Two failures that must stay apart: a file that is not ASF, and one that does not exist.
    TWMATag other;
    EXPECT_EQ(other.SaveToFile(u(plainMp3())), TWMATag::kNoHeaderInfo);
    EXPECT_EQ(other.SaveToFile(u(dir.file("missing.wma"))), TWMATag::kNoTag);
}

TEST(WMASave, RatingsScaledTo255AreWrittenAs0To99) {
    TempDir dir;
    const std::string path = copyOf(plainWma(), dir, "rating.wma");
    // The stored value is the rating times 99/255: 129 gives 50.08, written as 50. Values above
    // 255 are limited first, so 300 gives 99 and not 116.
    for (const auto& [stored, written] :
         {std::pair{129u, 50u}, {255u, 99u}, {0u, 0u}, {300u, 99u}}) {
        TWMATag tag;
        tag.NormalizeRatingTo255 = true;
        tag.SetAsInteger(u"WM/SharedUserRating", stored);
        ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
        // A second tag without the conversion reads the number as it stands in the file. The first
        // tag would scale it back and hide what was written.
        TWMATag plain;
        ASSERT_EQ(plain.LoadFromFile(u(path)), TWMATag::kOk);
        EXPECT_EQ(plain.ReadAsInteger(u"WM/SharedUserRating"), written) << stored;
    }
}

TEST(WMASave, PreserveFileDateTimeKeepsTheModificationTime) {
    TempDir dir;
    for (const bool preserve : {true, false}) {
        const std::string path = copyOf(plainWma(), dir, preserve ? "kept.wma" : "new.wma");
        const timespec old{946684800, 0}; // 2000-01-01
        // Puts the file's time far in the past before saving. Without this a new time and a kept
        // one could fall in the same second and look alike.
        RestoreModificationTime(path, old);
        TWMATag tag;
        tag.PreserveFileDateTime = preserve;
        tag.SetTextFrameText(u"Title", u"Dated");
        ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
        const auto now = ModificationTime(path);
        ASSERT_TRUE(now);
        // Checks both directions: the old time has to survive when asked for and has to change
        // when not.
        EXPECT_EQ(now->tv_sec == old.tv_sec, preserve);
    }
}

// --- the writing interface

TEST(WMATagFrames, SetFindAndDelete) {
    TWMATag tag;
    // Empty text means delete, so there is no frame to return, even when the name did not exist.
    EXPECT_EQ(tag.SetTextFrameText(u"WM/Genre", u""), nullptr);
    TWMATagFrame* genre = tag.SetTextFrameText(u"WM/Genre", u"Rock");
    ASSERT_NE(genre, nullptr);
    // Names match without regard to case, and the existing frame is changed and returned, so a
    // pointer held by a caller stays the current one.
    EXPECT_EQ(tag.SetTextFrameText(u"wm/genre", u"Jazz"), genre) << "the first of the name";
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"WM/Genre"), u"Jazz");
    tag.AddFrame(u"WM/Genre")->SetAsText(u"Pop");
    tag.SetTextFrameText(u"WM/GENRE", u"");
    EXPECT_EQ(tag.GetAttribIndex(u"WM/Genre"), -1) << "empty text deletes every one";

    tag.SetListFrameText(u"WM/TIPL", {u"producer=Someone"});
    std::vector<std::u16string> list;
    ASSERT_TRUE(tag.ReadFrameByNameAsList(u"WM/TIPL", list));
    EXPECT_EQ(list, std::vector<std::u16string>{u"producer=Someone"});

    // The width is the number of bytes stored. A bool takes 4 and turns any nonzero value into 1,
    // so 9 reads as "1". As text, 42 is two UTF-16 characters without a zero, also 4 bytes.
    struct NumberCase {
        uint16_t format;
        uint64_t value;
        size_t width;
        std::u16string shown;
    };
    for (const NumberCase& c :
         {NumberCase{asfDWord, 70000, 4, u"70000"},
          NumberCase{asfQWord, 1ull << 40, 8, u"1099511627776"},
          NumberCase{asfWord, 513, 2, u"513"}, NumberCase{asfBool, 9, 4, u"1"},
          NumberCase{asfString, 42, 4, u"42"}}) {
        // The same name is used in each pass, so from the second on the attribute already exists
        // in another format and has to take the new one completely, width included.
        TWMATagFrame* frame = tag.SetAsInteger(u"N", c.value, c.format);
        EXPECT_EQ(frame->Format, c.format);
        EXPECT_EQ(frame->Stream.Bytes().size(), c.width);
        EXPECT_EQ(frame->GetAsText(), c.shown);
    }

    // The sixteen bytes all differ, so any swapped group shows in the text. A frame that holds no
    // data yet must report failure and not an all-zero GUID.
    TASFGuid guid = ASFGuid("01020304-0506-0708-090A-0B0C0D0E0F10"), back{};
    TWMATagFrame* id = tag.AddFrame(u"WM/MediaClassPrimaryID");
    EXPECT_FALSE(id->GetAsGUID(back));
    id->SetAsGUID(guid);
    ASSERT_TRUE(id->GetAsGUID(back));
    EXPECT_EQ(back, guid);
    EXPECT_EQ(id->GetAsText(), u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    const int count = tag.Count();
    EXPECT_TRUE(id->Delete());
    EXPECT_EQ(tag.Count(), count - 1);
    EXPECT_EQ(tag.GetAttribIndex(u"WM/MediaClassPrimaryID"), -1);
}

TEST(WMATagFrames, CoverArtFramesRoundTrip) {
    TWMATag tag;
    const std::vector<uint8_t> picture = readFile(png());
    TMemoryStream stream(picture);
    ASSERT_NE(tag.AddCoverArtFrame(stream, u"image/png", 3, u"Front"), nullptr);
    // The second picture goes in as plain bytes through the other overload, with an empty
    // description, which must be accepted.
    ASSERT_NE(tag.AddCoverArtFrame({1, 2, 3}, u"image/jpeg", 4, u""), nullptr);
    TWMAPicture read;
    // Pictures are numbered among themselves, frames among all attributes.
    // GetFrameIndexOfCoverArtIndex translates the first number into the second, which
    // GetCoverArtFromFrame expects.
    ASSERT_TRUE(tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(0), read));
    EXPECT_EQ(read.Data, picture);
    EXPECT_EQ(read.MIMEType, u"image/png");
    EXPECT_EQ(read.PictureType, 3);
    EXPECT_EQ(read.Description, u"Front");

    // SetCoverArtFrame takes the picture number directly. With two pictures 1 is the last valid
    // one, so 2 is refused and must not add a picture, as the count at the end confirms.
    ASSERT_TRUE(tag.SetCoverArtFrame(1, {9, 9}, u"image/gif", 5, u"Back"));
    EXPECT_FALSE(tag.SetCoverArtFrame(2, {9}, u"image/gif", 5, u""));
    ASSERT_TRUE(tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(1), read));
    EXPECT_EQ(read.Data, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(read.MIMEType, u"image/gif");
    EXPECT_EQ(read.PictureType, 5);
    EXPECT_EQ(read.Description, u"Back");
    EXPECT_EQ(tag.CoverArtCount(), 2);
}

// --- the container's fields as attributes

namespace {

// Every attribute as "name|text" (pictures by their size), sorted.
std::vector<std::string> attributesOf(const std::string& path) {
    TWMATag tag;
    // EXPECT is used because ASSERT cannot leave a function that returns a value. If loading
    // fails, the list is still returned and the comparison in the caller reports the rest.
    EXPECT_EQ(tag.LoadFromFile(u(path)), TWMATag::kOk);
    std::vector<std::string> out;
    for (int i = 0; i < tag.Count(); ++i) {
        const TWMATagFrame& f = *tag.Frames[static_cast<size_t>(i)];
        TWMAPicture picture;
        // GetCoverArtFromFrame returns false for an attribute that is not a picture, which then
        // falls back to its text.
        out.push_back(toUtf8(f.Name) + "|" +
                      (tag.GetCoverArtFromFrame(i, picture)
                           ? toUtf8(picture.MIMEType) + " " + std::to_string(picture.Data.size())
                           : toUtf8(f.GetAsText())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct FieldCase {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> fields;
    std::vector<std::string> attributes;
};

// WM/Track counts from 0 and WM/TrackNumber from 1: track 5 of 12 gives 4 and "5/12", and a track
// that is no number gives 0 beside its text. A total without a track keeps its own name. Facts
// about the file, such as Duration, are not written as attributes, nor is a text field named
// WM/Picture.
const std::vector<FieldCase>& fieldCases() {
    static const std::vector<FieldCase> cases = {
        {"counted_track",
         {{u"TRACKNUMBER", u"5"}, {u"TOTALTRACKS", u"12"}},
         {"WM/Track|4", "WM/TrackNumber|5/12"}},
        {"track_alone", {{u"TRACK", u"7"}}, {"WM/Track|6", "WM/TrackNumber|7"}},
        {"track_not_a_number", {{u"TRACKNUMBER", u"A1"}}, {"WM/Track|0", "WM/TrackNumber|A1"}},
        {"total_without_track", {{u"TOTALTRACKS", u"12"}}, {"TOTALTRACKS|12"}},
        {"counted_disc", {{u"DISCNUMBER", u"1"}, {u"TOTALDISCS", u"2"}}, {"WM/PartOfSet|1/2"}},
        {"mapped_names",
         {{u"title", u"T"},
          {u"ARTIST", u"A"},
          {u"ARTIST", u"B"},
          {u"YEAR", u"2020"},
          {u"COMMENT", u"C"},
          {u"ALBUM", u"Al"}},
         {"Author|A", "Author|B", "Description|C", "Title|T", "WM/AlbumTitle|Al", "WM/Year|2020"}},
        {"unmapped_name", {{u"My Own Field", u"x"}}, {"My Own Field|x"}},
        {"people", {{u"TIPL", u"producer\r\nSomeone\r\n"}}, {"WM/TIPL|producer\r\nSomeone\r\n"}},
        {"file_facts_not_written", {{u"Duration", u"5"}, {u"WM/Picture", u"x"}}, {}},
    };
    return cases;
}

class WMASaveFields : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(WMASaveFields, BecomeAttributes) {
    const FieldCase& c = fieldCases()[GetParam()];
    TempDir dir;
    const std::string path = copyOf(plainWma(), dir, "fields.wma");
    TTags tags;
    for (const auto& [name, value] : c.fields)
        tags.Add(name)->Value = value;
    ASSERT_EQ(tags.SaveToFile(u(path), ttWMA), result::kOk);
    // attributesOf returns its lines sorted, so the expected ones are sorted too. The cases can
    // then list them in any order, while a missing, extra or repeated attribute still fails.
    std::vector<std::string> expected = c.attributes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(attributesOf(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WMASaveFields, ::testing::Range<size_t>(0, fieldCases().size()),
                         [](const auto& p) { return std::string(fieldCases()[p.param].name); });

// The two pictures lie on either side of the 16-bit size limit, so they need different objects in
// the header. They must still come back in the order added, with type, description and bytes
// unchanged.
TEST(WMASave, FieldsAndPicturesComeBack) {
    TempDir dir;
    const std::string path = copyOf(plainWma(), dir, "back.wma");
    TTags tags;
    tags.SetTag(u"TITLE", u"\u0422\u0438\u0442\u0443\u043b \u65e5\u672c");
    tags.Add(u"ARTIST")->Value = u"One";
    tags.Add(u"ARTIST")->Value = u"Two";
    tags.SetTag(u"TRACKNUMBER", u"5");
    tags.SetTag(u"MY FIELD", u"mine");
    TCoverArt* small = tags.AddCoverArt(u"Small", u(png()));
    small->CoverType = 3;
    small->Description = u"Front";
    TCoverArt* big = tags.AddCoverArt(u"Big");
    // The bytes are put in directly, so the MIME type has to be given by hand. The first picture
    // gets none here, yet both are expected to come back as image/png.
    big->Stream.Bytes() = bigPicture();
    big->MIMEType = u"image/png";
    big->CoverType = 4;
    ASSERT_EQ(tags.SaveToFile(u(path), ttWMA), result::kOk);

    TTags back;
    ASSERT_EQ(back.LoadFromFile(u(path)), result::kOk);
    EXPECT_EQ(back.GetTag(u"TITLE"), tags.GetTag(u"TITLE"));
    std::vector<std::u16string> artists;
    back.GetMultipleList(u"ARTIST", artists);
    EXPECT_EQ(artists, (std::vector<std::u16string>{u"One", u"Two"}));
    EXPECT_EQ(back.GetTag(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(back.GetTag(u"MY FIELD"), u"mine");
    ASSERT_EQ(back.CoverArtCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const TCoverArt& was = *tags.CoverArts[static_cast<size_t>(i)];
        const TCoverArt& is = *back.CoverArts[static_cast<size_t>(i)];
        EXPECT_EQ(is.Stream.Bytes(), was.Stream.Bytes());
        EXPECT_EQ(is.CoverType, was.CoverType);
        EXPECT_EQ(is.Description, was.Description);
        EXPECT_EQ(is.MIMEType, u"image/png");
    }
    // WM/Track 4 without WM/TrackNumber is track 5.
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWMATag::kOk);
    // Removes the attribute that normally supplies the track, which leaves the zero-based WM/Track
    // as the sole source: 4 + 1 = 5.
    tag.DeleteFrameByName(u"WM/TrackNumber");
    ASSERT_EQ(tag.SaveToFile(u(path)), TWMATag::kOk);
    ASSERT_EQ(back.LoadFromFile(u(path)), result::kOk);
    EXPECT_EQ(back.GetTag(u"TRACKNUMBER"), u"5");
}

// --- other readers

namespace {

// A file tagged with a non-Latin title, two artists, track 3 of 12 and a
// picture of each size.
std::string ourTaggedFile(const TempDir& dir) {
    // The source is a file without tags, so what the other programs report comes from our writer.
    // A failed save is reported with EXPECT and the path is still returned, after which the
    // reader's own checks fail as well.
    const std::string path = copyOf(plainWma(), dir, "ours.wma");
    TTags tags;
    tags.SetTag(u"TITLE", u"\u0422\u0438\u0442\u0443\u043b \u65e5\u672c");
    tags.Add(u"ARTIST")->Value = u"One";
    tags.Add(u"ARTIST")->Value = u"Two";
    tags.SetTag(u"TRACKNUMBER", u"3");
    tags.SetTag(u"TOTALTRACKS", u"12");
    TCoverArt* small = tags.AddCoverArt(u"Small", u(png()));
    small->CoverType = 3;
    TCoverArt* big = tags.AddCoverArt(u"Big");
    big->Stream.Bytes() = bigPicture();
    big->MIMEType = u"image/png";
    big->CoverType = 4;
    EXPECT_EQ(tags.SaveToFile(u(path), ttWMA), result::kOk);
    return path;
}

// The title of ourTaggedFile in UTF-8 bytes, the form in which ffprobe and exiftool print it. The
// two spellings have to be changed together.
const std::string kTitleUtf8 = "\xd0\xa2\xd0\xb8\xd1\x82\xd1\x83\xd0\xbb \xe6\x97\xa5\xe6\x9c\xac";

} // namespace

TEST(WMASaveInterop, MutagenReadsOurAttributes) {
    // The check names the same interpreter as the run below, since another Python on the path
    // might have a different set of modules.
    if (!haveTool("/usr/bin/python3 -c 'import mutagen'")) GTEST_SKIP() << "no mutagen";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    // Values are collected by name, so repeated attributes form one list. A picture is reduced to
    // its type and stated size: one byte and a little-endian 32-bit number, which "<BI" reads
    // without alignment gaps.
    const std::string script = R"PY(
import json, struct, sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
out = {}
for name, values in f.tags.items():
    for v in values:
        if name == 'WM/Picture':
            kind, size = struct.unpack_from('<BI', v.value)
            text = '%d %d' % (kind, size)
        else:
            text = str(v)
        out.setdefault(name, []).append(text)
print(json.dumps(out, sort_keys=True, ensure_ascii=True))
)PY";
    const std::string json = capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path));
    // Names are sorted and non-ASCII characters escaped, so the whole output can be compared as
    // one string, with the newline that print adds. Track 3 shows as 2 in WM/Track, and 70000 is
    // the size of the large picture.
    const std::string expected =
        "{\"Author\": [\"One\", \"Two\"], \"Title\": "
        "[\"\\u0422\\u0438\\u0442\\u0443\\u043b \\u65e5\\u672c\"], \"WM/Picture\": [\"3 " +
        std::to_string(readFile(png()).size()) +
        "\", \"4 70000\"], \"WM/Track\": [\"2\"], "
        "\"WM/TrackNumber\": [\"3/12\"]}\n";
    EXPECT_EQ(json, expected);
}

TEST(WMASaveInterop, FfprobeReadsTitleArtistAndTrack) {
    if (!haveTool("ffprobe -version")) GTEST_SKIP() << "no ffprobe";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    const std::string out =
        capture("ffprobe -v error -show_entries format_tags=title,artist,track -of "
                "default=nw=1 " +
                quote(path));
    // The title is matched with its line end and so must be complete. Artist and track are matched
    // by their beginning, which leaves open how ffprobe joins several artists and whether it shows
    // "3" or "3/12".
    EXPECT_NE(out.find("TAG:title=" + kTitleUtf8 + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:artist=One"), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:track=3"), std::string::npos) << out;
}

TEST(WMASaveInterop, ExiftoolReadsTitleArtistsTrackAndPicture) {
    if (!haveTool("exiftool -ver")) GTEST_SKIP() << "no exiftool";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    // With -G0 the group stands before each name, so the title and author are known to come from
    // the ASF data and not from another source. The JSON quotes around 3/12 make that value match
    // as a whole.
    const std::string out =
        capture("exiftool -j -a -G0 -Title -Author -TrackNumber -Picture* " + quote(path));
    EXPECT_NE(out.find("\"ASF:Title\": \"" + kTitleUtf8 + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"ASF:Author\": \"One\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"3/12\""), std::string::npos) << out;
    EXPECT_NE(out.find("image/png"), std::string::npos) << out;
}
