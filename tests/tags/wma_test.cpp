// TWMATag: files written by ffmpeg and by mutagen read back as those tools
// read them, hand-built headers that lie about their sizes load what is
// sound, and the container's fields and pictures from a tagged file.
#include "tag_test_support.hpp"

#include "container/tags.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "wma/asf_objects.hpp"
#include "wma/wma_tag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace tags;
using namespace tag_testing;

namespace {

// Gives the path of a 16 by 12 PNG that mutagenWma embeds as cover art. The tests later compare
// the picture bytes they load with this same file.
std::string png() {
    return fixture("wma_cover.png",
                   "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

// The base file without attributes. Dropping the metadata is not enough, because ffmpeg would
// still add its own encoder string; the bitexact flags stop that, and AnUntaggedFileLoadsNothing
// needs a count of exactly 0.
std::string plainWma() {
    return fixture("plain.wma", "ffmpeg -v error -f lavfi -i sine=440:d=0.3 -c:a wmav2 "
                                "-map_metadata -1 -fflags +bitexact -flags:a +bitexact \"$OUT\"");
}

// Unlike plainWma this leaves the bitexact flags off, so ffmpeg also writes its encoder string.
// RepeatedAttributesGiveOneFieldEach relies on finding it.
std::string ffmpegWma() {
    return fixture("ffmpeg.wma", "ffmpeg -v error -f lavfi -i sine=440:d=1 -c:a wmav2 "
                                 "-metadata title='Tone title' -metadata artist='Tone artist' "
                                 "-metadata album='Tone album' -metadata track=3 \"$OUT\"");
}

// Two artists, a counted track, a rating, a name of its own and a picture.
std::string mutagenWma() {
    // The script gets the WMA as argv[1] and the PNG as argv[2]. A WM/Picture value is packed by
    // hand: one type byte, a 32-bit little-endian data length, the MIME type and the description
    // as zero-terminated UTF-16, then the image bytes. Tests expect type 4 and "Back side" from
    // here.
    const std::string script = R"PY(
import struct, sys
from mutagen.asf import ASF, ASFByteArrayAttribute, ASFDWordAttribute
f = ASF(sys.argv[1])
f['Title'] = 'Mutagen title'
f['Author'] = ['Artist A', 'Artist B']
f['WM/AlbumArtist'] = 'Album artist'
f['WM/TrackNumber'] = '3/12'
f['WM/Year'] = '2024'
f['WM/SharedUserRating'] = ASFDWordAttribute(50)
f['MyOwnName'] = 'own value'
data = open(sys.argv[2], 'rb').read()
text = lambda s: s.encode('utf-16-le') + b'\0\0'
f['WM/Picture'] = [ASFByteArrayAttribute(
    struct.pack('<BI', 4, len(data)) + text('image/png') + text('Back side') + data)]
f.save()
)PY";
    // Mutagen saves in place, so it works on a copy; tagging the file from plainWma directly would
    // spoil the untagged fixture for the other tests.
    return fixture("mutagen.wma", "cp " + quote(plainWma()) + " \"$OUT\" && /usr/bin/python3 -c " +
                                      quote(script) + " \"$OUT\" " + quote(png()));
}

// Splits on newlines and sorts, so two readers can be compared without regard to the order in
// which they list attributes. Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline makes find return npos; the min turns that into the end of
        // the text, and start then moves past it and ends the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every attribute as mutagen reads it, one line each, sorted: "name|text";
// pictures as "name|type|MIME type|description|size".
std::vector<std::string> mutagenAttributes(const std::string& path) {
    // The strings of a picture start after 5 bytes, one for the type and four for the size. The
    // whole rest is decoded as UTF-16, image bytes included, so 'replace' is needed to keep those
    // from raising an error; only the first two zero-separated parts are used.
    const std::string script = R"PY(
import struct, sys
from mutagen.asf import ASF
for name, values in ASF(sys.argv[1]).tags.items():
    for v in values:
        if name == 'WM/Picture':
            b = v.value
            kind, size = struct.unpack_from('<BI', b)
            parts = b[5:].decode('utf-16-le', 'replace').split('\0')
            print('|'.join([name, str(kind), parts[0], parts[1], str(size)]))
        else:
            print(name + '|' + str(v))
)PY";
    return linesOf(capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path)));
}

