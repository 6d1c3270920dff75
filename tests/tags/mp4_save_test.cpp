// Saving MP4 item lists: where the new movie goes (in place, into the free
// space after it, or by a rewrite), the chunk offsets that follow the media
// data, saves that are refused without touching the file, the container's
// fields as items, and what mutagen, AtomicParsley and ffprobe read back
// from real files we saved into.
#include "mp4_bytes.hpp"
#include "tag_test_support.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"
#include "mp4/mp4_tag.hpp"
#include "streams/text_codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace tags;
using namespace tag_testing;
using namespace mp4_bytes;

namespace {

// The media data is kChunks runs of kChunkBytes equal bytes, with values 0x10 to 0x13. None of
// these is a letter, so a search for an atom type such as "stco" can't hit inside the media data.
constexpr size_t kChunks = 4;
constexpr size_t kChunkBytes = 100;
constexpr uint8_t kFirstChunkByte = 0x10;

// The media data: chunk i is 100 bytes of 0x10 + i.
Bytes chunkData() {
    Bytes out;
    for (size_t i = 0; i < kChunks; ++i)
        out.insert(out.end(), kChunkBytes, static_cast<uint8_t>(kFirstChunkByte + i));
    return out;
}

// A chunk offset table ("stco", or "co64" when `wide`) of the offsets.
Bytes chunkTable(bool wide, const std::vector<uint64_t>& offsets, uint32_t count = 0) {
    // Entries are 8 bytes wide in co64 and 4 in stco, so four offsets make an atom of 48 or 32
    // bytes: 8 of header, 4 of version and flags, 4 of count, then the entries. The size depends
    // on how many offsets there are and not on their values; chunkyFile relies on that.
    Bytes entries;
    for (const uint64_t o : offsets)
        entries = cat({entries, be(o, wide ? 8 : 4)});
    // A count of 0 stands for the true number of offsets. Another value goes into the count field
    // while the entries stay as they are, so a table can claim 50 offsets and hold 4.
    return atom(wide ? u"co64" : u"stco",
                cat({be(0, 4), be(count ? count : offsets.size(), 4), entries}));
}

// What varies between the hand-built files. The cases fill it by position, so a new field belongs
// at the end, or each of those lists has to change with it.
struct Layout {
    bool moovFirst = true;
    bool wide = false;
    uint32_t freeAfterMoov = 0; // a "free" atom of this size after moov (0: none)
    Bytes items;                // the old item list's body
};

// The offsets and the count reach the sample table unchanged, so a caller decides whether they are
// true. chunkyFile calls this twice, first to learn the size and then with the real offsets.
Bytes moovOf(const Layout& l, const std::vector<uint64_t>& offsets, uint32_t count = 0) {
    return atom(u"moov", cat({movieHeader(0, 1000, 2000),
                              track(u"soun", soundEntry(u"mp4a", 2, 16, 44100), 44100,
                                    chunkTable(l.wide, offsets, count)),
                              atom(u"udta", meta(l.items))}));
}

// ftyp, then moov (and its free atom) and mdat in the layout's order, the
// chunk table pointing at the chunks wherever mdat lands.
Bytes chunkyFile(const Layout& l, uint32_t count = 0) {
    // freeAfterMoov counts the 8 header bytes too, so it must be 0 or at least 8: a smaller value
    // would wrap around in the unsigned subtraction.
    const Bytes free = l.freeAfterMoov ? atom(u"free", Bytes(l.freeAfterMoov - 8)) : Bytes{};
    const Bytes mdatAtom = atom(u"mdat", chunkData());
    // The offsets depend on where mdat starts, which depends on the size of moov, which holds the
    // offsets. Measuring a moov with four zero offsets breaks the circle, because its entries have
    // the same width as the final ones.
    const size_t moovSize = moovOf(l, std::vector<uint64_t>(kChunks), count).size();
    const uint64_t mdatAt = ftyp().size() + (l.moovFirst ? moovSize + free.size() : 0);
    std::vector<uint64_t> offsets;
    // Chunk offsets count from the start of the file and point past mdat's 8-byte header: with
    // mdat at M the chunks are at M + 8, M + 108, M + 208 and M + 308.
    for (size_t i = 0; i < kChunks; ++i)
        offsets.push_back(mdatAt + 8 + i * kChunkBytes);
    const Bytes moov = moovOf(l, offsets, count);
    return l.moovFirst ? cat({ftyp(), moov, free, mdatAtom}) : cat({ftyp(), mdatAtom, moov, free});
}

// The offsets of the file's chunk table, found by its type (the hand-built
// files hold it once).
std::vector<uint64_t> chunkOffsets(const Bytes& file) {
    for (const char* name : {"stco", "co64"}) {
        // The range ends at name + 4 to leave out the literal's closing zero, which is not part of
        // the type in the file.
        const auto at = std::search(file.begin(), file.end(), name, name + 4);
        if (at == file.end()) continue;
        // `body` is the first byte after the type. Version and flags fill 4 bytes from there, the
        // count is at body + 4 and the entries start at body + 8, all big-endian.
        const size_t body = static_cast<size_t>(at - file.begin()) + 4;
        const size_t width = name[0] == 'c' ? 8 : 4;
        // The count is taken as written, so this is meant for tables that state their true length.
        // With a false one the loop below would read the bytes behind the table as offsets.
        uint32_t count = 0;
        for (size_t i = 0; i < 4; ++i)
            count = count << 8 | file[body + 4 + i];
        std::vector<uint64_t> offsets;
        for (uint32_t e = 0; e < count; ++e) {
            uint64_t v = 0;
            for (size_t i = 0; i < width; ++i)
                v = v << 8 | file[body + 8 + e * width + i];
            offsets.push_back(v);
        }
        return offsets;
    }
    // A file with neither table gives an empty list, which chunksIntact reports as a failure
    // because the number of offsets is wrong.
    return {};
}

// Every chunk offset still leads to its own chunk.
bool chunksIntact(const Bytes& file) {
    const std::vector<uint64_t> offsets = chunkOffsets(file);
    if (offsets.size() != kChunks) return false;
    for (size_t i = 0; i < kChunks; ++i) {
        // Checked before the iterator is formed, so that an offset beyond the file gives false and
        // not a read outside the buffer.
        if (offsets[i] + kChunkBytes > file.size()) return false;
        const auto chunk = file.begin() + static_cast<std::ptrdiff_t>(offsets[i]);
        // Each chunk has its own fill value, so an offset that leads to a neighbour fails, and so
        // does one that is off by a single byte: the range would then take in a byte of the next
        // chunk or of the mdat header.
        if (!std::all_of(chunk, chunk + kChunkBytes,
                         [&](uint8_t b) { return b == static_cast<uint8_t>(kFirstChunkByte + i); }))
            return false;
    }
    return true;
}

Bytes fileBytes(const std::string& path) {
    return readFile(path);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    writeFile(path, bytes);
}

// The padding a save left inside meta, after the item list.
int64_t paddingInMeta(const TMP4Tag& t) {
    // The end of meta minus the end of the item list. Both sizes include their headers, and so
    // does the result: a free atom with 2 bytes of body counts as 10. It is 0 when the list is the
    // last thing in meta.
    return t.FAtommetaPosition + t.FAtommetaSize - (t.FAtomilstPosition + t.FAtomilstSize);
}

// The new moov's size when the tag is saved with no padding at all.
int64_t unpaddedMovieSize(const Layout& l, const std::u16string& title) {
    TMP4Tag tag;
    TMemoryStream s{chunkyFile(l)};
    // The result is not checked, since a layout with an empty item list reports kNoTag and can
    // still be saved into.
    tag.LoadFromStream(s);
    tag.SetText(u"©nam", title);
    // KeepPadding off and PaddingToWrite at 0 together leave moov at its bare size. The test adds
    // the free space or the 4096 bytes of padding it expects to this number.
    tag.KeepPadding = false;
    tag.PaddingToWrite = 0;
    EXPECT_EQ(tag.SaveToStream(s), TMP4Tag::kOk);
    TMP4Tag saved;
    saved.LoadFromStream(s);
    return saved.FAtommoovSize;
}

// Each case gives the file a known amount of room, saves a longer title, and checks three things:
// where the movie went, how much padding it got and whether the chunk offsets still lead to their
// chunks. The room is worked out from a trial save, so the cases hold even if the item's encoding
// changes size.
TEST(Mp4Save, WhereTheNewMovieGoesAndTheChunksFollow) {
    const std::u16string title = u"A title long enough to need more room than before";
    const Layout front{true, false, 0, textItem(u"©alb", "Album")};
    // Zero offsets will do here, as just the size of the old moov matters.
    const int64_t oldMoov = static_cast<int64_t>(moovOf(front, std::vector<uint64_t>(4)).size());
    const int64_t needed = unpaddedMovieSize(front, title);
    // The old moov must be short by more than 8 bytes. Otherwise the free atom for a slack of 0
    // would be too small to hold its own header, and chunkyFile could not build it.
    ASSERT_GT(needed, oldMoov + 8);
    // The free atom after moov that leaves `slack` bytes beyond the new moov.
    auto freeFor = [&](int64_t slack) { return static_cast<uint32_t>(needed + slack - oldMoov); };

    // Space left over can be padding if it is 0 or at least 8 bytes, the size of an atom header.
    // That is why 5 spare bytes force a rewrite with the 4096 bytes of padding, while 10 are kept
    // in place.
    struct Case {
        const char* name;
        Layout layout;
        bool inPlace;
        int64_t padding; // left inside meta
    } cases[] = {
        {"the room fits exactly", {true, false, freeFor(0), front.items}, true, 0},
        {"5 bytes to spare: no room for a free atom",
         {true, false, freeFor(5), front.items},
         false,
         4096},
        {"10 bytes to spare become a free atom", {true, false, freeFor(10), front.items}, true, 10},
        {"plenty of room", {true, false, freeFor(3000), front.items}, true, 3000},
        {"no room in front of the media", {true, false, 0, front.items}, false, 4096},
        {"no room, 64-bit chunk offsets", {true, true, 0, front.items}, false, 4096},
        {"moov after the media", {false, false, 0, front.items}, false, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("movie.m4a");
        const Bytes before = chunkyFile(c.layout);
        writeBytes(path, before);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromFile(u(path)), TMP4Tag::kOk);
        // Noted before the save, to compare with the position found when the file is loaded again.
        const int64_t mdatBefore = tag.FAtommdatPosition;
        tag.SetText(u"©nam", title);
        ASSERT_EQ(tag.SaveToFile(u(path)), TMP4Tag::kOk);

        const Bytes after = fileBytes(path);
        TMP4Tag saved;
        ASSERT_EQ(saved.LoadFromFile(u(path)), TMP4Tag::kOk);
        // The old album item has to survive, and the new title goes behind it.
        EXPECT_EQ(valuesOf(saved),
                  (std::vector<std::string>{"©alb=Album", "©nam=" + toUtf8(title)}));
        EXPECT_EQ(paddingInMeta(saved), c.padding);
        EXPECT_TRUE(chunksIntact(after));
        if (c.inPlace) {
            EXPECT_EQ(after.size(), before.size());
            EXPECT_EQ(saved.FAtommdatPosition, mdatBefore);
            // Nothing but the room changed.
            EXPECT_TRUE(std::equal(after.begin() + saved.FAtommdatPosition, after.end(),
                                   before.begin() + mdatBefore));
        } else {
            // The size is measured again for this case's own layout: four 64-bit offsets make moov
            // 16 bytes larger than the 32-bit ones that `needed` was measured with.
            EXPECT_EQ(saved.FAtommoovSize, unpaddedMovieSize(c.layout, title) + 4096);
        }
        // With moov at the end its growth moves nothing in front of it, so the offsets must stay
        // exactly as they were. Adding the growth to them here would break them.
        if (!c.layout.moovFirst) {
            EXPECT_EQ(saved.FAtommdatPosition, mdatBefore);
            EXPECT_EQ(chunkOffsets(after), chunkOffsets(before));
        }
        // Saved again unchanged: the same bytes, in place.
        ASSERT_EQ(saved.SaveToFile(u(path)), TMP4Tag::kOk);
        // The padding written by the first save has to be found and used up again. If it were not,
        // a file would grow or shift with each save.
        EXPECT_EQ(fileBytes(path), after);
    }
}

TEST(Mp4Save, StreamsEmptyFilesAndFilesWithoutMovie) {
    // A stream gets the same rebuild, assembled in memory.
    TMemoryStream stream{chunkyFile({true, true, 0, {}})};
    TMP4Tag tag;
    // The item list is there but empty, and that counts as no tag, not as a failure.
    ASSERT_EQ(tag.LoadFromStream(stream), TMP4Tag::kNoTag);
    tag.SetText(u"©ART", u"Streamed");
    ASSERT_EQ(tag.SaveToStream(stream), TMP4Tag::kOk);
    // The stream is left rewound, and the load that follows depends on it.
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_TRUE(chunksIntact(stream.Bytes()));
    TMP4Tag back;
    ASSERT_EQ(back.LoadFromStream(stream), TMP4Tag::kOk);
    EXPECT_EQ(valuesOf(back), std::vector<std::string>{"©ART=Streamed"});

    // An empty stream becomes ftyp and a movie of the items; a file without
    // a movie gets one after what it holds.
    for (const Bytes& start : {Bytes{}, cat({ftyp(), atom(u"mdat", chunkData())})}) {
        TMemoryStream s{Bytes(start)};
        // This tag was never loaded from the stream, so the save has to find out the layout from
        // the stream itself.
        TMP4Tag one;
        one.SetText(u"©nam", u"One");
        ASSERT_EQ(one.SaveToStream(s), TMP4Tag::kOk);
        // What was there must remain as an unchanged prefix. For the empty start this compares
        // nothing.
        EXPECT_TRUE(std::equal(start.begin(), start.end(), s.Bytes().begin()));
        TMP4Tag read;
        ASSERT_EQ(read.LoadFromStream(s), TMP4Tag::kOk);
        EXPECT_EQ(valuesOf(read), std::vector<std::string>{"©nam=One"});
        // For the empty start the movie begins at 8, which leaves room for a bare atom header in
        // front of it. Otherwise it begins right where the old bytes ended.
        EXPECT_EQ(read.FAtommoovPosition, start.empty() ? 8 : static_cast<int64_t>(start.size()));
    }
}

TEST(Mp4Save, OddLayoutsSaveIntoFilesThatLoadAgain) {
    // One entry of 29 bytes: 12 for its size, name length and value count, 7 for the name, 6 for
    // the value's size and type, and 4 for the text. The value's own size of 10 covers its last
    // two parts. The text is UTF-16 in little-endian order, without a closing zero.
    const Bytes xtra = atom(u"Xtra", cat({be(12 + 7 + 6 + 4, 4), be(7, 4), text("WM/Mood"),
                                          be(1, 4), be(10, 4), be(8, 2), Bytes{'O', 0, 'K', 0}}));
    // Two of these need care on saving. Nothing can follow an atom of size 0 without being read as
    // part of it. And "junk!!" is shorter than an atom header, so a movie simply put behind it
    // would never be found: a reader would take "junk" for a size.
    struct Case {
        const char* name;
        Bytes file;
        bool parseXtra;
        std::vector<std::string> values; // after "©nam=New" is set
        std::u16string mood;             // the Xtra entry read back
    } cases[] = {
        {"a child of meta reaching to its end with a size of 0",
         cat({ftyp(),
              atom(u"moov",
                   atom(u"udta", atom(u"meta", cat({be(0, 4), atom(u"ilst", textItem(u"©alb", "A")),
                                                    sized(0, u"keys", Bytes(20))})))),
              mdat()}),
         true,
         {"©alb=A", "©nam=New"},
         u""},
        {"a few bytes after the last atom, no movie",
         cat({ftyp(), mdat(), text("junk!!")}),
         true,
         {"©nam=New"},
         u""},
        {"two user data atoms: the first is the one read",
         cat({ftyp(),
              atom(u"moov", cat({atom(u"udta", meta(textItem(u"©alb", "First"))),
                                 atom(u"udta", meta(textItem(u"©alb", "Second")))})),
              mdat()}),
         true,
         {"©alb=First", "©nam=New"},
         u""},
        {"an Xtra atom not read is kept",
         movie(textItem(u"©alb", "A"), xtra),
         false,
         {"©alb=A", "©nam=New"},
         u"OK"},
        {"an Xtra atom read is written again",
         movie(textItem(u"©alb", "A"), xtra),
         true,
         {"©alb=A", "©nam=New"},
         u"OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s{Bytes(c.file)};
        TMP4Tag tag;
        // Must be set before loading, because it decides whether the Xtra atom is taken apart or
        // left as raw bytes.
        tag.ParseXtra = c.parseXtra;
        tag.LoadFromStream(s);
        // None of these layouts may count as damaged, or the save would be refused before it
        // reached the part under test.
        ASSERT_FALSE(tag.FDamaged);
        tag.SetText(u"©nam", u"New");
        ASSERT_EQ(tag.SaveToStream(s), TMP4Tag::kOk);
        // This tag keeps the default for ParseXtra whatever the case used. The mood therefore
        // shows whether the atom itself came through the save.
        TMP4Tag back;
        ASSERT_EQ(back.LoadFromStream(s), TMP4Tag::kOk);
        EXPECT_FALSE(back.FDamaged);
        EXPECT_EQ(valuesOf(back), c.values);
        EXPECT_EQ(back.GetTextXtra(u"WM/Mood"), c.mood);
    }
}

// Each file makes the save fail for a different reason, and each has to be noticed before the
// target is touched. The checks are the result code, the file byte by byte and the contents of its
// directory.
TEST(Mp4Save, RefusedSavesLeaveTheFileAsItWas) {
    const Layout front{true, false, 0, textItem(u"©alb", "Album")};
    const Layout wide{true, true, 0, textItem(u"©alb", "Album")};
    Bytes pastFourGiB = chunkyFile(front);
    {
        // The last offset near the top of 32 bits: moved by the growth it
        // would no longer fit.
        const auto at = std::search(pastFourGiB.begin(), pastFourGiB.end(), "stco", "stco" + 4);
        // From the type it is 8 bytes to the count, 4 more to the entries and 12 more to the
        // fourth one. That entry becomes 0xFFFFFFFF, so a growth of even one byte carries it out
        // of range.
        std::fill(at + 8 + 4 + 12, at + 8 + 4 + 16, uint8_t{0xFF});
    }
    // The byte changed below is the third of the track's big-endian size, which makes the track
    // claim at least 0x7F00, or 32512, bytes.
    Bytes damagedMoov = chunkyFile(front);
    {
        // The track claims more than moov holds.
        const auto at = std::search(damagedMoov.begin(), damagedMoov.end(), "trak", "trak" + 4);
        *(at - 2) = 0x7F;
    }
    // The last case has no chunk table at all: moving the media behind a fragment is refused with
    // the same code as an stco that can't be corrected.
    struct Case {
        const char* name;
        Bytes file;
        int result;
    } cases[] = {
        {"no ftyp first", cat({atom(u"mdat", chunkData()), ftyp()}), TMP4Tag::kNotMP4},
        {"a damaged atom in moov", damagedMoov, TMP4Tag::kLoadFailed},
        {"damage in front of moov", cat({ftyp(), sized(9000, u"free", Bytes(8))}),
         TMP4Tag::kLoadFailed},
        {"an stco count beyond its table", chunkyFile(front, 50), TMP4Tag::kStcoNotCorrected},
        {"a co64 count beyond its table", chunkyFile(wide, 50), TMP4Tag::kCo64NotCorrected},
        {"an offset moved past 32 bits", pastFourGiB, TMP4Tag::kStcoNotCorrected},
        {"fragments behind a growing movie",
         cat({ftyp(),
              atom(u"moov", cat({movieHeader(0, 1000, 2000), atom(u"mvex", Bytes(8)),
                                 atom(u"udta", meta({}))})),
              atom(u"moof", Bytes(16)), atom(u"mdat", chunkData())}),
         TMP4Tag::kStcoNotCorrected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("refused.m4a");
        writeBytes(path, c.file);
        TMP4Tag tag;
        // Several of these files already fail to load. The result is ignored, since it is the save
        // that has to refuse.
        tag.LoadFromFile(u(path));
        // None of the files has free space behind moov, so this title can't be stored without
        // moving what follows.
        tag.SetText(u"©nam", u"A title that makes the movie grow past its room");
        EXPECT_EQ(tag.SaveToFile(u(path)), c.result);
        EXPECT_EQ(fileBytes(path), c.file);
        // The directory was new and holds just the target, so a second entry would be a leftover
        // of an abandoned rewrite.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
            << "no temporary file left";
    }
}

TEST(Mp4Save, SparseFilesPastTwoAndFourGiBKeepTheirOffsets) {
    // Chunks far out in sparse files: 32-bit offsets beyond 2 GiB (read as
    // unsigned) and 64-bit ones beyond 4 GiB. Room in front of the media
    // keeps the save in place, so nothing of the size is copied.
    struct Case {
        const char* name;
        bool wide;
        // 0xC0000000 is 3 GiB, which would turn negative if read as a signed 32-bit number.
        // 0x140000000 is 5 GiB and needs more than 32 bits.
        uint64_t chunkAt;
    } cases[] = {{"stco past 2 GiB", false, 0xC000'0000}, {"co64 past 4 GiB", true, 0x1'4000'0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("large.m4a");
        std::vector<uint64_t> offsets;
        for (size_t i = 0; i < kChunks; ++i)
            offsets.push_back(c.chunkAt + i * kChunkBytes);
        const Layout l{true, c.wide, 0, {}};
        const Bytes moov = moovOf(l, offsets);
        // The free atom is 4096 bytes with its header. The new title takes a few dozen of them, so
        // the save has no reason to move the media.
        const Bytes head = cat({ftyp(), moov, atom(u"free", Bytes(4088))});
        const uint64_t end = c.chunkAt + kChunks * kChunkBytes;
        // A size field of 1 says that the real size follows the type as 64 bits. It counts from
        // the start of mdat, which is at head.size(), up to the end of the last chunk.
        const Bytes mdatHeader = cat({be(1, 4), type(u"mdat"), be(end - head.size(), 8)});
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const Bytes start = cat({head, mdatHeader});
        ASSERT_EQ(::pwrite(fd, start.data(), start.size(), 0), ssize_t(start.size()));
        const Bytes chunks = chunkData();
        // Writing far beyond the current end leaves a hole that reads as zeros and takes up next
        // to no disk space. It also sets the file's length to `end`. off_t has to be 64 bits wide
        // for the 5 GiB case.
        ASSERT_EQ(::pwrite(fd, chunks.data(), chunks.size(), off_t(c.chunkAt)),
                  ssize_t(chunks.size()));
        ::close(fd);

        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromFile(u(path)), TMP4Tag::kNoTag);
        EXPECT_EQ(tag.FAtommdatSize, int64_t(end - head.size()));
        tag.SetText(u"©nam", u"Large");
        ASSERT_EQ(tag.SaveToFile(u(path)), TMP4Tag::kOk);
        TMP4Tag back;
        ASSERT_EQ(back.LoadFromFile(u(path)), TMP4Tag::kOk);
        EXPECT_EQ(back.GetText(u"©nam"), u"Large");
        // An unchanged length shows that the save neither appended nor inserted anything.
        EXPECT_EQ(back.FFileSize, int64_t(end));
        // Just the bytes in front of the media are read back, as loading the whole file would take
        // gigabytes of memory. The chunk table is among them because the save stays in place.
        const Bytes newHead = [&] {
            Bytes b(start.size());
            const int rd = ::open(path.c_str(), O_RDONLY);
            EXPECT_EQ(::pread(rd, b.data(), b.size(), 0), ssize_t(b.size()));
            ::close(rd);
            return b;
        }();
        EXPECT_EQ(chunkOffsets(newHead), offsets);
    }
}

TEST(Mp4Tag, SettersOfTheSpecialItems) {
    TMP4Tag t;
    t.SetTrack(5, 12);
    t.SetDisc(1, 2);
    // As bytes this is 00 00, 00 05, 00 0C, 00 00: the number and the total are 16 bits each, with
    // two zero bytes on both sides. The disc item below has no such bytes at its end and is 6
    // long.
    EXPECT_EQ(t.FindAtom(u"trkn")->First()->GetAsBytes(), be(0x0000'0005'000C'0000, 8));
    EXPECT_EQ(t.FindAtom(u"disk")->First()->GetAsBytes(), be(0x0000'0001'0002, 6));
    // A number and total of 0 remove the item. From here on the disc is the one item left, which
    // is why the genre is expected at index 1.
    t.SetTrack(0, 0);
    EXPECT_EQ(t.FindAtom(u"trkn"), nullptr);

    // The name is matched without regard to case. The stored number is the ID3v1 genre plus one:
    // Rock is 17 there, so 18 here. A name outside that list goes into a text item.
    struct Genre {
        const char16_t* name;
        const char16_t* atom;
        std::string value;
    } genres[] = {{u"rock", u"gnre", "18"}, {u"Chiptune Jazz", u"©gen", "Chiptune Jazz"}};
    for (const Genre& g : genres) {
        t.SetGenre(g.name);
        // Still two items after the second genre, so setting the text form has removed the numeric
        // one. A file never ends up with both.
        ASSERT_EQ(t.Count(), 2);
        EXPECT_EQ(t.Atoms[1]->ID, MP4FourCC(g.atom));
        EXPECT_EQ(toUtf8(t.Atoms[1]->GetAsText()), g.value);
    }

    EXPECT_TRUE(t.SetMediaType(u"Movie"));
    EXPECT_EQ(t.GetInteger(u"stik"), 9);
    // An unknown name is turned down and leaves the earlier value in place.
    EXPECT_FALSE(t.SetMediaType(u"Podcast"));
    EXPECT_EQ(t.GetMediaType(), u"Movie");
    EXPECT_TRUE(t.SetPurchaseCountry(u"Japan"));
    EXPECT_EQ(t.GetInteger(u"sfID"), 143462);

    t.SetText(u"©nam", u"x");
    // Setting an empty text deletes the item rather than storing an empty value.
    t.SetText(u"©nam", u"");
    EXPECT_EQ(t.FindAtom(u"©nam"), nullptr);

    // A freeform value with a Windows counterpart keeps the counterpart in
    // step when it is there, so it can't win over the new value on reading.
    t.AddXtra(u"WM/Mood")->SetAsText(u"Happy");
    t.SetCommon(u"Mood", u"com.apple.iTunes", u"Sad");
    EXPECT_EQ(t.GetTextXtra(u"WM/Mood"), u"Sad");
    EXPECT_EQ(t.GetCommon(u"Mood", u"com.apple.iTunes"), u"Sad");
    t.SetCommon(u"Mood", u"com.apple.iTunes", u"");
    EXPECT_EQ(t.FindAtomCommon(u"Mood", u"com.apple.iTunes"), nullptr);
}

// Covers what the builder tidies up on writing: a text gets its closing zero, a value without data
// is dropped and not counted, and an entry with no values left is dropped whole.
TEST(Mp4Tag, XtraEntriesAsWritten) {
    std::vector<std::unique_ptr<TMP4Xtra>> entries;
    entries.push_back(std::make_unique<TMP4Xtra>());
    entries.back()->Name = u"WM/Mood";
    TMP4XtraProperty& unterminated = entries.back()->AddProperty();
    unterminated.PropType = mp4xtText;
    unterminated.Data = {'O', 0, 'K', 0};
    entries.back()->AddProperty(); // no data: left out
    entries.push_back(std::make_unique<TMP4Xtra>());
    entries.back()->Name = u"WM/Empty"; // no value with data: no entry

    const Bytes written = BuildMP4Xtra(entries);
    // The two added zero bytes raise the value's size from 10 to 12 and the entry's from 29 to 31.
    // The value count is 1, although two properties were added.
    const Bytes expected =
        atom(u"Xtra", cat({be(12 + 7 + 6 + 6, 4), be(7, 4), text("WM/Mood"), be(1, 4), be(12, 4),
                           be(8, 2), Bytes{'O', 0, 'K', 0, 0, 0}}));
    EXPECT_EQ(written, expected);
    std::vector<std::unique_ptr<TMP4Xtra>> back;
    // The parser takes the body of the atom, so the 8 bytes of size and type are skipped.
    ASSERT_TRUE(ParseMP4Xtra(std::span(written).subspan(8), back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->GetAsText(false), u"OK");
    // No entries give no bytes at all, not an empty atom.
    EXPECT_TRUE(BuildMP4Xtra({}).empty());
}

// --- the container's fields as items

std::vector<std::string>
preparedValues(const std::vector<std::pair<std::u16string, std::u16string>>& fields) {
    // Fields are added in order and a name may come twice, as the two artists do. The expected
    // lists depend on that order.
    TTags t;
    for (const auto& [name, value] : fields)
        t.Add(name)->Value = value;
    t.PrepareMP4Tag();
    std::vector<std::string> out = valuesOf(*t.MP4Tag);
    // valuesOf prints just "----" for a freeform item, so the names are added in a second pass.
    // They therefore follow all the values in the expected lists.
    for (const auto& atom : t.MP4Tag->Atoms)
        if (atom->IsFreeform()) out.push_back("name=" + toUtf8(atom->GetName()));
    return out;
}

TEST(Mp4Container, FieldsBecomeItems) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::u16string>> fields;
        std::vector<std::string> items;
    } cases[] = {
        {"texts by the table, two artists in one item",
         {{u"TITLE", u"T"},
          {u"ARTIST", u"A"},
          {u"ARTIST", u"B"},
          {u"ALBUM ARTIST", u"AA"},
          {u"YEAR", u"2020"}},
         {"©nam=T", "©ART=A", "©ART=B", "aART=AA", "©day=2020"}},
        {"numbers and truths",
         {{u"BPM", u"128"}, {u"PARTOFCOMPILATION", u"1"}, {u"GAPLESSPLAYBACK", u"0"}},
         {"tmpo=128", "cpil=1", "pgap=0"}},
        {"names without an item become freeform items",
         {{u"MusicBrainz Album Id", u"1234"}, {u"RATING", u"200"}},
         {"----=1234", "----=200", "name=MusicBrainz Album Id", "name=RATING"}},
        {"genres", {{u"GENRE", u"Jazz"}}, {"gnre=9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preparedValues(c.fields), c.items);
    }

    // The total from its own field, and the integer widths.
    TTags t;
    // Number and total arrive in separate fields for the track and as one "1/2" for the disc. Both
    // ways have to end in a single item with two numbers.
    t.Add(u"TRACKNUMBER")->Value = u"5";
    t.Add(u"TOTALTRACKS")->Value = u"12";
    t.Add(u"DISCNUMBER")->Value = u"1/2";
    t.Add(u"BPM")->Value = u"128";
    t.Add(u"PARTOFCOMPILATION")->Value = u"1";
    t.PrepareMP4Tag();
    EXPECT_EQ(t.MP4Tag->GetTrack(), 5);
    EXPECT_EQ(t.MP4Tag->GetTotalTracks(), 12);
    EXPECT_EQ(t.MP4Tag->GetDisc(), 1);
    EXPECT_EQ(t.MP4Tag->GetTotalDiscs(), 2);
    // The width is part of the format: readers expect two bytes for the tempo and one for a truth
    // value.
    EXPECT_EQ(t.MP4Tag->FindAtom(u"tmpo")->First()->GetAsBytes().size(), 2u);
    EXPECT_EQ(t.MP4Tag->FindAtom(u"cpil")->First()->GetAsBytes().size(), 1u);
}

// --- real files, read back by other tools

std::string coverPng() {
    return fixture("cover.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

std::string coverJpeg() {
    return fixture("cover.jpg", "ffmpeg -v error -f lavfi -i testsrc=s=24x16 -frames:v 1 \"$OUT\"");
}

// What mutagen reads, one "key=value|value" line per item, sorted.
std::string mutagenView(const std::string& path) {
    // MP4Cover derives from bytes in mutagen, so it is tested first; otherwise a picture would be
    // decoded as UTF-8. Pictures are shown as format and length, and pairs such as the track as
    // "3/12".
    const std::string script = R"PY(
import sys
from mutagen.mp4 import MP4, MP4Cover
lines = []
for key, values in MP4(sys.argv[1]).tags.items():
    if not isinstance(values, list):
        values = [values]
    shown = []
    for v in values:
        if isinstance(v, MP4Cover):
            shown.append('%d:%d' % (v.imageformat, len(v)))
        elif isinstance(v, bytes):
            shown.append(v.decode('utf-8'))
        elif isinstance(v, tuple):
            shown.append('%d/%d' % v)
        else:
            shown.append(str(v))
    lines.append(key + '=' + '|'.join(shown))
print('\n'.join(sorted(lines)))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path));
}

std::string audioDigest(const std::string& path) {
    // The streams are decoded and hashed, so a wrong chunk offset changes the digest or breaks the
    // decoding. "0:V?" takes video if there is some but leaves out attached pictures, which would
    // otherwise make the saved file differ from its source.
    return capture("ffmpeg -v error -i " + quote(path) + " -map 0:a -map 0:V? -f md5 -");
}

struct RealFile {
    const char* name;
    const char* command;
};

// These cover moov behind the media, where growth moves nothing, and moov in front of it, where
// the offsets have to follow. The film has two tracks and so two chunk tables to correct.
const RealFile kRealFiles[] = {
    {"ffmpeg_moov_last.m4a",
     "ffmpeg -v error -f lavfi -i sine=440:d=1.5 -c:a aac -metadata title=Old \"$OUT\""},
    {"ffmpeg_faststart.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=1.5 -c:a aac -metadata "
                             "title=Old -movflags +faststart \"$OUT\""},
    {"alac.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=0.5:r=96000 -sample_fmt s32p -c:a alac "
                 "\"$OUT\""},
    {"film.mp4", "ffmpeg -v error -f lavfi -i testsrc=s=32x24:d=1 -f lavfi -i sine=300:d=1 "
                 "-map 0:v -map 1:a -c:v mpeg4 -c:a aac -movflags +faststart \"$OUT\""},
};

class Mp4SavedFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(Mp4SavedFiles, OtherToolsReadWhatWeSaved) {
    const std::string source = fixture(GetParam().name, GetParam().command);
    TempDir dir;
    // The work is done on a copy, because the source is needed untouched for comparing the
    // digests.
    const std::string path = copyOf(source, dir, GetParam().name);
    TTags t;
    t.LoadFromFile(u(path));
    t.SetTag(u"TITLE", u"Tōkyō 東京 — Ünïcode");
    // Add doesn't replace, so artists already in the file have to be cleared before the two new
    // ones go in.
    t.Clear(u"ARTIST");
    t.Add(u"ARTIST")->Value = u"First artist";
    t.Add(u"ARTIST")->Value = u"Second artist";
    t.SetTag(u"ALBUMARTIST", u"Album artist");
    t.SetTag(u"TRACKNUMBER", u"3");
    t.SetTag(u"TOTALTRACKS", u"12");
    t.SetTag(u"DISCNUMBER", u"1/2");
    t.SetTag(u"PARTOFCOMPILATION", u"1");
    t.SetTag(u"GENRE", u"Jazz");
    t.SetTag(u"MusicBrainz Album Id", u"0f1e2d3c-aaaa-bbbb-cccc-001122334455");
    // CoverType 3 is given to the JPEG and 4 to the PNG. In the file they become the data types 13
    // and 14 that mutagen reports further down.
    for (const auto& [file, type] :
         {std::pair{coverJpeg(), uint32_t{3}}, std::pair{coverPng(), uint32_t{4}}}) {
        TCoverArt* picture = t.AddCoverArt(u"cover");
        picture->Stream.Bytes() = readFile(file);
        picture->CoverType = type;
    }
    ASSERT_EQ(t.SaveToFile(u(path), ttMP4), result::kOk);

    EXPECT_EQ(audioDigest(path), audioDigest(source)) << "the media data is where its tables say";
    const std::string jpegSize = std::to_string(readFile(coverJpeg()).size());
    const std::string pngSize = std::to_string(readFile(coverPng()).size());
    const std::string mutagen = mutagenView(path);
    // Two literals are split because a hex escape takes in every hex digit that follows: "\xAF"
    // would swallow the "c" of "code", and "\xA9" the "A" of "ART". The genre is stored as a
    // number, and mutagen shows it as the text item.
    for (const std::string& line : std::vector<std::string>{
             "\xC2\xA9nam=T\xC5\x8Dky\xC5\x8D \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x80\x94 "
             "\xC3\x9Cn\xC3\xAF"
             "code",
             "\xC2\xA9"
             "ART=First artist|Second artist",
             "aART=Album artist", "trkn=3/12", "disk=1/2", "cpil=True", "\xC2\xA9gen=Jazz",
             "----:com.apple.iTunes:MusicBrainz Album Id=0f1e2d3c-aaaa-bbbb-cccc-001122334455"})
        EXPECT_NE(mutagen.find(line + "\n"), std::string::npos) << line << "\n" << mutagen;
    EXPECT_NE(mutagen.find("covr=13:" + jpegSize + "|14:" + pngSize), std::string::npos) << mutagen;

    const std::string probed =
        capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " + quote(path));
    // ffprobe shows just the first of the two artists, so that is what is expected here. mutagen
    // above has checked both.
    for (const std::string& line : std::vector<std::string>{
             "TAG:artist=First artist", "TAG:album_artist=Album artist", "TAG:track=3/12",
             "TAG:disc=1/2", "TAG:compilation=1", "TAG:genre=Jazz"})
        EXPECT_NE(probed.find(line + "\n"), std::string::npos) << line << "\n" << probed;

    const std::string parsley = capture("AtomicParsley " + quote(path) + " -t");
    for (const std::string& line : std::vector<std::string>{
             "Atom \"aART\" contains: Album artist", "Atom \"trkn\" contains: 3 of 12",
             "Atom \"disk\" contains: 1 of 2", "Atom \"cpil\" contains: true",
             "Atom \"covr\" contains: 2 pieces of artwork"})
        EXPECT_NE(parsley.find(line), std::string::npos) << line << "\n" << parsley;

    // Read back by us: the same fields.
    TTags back;
    // Loading through the container checks the way back from items to fields: the total, stored
    // inside the track item, has to come out again as a field of its own.
    ASSERT_EQ(back.LoadFromFile(u(path)), 0);
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Tōkyō 東京 — Ünïcode");
    EXPECT_EQ(back.GetTag(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(back.CoverArtCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4SavedFiles, ::testing::ValuesIn(kRealFiles), NameFromField());

} // namespace
