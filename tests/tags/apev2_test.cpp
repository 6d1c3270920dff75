// APE tags: where a save puts the tag (and what it leaves alone), what a
// damaged footer does, keys and item types, the container's fields both
// ways, and files written by other taggers and read back by them.
#include "tag_test_support.hpp"

#include "apev2/apev2_tag.hpp"
#include "container/tags.hpp"
#include "streams/text_codec.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace tags;
using namespace tag_testing;

namespace {

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size field counts the value alone, without the flags, key or zero terminator: item(0,
// "Title", "x") stores 1 and takes 15 bytes. Flags are 0 for text, 2 for binary and 4 for an
// external reference. Nothing is checked, so tests can build items with bad keys too.
Bytes item(uint32_t flags, const std::string& key, const std::string& value) {
    Bytes out;
    put32(out, static_cast<uint32_t>(value.size()));
    put32(out, flags);
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Builds the 32-byte block that serves as footer and, with other flags, as header. The numbers go
// in as given, which lets the damage test state sizes and counts that don't match the items.
Bytes footer(uint32_t version, uint32_t size, uint32_t count, uint32_t flags) {
    Bytes out = text("APETAGEX");
    put32(out, version);
    put32(out, size);
    put32(out, count);
    put32(out, flags);
    out.insert(out.end(), 8, 0);
    return out;
}

// A whole tag of `items` as another tagger writes it: with a header for
// version 2.0, without for version 1.0.
Bytes tagOf(uint32_t version, const std::vector<Bytes>& items) {
    Bytes body;
    for (const Bytes& i : items)
        body.insert(body.end(), i.begin(), i.end());
    // The stored size covers the items and the footer but not the header, so a version 2.0 tag
    // takes 32 bytes more than it says. Header and footer repeat the same size and count; the flag
    // values differ in the bit that marks the header.
    const auto size = static_cast<uint32_t>(body.size() + 32);
    const auto count = static_cast<uint32_t>(items.size());
    if (version == 1000) return joined({body, footer(1000, size, count, 0)});
    return joined(
        {footer(2000, size, count, 0xA0000000u), body, footer(2000, size, count, 0x80000000u)});
}

Bytes id3v1() {
    Bytes tag = text("TAG");
    tag.resize(128, 'v');
    return tag;
}

// A Lyrics3 v2 block: "LYRICSBEGIN", one field, its size and "LYRICS200".
Bytes lyrics3() {
    // The block is 11 + 3 + 5 + 2 = 21 characters, so "000021" follows it. That size leaves out
    // its own six digits and the closing "LYRICS200", which bring the whole to 36 bytes.
    const std::string block = "LYRICSBEGININD00002"
                              "10";
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return text(block + size + "LYRICS200");
}

// The bytes step by 7 modulo 256 and repeat only after 256 of them, so a comparison notices audio
// that has moved by a few bytes. No step of 7 leads from 'A' to 'P', so the pattern can't contain
// "APETAGEX".
Bytes audio() {
    Bytes a(1000);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(i * 7 + 1);
    return a;
}

// Takes the stored bytes of the values instead of their display text, so zero separators and the
// encoding take part in comparisons.
std::vector<std::pair<std::string, std::string>> itemsOf(const TAPEv2Tag& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : t.Frames)
        out.emplace_back(toUtf8(f->Name),
                         std::string(f->Stream.Bytes().begin(), f->Stream.Bytes().end()));
    return out;
}

int loadBytes(TAPEv2Tag& t, const Bytes& bytes) {
    TMemoryStream s{Bytes(bytes)};
    return t.LoadFromStream(s);
}

} // namespace

// The tag is first saved to an empty stream, and those bytes are the reference. For the cases
// below the result must be the untouched start of the file, this reference and then whatever
// followed the old tag.
TEST(ApeTag, SavesWhereTheOldTagBeganAndKeepsWhatFollows) {
    TAPEv2Tag tag;
    tag.AddTextFrame(u"Title", u"New title");
    tag.AddTextFrame(u"Artist", u"Someone");
    TMemoryStream alone;
    ASSERT_EQ(tag.SaveToStream(alone), 0);
    const Bytes fresh = alone.Bytes();
    // CalculateTagSize leaves out the header, like the size field in the tag, hence the extra 32.
    ASSERT_EQ(fresh.size(), static_cast<size_t>(tag.CalculateTagSize() + 32));

    // The big tag takes 514 + 17 bytes of items and 64 of header and footer, 595 in all; the small
    // one takes 12 + 64 = 76. Replacing them tests both directions: bytes left over from a longer
    // tag, and an ID3v1 or Lyrics3 block that has to move to make room.
    const Bytes big =
        tagOf(2000, {item(0, "Title", std::string(500, 't')), item(0, "Year", "1999")});
    const Bytes small = tagOf(2000, {item(0, "T1", "x")});
    const Bytes v1 = tagOf(1000, {item(0, "Title", std::string(300, 'o'))});
    struct Case {
        const char* name;
        Bytes file;
        Bytes after; // what must follow the new tag byte for byte
    } cases[] = {
        {"no tag yet", audio(), {}},
        {"a larger tag", joined({audio(), big}), {}},
        {"a smaller tag", joined({audio(), small}), {}},
        {"a version 1.0 tag without header", joined({audio(), v1}), {}},
        {"an ID3v1 tag alone", joined({audio(), id3v1()}), id3v1()},
        {"a tag before an ID3v1 tag", joined({audio(), big, id3v1()}), id3v1()},
        {"a tag before Lyrics3 and ID3v1", joined({audio(), small, lyrics3(), id3v1()}),
         joined({lyrics3(), id3v1()})},
        {"a tag written after the ID3v1 tag", joined({audio(), id3v1(), small}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream file{Bytes(c.file)};
        ASSERT_EQ(tag.SaveToStream(file), 0);
        // The case is recognised by its name, so renaming it changes what is expected. Here the
        // ID3v1 tag lies before the APE tag and belongs to the kept start of the file; in the
        // other ID3v1 cases it is in `after`.
        const bool id3Before = std::string(c.name).find("after the ID3v1") != std::string::npos;
        const Bytes kept = id3Before ? joined({audio(), id3v1()}) : audio();
        EXPECT_EQ(file.Bytes(), joined({kept, fresh, c.after}));
        // Saving again changes nothing, and the tag reads back.
        const Bytes once = file.Bytes();
        // The stream is not rewound by the test, so a second save must find the tag it wrote
        // itself. Appending instead of replacing would show up as a longer file.
        ASSERT_EQ(tag.SaveToStream(file), 0);
        EXPECT_EQ(file.Bytes(), once);
        TAPEv2Tag back;
        ASSERT_EQ(loadBytes(back, once), 0);
        EXPECT_EQ(itemsOf(back), itemsOf(tag));
        // The version 1.0 case is upgraded too: whatever was there before, the saved tag is
        // version 2.0.
        EXPECT_EQ(back.Version, 2000u);
    }
}

// A load must give the listed code and no items, and a save must give the same code without
// touching a byte, even though a good frame was added. Code 7 stands for sizes and counts that
// can't be right, 8 for a version that isn't known.
TEST(ApeTag, AFooterThatCannotBeRightIsNoTagAndASaveLeavesTheFileAlone) {
    // This item is 15 bytes, so the true size field would be 15 + 32 = 47. The cases change one
    // number at a time around that: 31 is one short of the footer itself, and a count of 1000
    // can't fit in 15 bytes. 0xFFFFFFF0 plus a 32-byte header wraps to 16 in 32-bit arithmetic, so
    // a sum checked in 32 bits would look small enough.
    const Bytes items = item(0, "Title", "x");
    const auto itemsSize = static_cast<uint32_t>(items.size());
    struct Case {
        const char* name;
        Bytes tail; // after the audio
        int load;
    } cases[] = {
        {"size below the footer", joined({items, footer(2000, 31, 1, 0)}), 7},
        {"size beyond the file", joined({items, footer(2000, 5000, 1, 0)}), 7},
        {"size near 4 GiB", joined({items, footer(2000, 0xFFFFFFF0u, 1, 0)}), 7},
        {"more items than bytes", joined({items, footer(2000, itemsSize + 32, 1000, 0)}), 7},
        {"count near 4 GiB", joined({items, footer(2000, itemsSize + 32, 0xFFFFFFFFu, 0)}), 7},
        {"unknown version", joined({items, footer(3000, itemsSize + 32, 1, 0)}), 8},
        {"size past its header",
         joined({footer(2000, itemsSize + 32, 1, 0xA0000000u), items,
                 footer(2000, itemsSize + 232, 1, 0x80000000u)}),
         7},
    };
    // The last case claims 247 bytes where 47 are right. That still fits in the 1079-byte file, so
    // the length check alone would accept it, but the start it leads to lies in the audio, where
    // the header promised by the flags is not found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = joined({audio(), c.tail});
        TAPEv2Tag tag;
        EXPECT_EQ(loadBytes(tag, original), c.load);
        EXPECT_FALSE(tag.Loaded);
        EXPECT_EQ(tag.Count(), 0);

        tag.AddTextFrame(u"Title", u"Changed");
        // The save works on a fresh copy, so the comparison below covers what the save did and
        // nothing from the load.
        TMemoryStream file{Bytes(original)};
        EXPECT_EQ(tag.SaveToStream(file), c.load);
        EXPECT_EQ(file.Bytes(), original);
    }

    // An item whose value runs past the tag ends the walk; the items before it stay.
    const Bytes broken = item(0, "Year", std::string(10, 'y'));
    // The item still announces 10 bytes but 6 are left. The footer built for it has the real
    // length and a count of 2, so it passes the checks above and the fault is met while walking
    // the items.
    Bytes cut(broken.begin(), broken.end() - 4);
    const Bytes body = joined({items, cut});
    TAPEv2Tag tag;
    // Unlike a bad footer, a bad item returns 7 and still leaves the earlier items in the tag.
    EXPECT_EQ(
        loadBytes(tag, joined({audio(), body, footer(2000, uint32_t(body.size() + 32), 2, 0)})), 7);
    EXPECT_EQ(itemsOf(tag), (std::vector<std::pair<std::string, std::string>>{{"Title", "x"}}));
}

TEST(ApeTag, KeysItemTypesAndTexts) {
    // The explicit length of 10 keeps the zero after the name, which a plain literal would lose.
    // With the 8-byte PNG signature and four more bytes, the value is 22 bytes, of which 12 are
    // picture.
    const std::string cover = std::string("front.png\0", 10) + "\x89PNG\r\n\x1a\n....";
    const Bytes file =
        joined({audio(), tagOf(2000, {item(0, "A", "one character"), item(0, "Ti\ttle", "control"),
                                      item(0, "TAG", "reserved word"), item(4, "Link", "http://x"),
                                      item(0, "Artist", std::string("First\0Second", 12)),
                                      item(2, "Cover Art (Front)", cover),
                                      item(0, "Comment", "ends in spaces \r\n  ")})});
    TAPEv2Tag tag;
    // Passed-over items are no error: the load returns 0 with four of the seven items missing.
    ASSERT_EQ(loadBytes(tag, file), 0);
    ASSERT_EQ(tag.Count(), 3) << "bad keys and the external reference are passed over";
    // A zero byte separates values. GetValues splits there, while GetAsText shows the same item
    // with line breaks in between.
    EXPECT_EQ(tag.Frames[0]->GetValues(), (std::vector<std::u16string>{u"First", u"Second"}));
    EXPECT_EQ(tag.Frames[0]->GetAsText(), u"First\r\nSecond");
    EXPECT_EQ(tag.Frames[1]->GetAsText(), u"BINARY 22 Byte");
    // Trailing spaces and line breaks are cut from the text, while the space between words stays.
    EXPECT_EQ(tag.Frames[2]->GetAsText(), u"ends in spaces");
    EXPECT_EQ(tag.CoverArtCount(), 1);
    TMemoryStream picture;
    std::u16string description;
    TTagPictureFormat format = tpfUnknown;
    // The index is a position among all frames, not among pictures, so 1 is the cover after the
    // Artist item.
    ASSERT_TRUE(tag.GetCoverArtFromFrame(1, picture, description, format));
    EXPECT_EQ(description, u"front.png");
    EXPECT_EQ(format, tpfPNG);
    EXPECT_EQ(picture.Bytes().size(), 12u);

    // A picture is what follows its description, whatever bytes it holds,
    // or the whole value when it starts with one.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 rest of a JPEG";
    const std::string webp = std::string("cover.webp\0RIFF\x10\0\0\0WEBPVP8 BM\xFF\xD8", 30);
    TAPEv2Tag pictures;
    ASSERT_EQ(loadBytes(pictures, joined({audio(), tagOf(2000, {item(2, "Cover Art (Back)", jpeg),
                                                                item(2, "Cover Art (Other)", webp),
                                                                item(2, "Data", "xx\0BM..")})})),
              0);
    // substr(11) removes "cover.webp" and its zero. The rest starts with RIFF and holds "BM"
    // further in, so a search for signatures at any position would wrongly call it a BMP; the
    // expected format is unknown and the data complete.
    struct Picture {
        std::u16string description;
        TTagPictureFormat format;
        std::string data;
    } expected[] = {{u"", tpfJPEG, jpeg}, {u"cover.webp", tpfUnknown, webp.substr(11)}};
    for (int i = 0; i < 2; ++i) {
        TMemoryStream data;
        ASSERT_TRUE(pictures.GetCoverArtFromFrame(i, data, description, format));
        EXPECT_EQ(description, expected[i].description);
        EXPECT_EQ(format, expected[i].format);
        EXPECT_EQ(data.Bytes(), text(expected[i].data));
    }
    EXPECT_EQ(pictures.CoverArtCount(), 2) << "a binary item with a BMP signature in its data";

    // Version 1.0 text is in the 8-bit code page; version 2.0 text that is no
    // UTF-8 falls back to it.
    TAPEv2Tag old;
    // The byte E9 is é in the code page and is converted on load, so the frame holds C3 A9 from
    // then on. The lookup by "title" also shows that case doesn't matter in names.
    ASSERT_EQ(loadBytes(old, joined({audio(), tagOf(1000, {item(0, "Title", "Caf\xe9")})})), 0);
    EXPECT_EQ(old.ReadFrameByNameAsText(u"title"), u"Caf\u00e9");
    EXPECT_EQ(old.Frames[0]->Stream.Bytes(), text("Caf\xc3\xa9")) << "kept as UTF-8";
    TAPEv2Tag latin;
    // As UTF-8, E9 would open a three-byte sequence, but 't' can't continue one. The value is
    // therefore invalid despite the 2.0 footer, and is read in the code page.
    ASSERT_EQ(loadBytes(latin, joined({audio(), tagOf(2000, {item(0, "Title", "\xe9t\xe9")})})), 0);
    EXPECT_EQ(latin.ReadFrameByNameAsText(u"Title"), u"\u00e9t\u00e9");

    // A key the format can't hold is refused, and nothing is written.
    for (const char16_t* key : {u"X", u"Tab\tKey", u"OggS", u"Ключ"}) {
        // The four keys are too short, contain a control character, are reserved, or are not
        // ASCII. A valid Title goes along with them, so the test also shows that one bad key
        // refuses the whole save instead of being left out.
        TAPEv2Tag bad;
        bad.AddTextFrame(u"Title", u"x");
        bad.AddTextFrame(key, u"y");
        TMemoryStream out{audio()};
        EXPECT_EQ(bad.SaveToStream(out), 7);
        EXPECT_EQ(out.Bytes(), audio());
    }
    TempDir dir;
    TAPEv2Tag bad;
    bad.AddTextFrame(u"X", u"y");
    // The keys have to be checked before the file is opened for writing; otherwise an empty file
    // would be left here.
    EXPECT_EQ(bad.SaveToFile(u(dir.file("new.ape"))), 7);
    EXPECT_FALSE(fs::exists(dir.file("new.ape"))) << "a refused save creates no file";

    // Nothing to write: 2; only empty items: 3.
    TAPEv2Tag none, empty;
    // A frame without a value counts as an item for the "nothing to write" check, which is why
    // this case gets its own code.
    empty.AddFrame(u"Title");
    TMemoryStream out{audio()};
    EXPECT_EQ(none.SaveToStream(out), 2);
    EXPECT_EQ(empty.SaveToStream(out), 3);
    EXPECT_EQ(out.Bytes(), audio());
}

// Follows fields from APE items to the container and back. One item can become several fields:
// "Track" with 5/10 gives number and total, and two artists give two entries. After the edits, a
// second container loads the saved file, so the checks cover what reached the disk.
TEST(ApeContainer, FieldsAndPicturesBothWays) {
    TempDir dir;
    const std::string png =
        fixture("ape.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
    const std::string path = dir.file("fields.ape");
    const std::string tipl("producer\r\nP. Person\r\nengineer\r\nE. Person\r\n");
    writeFile(path, joined({audio(), tagOf(2000, {item(0, "Track", "5/10"), item(0, "TIPL", tipl),
                                                  item(0, "Artist", std::string("A\0B", 3)),
                                                  item(2, "Data", "\x01\x02")})}));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(path)), 0);
    EXPECT_EQ(t.GetTag(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(t.GetTag(u"TOTALTRACKS"), u"10");
    // The item stores role and name on alternating lines; the container pairs them up as
    // role=name.
    EXPECT_EQ(t.GetTag(u"TIPL"), u"producer=P. Person\r\nengineer=E. Person\r\n");
    std::vector<std::u16string> artists;
    t.GetMultipleList(u"ARTIST", artists);
    EXPECT_EQ(artists, (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_EQ(t.Exists(u"Data"), -1) << "a binary item is no field";

    // Deep delete takes one value out of the item, the item when it was the
    // last; the total out of the "Track" item it came from.
    t.Delete(t.Exists(u"ARTIST"));
    t.Delete(t.Exists(u"TOTALTRACKS"));
    // CoverType is set after the picture is added and decides the key at save time: 3 becomes
    // "COVER ART (FRONT)". The names passed here are not stored; the description read back is the
    // file name, ape.png.
    t.AddCoverArt(u"front", u(png))->CoverType = 3;
    t.AddCoverArt(u"back", u(png))->CoverType = 4;
    t.Add(u"ARTIST")->Value = u"C";
    ASSERT_EQ(t.SaveToFile(u(path), ttAPEv2), 0);

    TTags back;
    ASSERT_EQ(back.LoadFromFile(u(path)), 0);
    back.GetMultipleList(u"ARTIST", artists);
    EXPECT_EQ(artists, (std::vector<std::u16string>{u"B", u"C"}));
    EXPECT_EQ(back.APEv2Tag->FrameTypeCount(u"Artist"), 1) << "one item per name";
    // The total is gone from "5/10" but the number hasn't moved to a TRACKNUMBER item, because the
    // tag already had a Track item to hold it.
    EXPECT_EQ(back.APEv2Tag->ReadFrameByNameAsText(u"Track"), u"5")
        << "the track number stays in the tag's own Track item";
    EXPECT_EQ(back.APEv2Tag->FrameExists(u"TRACKNUMBER"), -1);
    EXPECT_EQ(back.Exists(u"TOTALTRACKS"), -1);
    EXPECT_EQ(back.GetTag(u"TIPL"), u"producer=P. Person\r\nengineer=E. Person\r\n");
    EXPECT_GE(back.APEv2Tag->FrameExists(u"Data"), 0) << "binary items stay";
    ASSERT_EQ(back.CoverArtCount(), 2);
    EXPECT_EQ(back.CoverArts[0]->Name, u"COVER ART (FRONT)") << "keys are written in upper case";
    EXPECT_EQ(back.CoverArts[0]->CoverType, 3u);
    EXPECT_EQ(back.CoverArts[1]->CoverType, 4u);
    EXPECT_EQ(back.CoverArts[1]->MIMEType, u"image/png");
    EXPECT_EQ(back.CoverArts[1]->Description, u"ape.png");
    EXPECT_EQ(back.CoverArts[1]->Stream.Bytes(), readFile(png));
}

namespace {

// The APE items of a file as mutagen reads them: "key=value" per text value,
// "key=<binary n>" for binary items.
std::string mutagenItems(const std::string& path) {
    // Sorting the keys makes the listing independent of the item order in the file. A binary
    // length includes a picture's description and its zero. Standard error is merged into the
    // result, so a Python failure appears in the failed comparison.
    const std::string script = R"PY(
import sys
from mutagen.apev2 import APEv2, APETextValue
t = APEv2(sys.argv[1])
for k in sorted(t.keys()):
    v = t[k]
    if isinstance(v, APETextValue):
        for x in v:
            print('%s=%s' % (k, x))
    else:
        print('%s=<binary %d>' % (k, len(v.value)))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

// The cached file is shared by the tests in this program, so a test that writes tags must work on
// a copy.
std::string wavPackFile() {
    return fixture("ape.wv", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 0.5 sine 440 && "
                             "wavpack -q -y \"$OUT.wav\" -o \"$OUT\"");
}

} // namespace

// Tags a file that has none, then lets mutagen, wvtag and wvunpack look at it. Without an existing
// Track item, number and total become items of their own, unlike in the container test.
TEST(ApeInterop, WhatWeWriteOtherReadersRead) {
    TempDir dir;
    const std::string png =
        fixture("ape.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
    const std::string path = copyOf(wavPackFile(), dir, "ours.wv");
    TTags t;
    t.SetTag(u"TITLE", u"Ключ 日本");
    t.Add(u"ARTIST")->Value = u"First";
    t.Add(u"ARTIST")->Value = u"Second";
    t.SetTag(u"ALBUM", u"Album");
    t.SetTag(u"TRACKNUMBER", u"3");
    t.SetTag(u"TOTALTRACKS", u"12");
    t.AddCoverArt(u"Cover", u(png))->CoverType = 3;
    ASSERT_EQ(t.SaveToFile(u(path), ttAutomatic), 0) << "WavPack content: APEv2";
    // The stored picture is the file name, a zero and the image, so the value is 7 + 1 bytes
    // longer than the PNG.
    const size_t pngSize = readFile(png).size() + std::strlen("ape.png") + 1;
    // The two ARTIST lines come from the values of a single key, so both entries were saved in one
    // item.
    EXPECT_EQ(mutagenItems(path), "ALBUM=Album\nARTIST=First\nARTIST=Second\n"
                                  "COVER ART (FRONT)=<binary " +
                                      std::to_string(pngSize) +
                                      ">\nTITLE=Ключ 日本\nTOTALTRACKS=12\nTRACKNUMBER=3\n");
    const std::string listed = capture("wvtag -l " + quote(path) + " 2>&1");
    EXPECT_NE(listed.find("Ключ 日本"), std::string::npos) << listed;
    EXPECT_NE(listed.find("COVER ART (FRONT):"), std::string::npos) << listed;
    EXPECT_EQ(run("wvunpack -q -v " + quote(path)), 0) << "the audio is intact";

    const Bytes once = readFile(path);
    TTags again;
    // Loading in between makes this a test of the whole round trip: fields and pictures must turn
    // back into the same items in the same order.
    ASSERT_EQ(again.LoadFromFile(u(path)), 0);
    ASSERT_EQ(again.SaveToFile(u(path), ttAutomatic), 0);
    EXPECT_EQ(readFile(path), once) << "a second save writes the same bytes";
}

// Three tools write the same artist and the same 3/12 track, so one loop can check their files.
// Their titles differ after "Tagged by".
TEST(ApeInterop, WhatOtherTaggersWriteWeRead) {
    TempDir dir;
    const std::string png =
        fixture("ape.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
    const std::string wav =
        fixture("ape-source.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.5 sine 440");

    const std::string wv = copyOf(wavPackFile(), dir, "wvtag.wv");
    ASSERT_EQ(run("wvtag -q -y -w 'Title=Tagged by wvtag' -w 'Artist=Ärtist' -w 'Track=3/12' "
                  "--write-binary-tag 'Cover Art (Front)=@" +
                  png + "' " + quote(wv) + " >/dev/null 2>&1"),
              0);
    const std::string mpc = dir.file("mpcenc.mpc");
    ASSERT_EQ(run("mpcenc --silent --overwrite --artist 'Ärtist' --tag 'Title=Tagged by mpcenc' "
                  "--tag Track=3/12 " +
                  quote(wav) + " " + quote(mpc) + " >/dev/null 2>&1"),
              0);
    // mutagen, on an MP3 that ends in an ID3v1 tag: it writes the APE tag after it.
    const std::string mp3 = copyOf(plainMp3(), dir, "mutagen.mp3");
    {
        Bytes withV1 = readFile(mp3);
        const Bytes v1 = id3v1();
        withV1.insert(withV1.end(), v1.begin(), v1.end());
        writeFile(mp3, withV1);
    }
    ASSERT_EQ(run("/usr/bin/python3 -c " +
                  quote("import sys\nfrom mutagen.apev2 import APEv2\nt = APEv2()\n"
                        "t['Title'] = 'Tagged by mutagen'\nt['Artist'] = ['Ärtist', 'Two']\n"
                        "t['Track'] = '3/12'\nt.save(sys.argv[1])") +
                  " " + quote(mp3)),
              0);

    for (const std::string& path : {wv, mpc, mp3}) {
        SCOPED_TRACE(path);
        TTags t;
        ASSERT_EQ(t.LoadFromFile(u(path)), 0);
        ASSERT_TRUE(t.APEv2Tag->Loaded);
        EXPECT_NE(t.GetTag(u"TITLE").find(u"Tagged by"), std::u16string::npos);
        // The mutagen file has two artists; GetTag returns the first.
        EXPECT_EQ(t.GetTag(u"ARTIST"), u"Ärtist");
        EXPECT_EQ(t.GetTag(u"TRACKNUMBER"), u"3");
        EXPECT_EQ(t.GetTag(u"TOTALTRACKS"), u"12");
    }
    TTags wvTags;
    ASSERT_EQ(wvTags.LoadFromFile(u(wv)), 0);
    ASSERT_EQ(wvTags.CoverArtCount(), 1);
    EXPECT_EQ(wvTags.CoverArts[0]->Stream.Bytes(), readFile(png));

    // Saved again, the tag is replaced where it was and the ID3v1 tag in
    // front of it stays as it was.
    const Bytes before = readFile(mp3);
    TTags mp3Tags;
    ASSERT_EQ(mp3Tags.LoadFromFile(u(mp3)), 0);
    mp3Tags.SetTag(u"TITLE", u"Changed, and longer than before");
    ASSERT_EQ(mp3Tags.SaveToFile(u(mp3), ttAPEv2), 0);
    const Bytes saved = readFile(mp3);
    // Finds where the old tag began: its size field leaves out the header, so 32 more are
    // subtracted. This works only while Size is still the size of the tag as loaded, because it is
    // measured back from the end of the old file.
    const size_t apeAt = before.size() - mp3Tags.APEv2Tag->Size - 32;
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + apeAt),
              Bytes(before.begin(), before.begin() + apeAt));
    // The 128 bytes right before the tag must be the ID3v1 block, which also confirms that apeAt
    // is correct.
    EXPECT_EQ(Bytes(saved.begin() + apeAt - 128, saved.begin() + apeAt), id3v1());
    EXPECT_EQ(mutagenItems(mp3),
              "ARTIST=Ärtist\nARTIST=Two\nTITLE=Changed, and longer than before\nTRACK=3/12\n")
        << "the track number stays in the Track item mutagen wrote";
}