// The same lines from our reader.
std::vector<std::string> ourAttributes(const TWMATag& tag) {
    // Builds one text in the format mutagenAttributes prints and passes it through the same
    // linesOf, so both sides are split and sorted alike.
    std::string out;
    for (int i = 0; i < tag.Count(); ++i) {
        const TWMATagFrame& frame = *tag.Frames[static_cast<size_t>(i)];
        out += toUtf8(frame.Name) + "|";
        TWMAPicture picture;
        // Frames that don't parse as a picture fall through to their text. A malformed WM/Picture
        // therefore shows up as "WM/Picture|" with nothing after the bar, which the hand-built
        // cases expect.
        if (tag.GetCoverArtFromFrame(i, picture))
            out += std::to_string(picture.PictureType) + "|" + toUtf8(picture.MIMEType) + "|" +
                   toUtf8(picture.Description) + "|" + std::to_string(picture.Data.size());
        else
            out += toUtf8(frame.GetAsText());
        out += "\n";
    }
    return linesOf(out);
}

// mutagen's play time, in milliseconds.
double mutagenMilliseconds(const std::string& path) {
    // Mutagen gives the length in seconds, hence the factor of 1000. If Python prints nothing
    // usable, atof gives 0 and the comparison in the test fails.
    return std::atof(capture("/usr/bin/python3 -c 'import sys; from mutagen.asf import ASF; "
                             "print(ASF(sys.argv[1]).info.length * 1000)' " +
                             quote(path))
                         .c_str());
}

// Uses EXPECT, so a wrong result is reported with the path and the calling test still runs its
// remaining checks.
void load(TWMATag& tag, const std::string& path, int expected = TWMATag::kOk) {
    EXPECT_EQ(tag.LoadFromFile(u(path)), expected) << path;
}

} // namespace

TEST(WMATag, ReadsWhatFfmpegWrote) {
    const std::string path = ffmpegWma();
    TWMATag tag;
    load(tag, path);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_FALSE(tag.Damaged);
    EXPECT_EQ(ourAttributes(tag), mutagenAttributes(path));
    // The attribute is stored as "Title"; asking for "title" checks that lookup by name ignores
    // case.
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"title"), u"Tone title");
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"Author"), u"Tone artist");
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"WM/AlbumTitle"), u"Tone album");
    EXPECT_EQ(tag.ReadAsInteger(u"WM/TrackNumber"), 3u);
    // Mutagen's value has a fractional part, so the two may differ by up to a millisecond.
    EXPECT_NEAR(static_cast<double>(tag.Duration()), mutagenMilliseconds(path), 1.0);
    EXPECT_TRUE(tag.HasAudio());
    EXPECT_FALSE(tag.HasVideo());
    // Both numbers are joined with one space, and the script prints with an empty end so that no
    // trailing newline breaks the string comparison.
    EXPECT_EQ(std::to_string(tag.SampleRate()) + " " + std::to_string(tag.Channels()),
              capture("/usr/bin/python3 -c 'import sys; from mutagen.asf import ASF; "
                      "i = ASF(sys.argv[1]).info; print(i.sample_rate, i.channels, end=\"\")' " +
                      quote(path)));
    EXPECT_GT(tag.BitRate(), 0u);
    // The size the tag reports has to match the number of bytes really on disk.
    EXPECT_EQ(tag.GetReportedFileSize(), static_cast<int64_t>(readFile(path).size()));
    EXPECT_FALSE(tag.FCodecInfo.empty());
}

TEST(WMATag, ReadsWhatMutagenWrote) {
    const std::string path = mutagenWma();
    TWMATag tag;
    load(tag, path);
    EXPECT_EQ(ourAttributes(tag), mutagenAttributes(path));
    // Asserted rather than expected, because the next lines look up cover 0 and would be
    // meaningless without it.
    ASSERT_EQ(tag.CoverArtCount(), 1);
    TWMAPicture picture;
    // Covers have their own numbering from 0, while GetCoverArtFromFrame wants a position among
    // all frames, so the cover index is translated first.
    ASSERT_TRUE(tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(0), picture));
    EXPECT_EQ(picture.Data, readFile(png()));
    EXPECT_EQ(tag.ReadAsInteger(u"WM/SharedUserRating"), 50u);
}

TEST(WMATag, RatingsScaleTo255WhenAsked) {
    TWMATag tag;
    // Set before loading. With the flag left alone, the same file reads back as 50 in
    // ReadsWhatMutagenWrote.
    tag.NormalizeRatingTo255 = true;
    ASSERT_EQ(tag.LoadFromFile(u(mutagenWma())), TWMATag::kOk);
    EXPECT_EQ(tag.ReadAsInteger(u"WM/SharedUserRating"), 129u); // round(50 / 99 * 255)
}

// Loading succeeds with kOk although Loaded stays false: the result tells whether the header could
// be read, Loaded whether it held attributes. The audio properties are available either way.
TEST(WMATag, AnUntaggedFileLoadsNothing) {
    TWMATag tag;
    load(tag, plainWma());
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.Count(), 0);
    EXPECT_TRUE(tag.HasAudio());
    EXPECT_NEAR(static_cast<double>(tag.Duration()), mutagenMilliseconds(plainWma()), 1.0);
}

// A path that can't be opened and a file of another format give different results. The same tag
// object is used for both loads and must still not count as loaded.
TEST(WMATag, FilesThatAreNotThereOrNotASF) {
    TempDir dir;
    TWMATag tag;
    load(tag, dir.file("missing.wma"), TWMATag::kNoTag);
    load(tag, plainMp3(), TWMATag::kNoHeaderInfo);
    EXPECT_FALSE(tag.Loaded);
}

// --- hand-built headers

namespace {

// The terminator is part of the bytes, so lengths taken from the result include it: "Rock" gives
// 10 bytes and an empty string 2.
std::vector<uint8_t> utf16z(const std::u16string& text) {
    std::vector<uint8_t> out;
    appendUtf16le(out, text + u'\0');
    return out;
}

// An object: its GUID, a size (the real one unless given) and its data.
std::vector<uint8_t> object(const char* guid, const std::vector<uint8_t>& data, uint64_t size = 0) {
    ByteWriter w;
    w.bytes(ASFGuid(guid)).u64le(size ? size : 24 + data.size()).bytes(data);
    return w.take();
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The Header Object around `objects`, then a few bytes standing for the
// data; `size` overrides its size field.
std::vector<uint8_t> header(const std::vector<std::vector<uint8_t>>& objects, uint64_t size = 0) {
    const std::vector<uint8_t> inner = joined(objects);
    ByteWriter w;
    // The Header Object's head takes 30 bytes: 16 of GUID, 8 of size, 4 for the object count and
    // two single bytes. The 50 zeros at the end are not counted in the size, and the object count
    // is the true one even when the size is overridden.
    w.bytes(ASFGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C"))
        .u64le(size ? size : 30 + inner.size())
        .u32le(static_cast<uint32_t>(objects.size()))
        .u8(1)
        .u8(2)
        .bytes(inner)
        .zeros(50);
    return w.take();
}

// Content Description with a title and an author.
std::vector<uint8_t> contentDescription(uint16_t titleLength = 0) {
    const std::vector<uint8_t> title = utf16z(u"CD title"), author = utf16z(u"CD author");
    ByteWriter w;
    // All five lengths come first, then the strings in the same order; the last three are zero, so
    // only title and author follow. "CD title" takes 18 bytes with its terminator. Passing 60000
    // changes that field alone, so the title claims to run far past the object while the object's
    // own size stays right.
    w.u16le(titleLength ? titleLength : static_cast<uint16_t>(title.size()))
        .u16le(static_cast<uint16_t>(author.size()))
        .u16le(0)
        .u16le(0)
        .u16le(0)
        .bytes(title)
        .bytes(author);
    return object("75B22633-668E-11CF-A6D9-00AA0062CE6C", w.take());
}

// One attribute for either extended or library. The type is the reader's own constant, such as
// asfString, which storedType converts when the object is written.
struct Attribute {
    std::u16string name;
    uint16_t type;
    std::vector<uint8_t> value;
};

// The number an object stores a value type as.
uint16_t storedType(uint16_t type) {
    // Indexed by the reader's constant, which must be 0 to 6. The first four are numbered
    // differently in the file: 0 is stored as 3, 1 as 0, 2 as 1 and 3 as 2, while 4 to 6 stay the
    // same.
    static constexpr uint16_t kStored[] = {3, 0, 1, 2, 4, 5, 6};
    return kStored[type];
}

Attribute text(const std::u16string& name, const std::u16string& value) {
    return {name, asfString, utf16z(value)};
}

// Extended Content Description; `count` overrides the attribute count and
// `valueLength` the first value's length.
std::vector<uint8_t> extended(const std::vector<Attribute>& attributes, int count = -1,
                              int valueLength = -1) {
    // For both overrides -1 means "use the real number". The attributes themselves are still
    // written in full, so an override makes just the one field wrong, and the object's size always
    // fits the bytes written.
    ByteWriter w;
    w.u16le(static_cast<uint16_t>(count >= 0 ? count : static_cast<int>(attributes.size())));
    for (size_t i = 0; i < attributes.size(); ++i) {
        const Attribute& a = attributes[i];
        const std::vector<uint8_t> name = utf16z(a.name);
        const size_t length = i == 0 && valueLength >= 0 ? valueLength : a.value.size();
        w.u16le(static_cast<uint16_t>(name.size())).bytes(name).u16le(storedType(a.type));
        // The value length has 16 bits here, against 32 in library, and it comes after the name
        // and the type.
        w.u16le(static_cast<uint16_t>(length)).bytes(a.value);
    }
    return object("D2D0A440-E307-11D2-97F0-00A0C95EA850", w.take());
}

// A Metadata Library object inside a Header Extension; `valueLength`
// overrides the first value's length, `stream` every attribute's stream.
std::vector<uint8_t> library(const std::vector<Attribute>& attributes, int64_t valueLength = -1,
                             uint16_t stream = 0, uint32_t extensionSize = 0) {
    ByteWriter w;
    w.u16le(static_cast<uint16_t>(attributes.size()));
    for (size_t i = 0; i < attributes.size(); ++i) {
        const Attribute& a = attributes[i];
        const std::vector<uint8_t> name = utf16z(a.name);
        // The field order differs from extended: all the fixed-size fields come first, 12 bytes in
        // total, and only then the name and the value.
        w.u16le(0)
            .u16le(stream)
            .u16le(static_cast<uint16_t>(name.size()))
            .u16le(storedType(a.type));
        // valueLength is 64 bits wide so that 0xFFFFFFFF can be passed as a real override and
        // still be told apart from the -1 default.
        w.u32le(static_cast<uint32_t>(i == 0 && valueLength >= 0 ? valueLength : a.value.size()));
        w.bytes(name).bytes(a.value);
    }
    const std::vector<uint8_t> inner = object("44231C94-9498-49D1-A141-1D134E457054", w.take());
    ByteWriter extension;
    extension.bytes(ASFGuid("ABD3D211-A9BA-11cf-8EE6-00C00C205365")).u16le(6);
    // The extension states the length of its nested data separately from its object size.
    // Overriding it makes the two disagree, while the enclosing object keeps its true size.
    extension.u32le(extensionSize ? extensionSize : static_cast<uint32_t>(inner.size()));
    extension.bytes(inner);
    return object("5FBF03B5-A92E-11CF-8EE3-00C00C205365", extension.take());
}

// Same layout as the picture in mutagenWma, with an empty description. The stated size is
// independent of the data, so a case can claim 5000 bytes and supply 7.
std::vector<uint8_t> picture(uint32_t size, const std::vector<uint8_t>& data) {
    ByteWriter w;
    w.u8(3).u32le(size).bytes(utf16z(u"image/png")).bytes(utf16z(u"")).bytes(data);
    return w.take();
}

const std::vector<uint8_t> kSomeBytes = {0x89, 'P', 'N', 'G', 1, 2, 3};

struct HostileCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the list.
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    // Separate from the result: a load can return kOk and still set Damaged when some object
    // inside the header was unsound.
    bool damaged;
    std::vector<std::string> attributes; // as ourAttributes gives them
};

// A wrong header size fails the load with kNoAttributeCount; trouble further in gives kOk with
// Damaged set. An object whose own size is wrong ends the reading, so attributes before it are
// kept and those after it are not. A wrong value length inside a well-sized object costs that
// value only, and the next object is still read. Attributes of another stream are skipped, and an
// unusable picture or number gives empty text, without counting as damage.
const std::vector<HostileCase>& hostileCases() {
    // The number cases are little-endian: {0x34, 0x12} is 0x1234, or 4660, and the eight bytes
    // with a 1 at each end give 2^56 + 1 = 72057594037927937, which would lose its last digit if
    // it passed through a double. "Short" has one byte where a DWord needs four. The list is
    // static, so the suite's range, its test names and its bodies all index the same cases.
    static const std::vector<HostileCase> cases = {
        {"sound",
         header({contentDescription(), extended({text(u"WM/Genre", u"Rock")})}),
         TWMATag::kOk,
         false,
         {"Author|CD author", "Title|CD title", "WM/Genre|Rock"}},
        {"not_asf", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, TWMATag::kNoHeaderInfo, false, {}},
        {"header_past_stream",
         header({contentDescription()}, 1u << 20),
         TWMATag::kNoAttributeCount,
         false,
         {}},
        {"header_size_huge",
         header({contentDescription()}, UINT64_MAX),
         TWMATag::kNoAttributeCount,
         false,
         {}},
        {"header_smaller_than_itself",
         header({contentDescription()}, 12),
         TWMATag::kNoAttributeCount,
         false,
         {}},
        {"object_past_header",
         header({contentDescription(), object("D2D0A440-E307-11D2-97F0-00A0C95EA850", {}, 4000)}),
         TWMATag::kOk,
         true,
         {"Author|CD author", "Title|CD title"}},
        {"object_smaller_than_its_head",
         header({object("D2D0A440-E307-11D2-97F0-00A0C95EA850", {}, 8), contentDescription()}),
         TWMATag::kOk,
         true,
         {}},
        {"text_length_past_object", header({contentDescription(60000)}), TWMATag::kOk, true, {}},
        {"count_past_attributes",
         header({extended({text(u"WM/Genre", u"Rock"), text(u"WM/Mood", u"Calm")}, 65535)}),
         TWMATag::kOk,
         true,
         {"WM/Genre|Rock", "WM/Mood|Calm"}},
        {"value_length_past_object",
         header({extended({text(u"WM/Genre", u"Rock")}, -1, 65535), contentDescription()}),
         TWMATag::kOk,
         true,
         {"Author|CD author", "Title|CD title"}},
        {"library_value_huge",
         header({library({text(u"WM/Mood", u"Calm")}, 0xFFFFFFFF)}),
         TWMATag::kOk,
         true,
         {}},
        {"library_in_another_stream",
         header({library({text(u"WM/Mood", u"Calm")}, -1, 2)}),
         TWMATag::kOk,
         false,
         {}},
        {"extension_past_object",
         header({library({text(u"WM/Mood", u"Calm")}, -1, 0, 0x7FFFFFFF)}),
         TWMATag::kOk,
         true,
         {}},
        {"every_number_type",
         header({library({{u"D", asfDWord, {7, 0, 0, 0}},
                          {u"Q", asfQWord, {1, 0, 0, 0, 0, 0, 0, 1}},
                          {u"W", asfWord, {0x34, 0x12}},
                          {u"B", asfBool, {1, 0}},
                          {u"Short", asfDWord, {1}}})}),
         TWMATag::kOk,
         false,
         {"B|1", "D|7", "Q|72057594037927937", "Short|", "W|4660"}},
        {"picture_size_past_value",
         header({extended({{u"WM/Picture", asfBinary, picture(5000, kSomeBytes)}})}),
         TWMATag::kOk,
         false,
         {"WM/Picture|"}},
        {"picture_without_terminator",
         header({extended({{u"WM/Picture", asfBinary, {3, 1, 0, 0, 0, 'i', 0, 'm', 0}}})}),
         TWMATag::kOk,
         false,
         {"WM/Picture|"}},
    };
    return cases;
}

// The parameter is an index into hostileCases, not the case itself.
class HostileHeader : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(HostileHeader, LoadsWhatIsSound) {
    const HostileCase& c = hostileCases()[GetParam()];
    SCOPED_TRACE(c.name);
    TWMATag tag;
    TReadMemoryStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(tag.LoadFromStream(stream), c.result);
    EXPECT_EQ(tag.Damaged, c.damaged);
    // The shared list is const, so a copy is sorted to match the order of ourAttributes; cases may
    // list their attributes in any order.
    std::vector<std::string> expected = c.attributes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ourAttributes(tag), expected);
    // Loaded follows from having found at least one attribute, even when the header was damaged.
    EXPECT_EQ(tag.Loaded, !expected.empty());
}

// The range is taken from the list's size, so a new case in hostileCases becomes a test without a
// change here.
INSTANTIATE_TEST_SUITE_P(Cases, HostileHeader, ::testing::Range<size_t>(0, hostileCases().size()),
                         [](const auto& p) { return std::string(hostileCases()[p.param].name); });

// --- the container

namespace {

// Every field as "NAME=value", sorted.
std::vector<std::string> fieldsOf(const TTags& tags) {
    // The sort compares bytes, so capitals come before small letters. Expected lists are compared
    // as written and have to be in this order already.
    std::vector<std::string> out;
    for (const auto& tag : tags.Tags)
        out.push_back(toUtf8(tag->Name) + "=" + toUtf8(tag->Value));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(WMAContainer, FieldsAndPicturesOfATaggedFile) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(u(mutagenWma())), result::kOk);
    EXPECT_TRUE(tags.WMATag->Loaded);
    // One attribute can give two fields and the reverse doesn't happen: "3/12" is split into
    // TRACKNUMBER and TOTALTRACKS, and the two authors stay two ARTIST fields. MyOwnName has no
    // container name and keeps its own. The picture is not among the fields; it appears in
    // CoverArts.
    EXPECT_EQ(fieldsOf(tags), (std::vector<std::string>{
                                  "ALBUMARTIST=Album artist", "ARTIST=Artist A", "ARTIST=Artist B",
                                  "MyOwnName=own value", "RATING=50", "RECORDINGDATE=2024",
                                  "TITLE=Mutagen title", "TOTALTRACKS=12", "TRACKNUMBER=3"}));
    ASSERT_EQ(tags.CoverArtCount(), 1);
    const TCoverArt& picture = *tags.CoverArts[0];
    // The generated name counts from 1, although the list is indexed from 0.
    EXPECT_EQ(picture.Name, u"Cover art 1");
    EXPECT_EQ(picture.Stream.Bytes(), readFile(png()));
    EXPECT_EQ(picture.CoverType, 4u);
    EXPECT_EQ(picture.MIMEType, u"image/png");
    EXPECT_EQ(picture.Description, u"Back side");
    EXPECT_EQ(picture.PictureFormat, tpfPNG);
}

TEST(WMAContainer, RepeatedAttributesGiveOneFieldEach) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(u(ffmpegWma())), result::kOk);
    // What follows "Lavf" depends on the installed ffmpeg, so only the first four characters are
    // checked. The field is then removed to let the rest be compared exactly.
    EXPECT_EQ(tags.GetTag(u"SOFTWARESETTINGS").substr(0, 4), u"Lavf");
    tags.RemoveAllNamed(u"SOFTWARESETTINGS");
    EXPECT_EQ(fieldsOf(tags), (std::vector<std::string>{"ALBUM=Tone album", "ARTIST=Tone artist",
                                                        "TITLE=Tone title", "TRACKNUMBER=3"}));
}

namespace {

struct ContainerCase {
    const char* name;
    std::vector<Attribute> attributes;
    // Must be in the sorted order of fieldsOf, since the test does not sort it.
    std::vector<std::string> fields;
};

const std::vector<ContainerCase>& containerCases() {
    // WM/Track counts from 0, so a stored 4 becomes track 5, but WM/TrackNumber takes precedence
    // when both are present and no second field appears. Attributes describing the file itself,
    // such as IsVBR and Duration, give no fields. WM/PartOfSet stays "1/2" in one field, unlike a
    // track number with a total. Bools take four bytes here and two in the library cases.
    static const std::vector<ContainerCase> cases = {
        {"zero_based_track", {{u"WM/Track", asfDWord, {4, 0, 0, 0}}}, {"TRACKNUMBER=5"}},
        {"track_number_wins",
         {{u"WM/Track", asfDWord, {4, 0, 0, 0}}, text(u"WM/TrackNumber", u"7")},
         {"TRACKNUMBER=7"}},
        {"system_attributes",
         {{u"IsVBR", asfBool, {1, 0, 0, 0}},
          text(u"WMFSDKVersion", u"12"),
          {u"Duration", asfQWord, {1, 0, 0, 0, 0, 0, 0, 0}}},
         {}},
        {"unmapped_name", {text(u"Custom Thing", u"x")}, {"Custom Thing=x"}},
        {"people_list",
         {text(u"WM/TIPL", u"producer\r\nSomeone\r\nmixer\r\nOther\r\n")},
         {"TIPL=producer\r\nSomeone\r\nmixer\r\nOther\r\n"}},
        {"disc_and_comment",
         {text(u"WM/PartOfSet", u"1/2"), text(u"Description", u"Hi")},
         {"COMMENT=Hi", "DISC=1/2"}},
    };
    return cases;
}

class WMAFields : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(WMAFields, MapToContainerFields) {
    const ContainerCase& c = containerCases()[GetParam()];
    // Only an Extended Content Description is written, so every field found must come from the
    // case's own attributes.
    const std::vector<uint8_t> bytes = header({extended(c.attributes)});
    TTags tags;
    // No file name is given, so the container has to recognise the format from the bytes. The load
    // must return kOk even for system_attributes, which ends up with no fields.
    ASSERT_EQ(tags.LoadFromMemory(bytes.data(), static_cast<int32_t>(bytes.size())), result::kOk);
    EXPECT_EQ(fieldsOf(tags), c.fields);
}

INSTANTIATE_TEST_SUITE_P(Cases, WMAFields, ::testing::Range<size_t>(0, containerCases().size()),
                         [](const auto& p) { return std::string(containerCases()[p.param].name); });
