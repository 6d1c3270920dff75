// BASS_ChannelGetTags: the tag blocks of a channel's file.
#include "bass.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace testing_support;

namespace {

// One second of a 440 Hz tone, 16-bit stereo at 44100 Hz. -R keeps sox's random numbers the same
// from run to run, so the samples are repeatable. The output path stands in shell quotes inside
// the command.
const std::string kWav = "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440";

// The "name=value" entries of a block of zero-terminated strings.
std::vector<std::string> entries(const char* block) {
    // The block ends at an empty string: p steps over each terminator, so "A=1\0B=2\0\0" gives two
    // entries and stops at the last zero. A null block gives an empty list, which lets callers
    // pass on a tag lookup's result unchecked.
    std::vector<std::string> out;
    if (!block) return out;
    for (const char* p = block; *p; p += std::strlen(p) + 1)
        out.emplace_back(p);
    return out;
}

// The whole entry is compared without regard to case, value included, so "TITLE=Hello" also
// matches "title=hello". The tests rely on this because encoders differ in how they spell the
// names.
bool hasEntry(const char* block, const std::string& wanted) {
    for (const auto& e : entries(block))
        if (strcasecmp(e.c_str(), wanted.c_str()) == 0) return true;
    return false;
}

class ChannelTags : public ::testing::Test {
protected:
    void SetUp() override { initAudioLayer(); }
    // A failed open is reported with EXPECT because an ASSERT cannot be used in a function that
    // returns a value. The test then goes on with handle 0. The caller frees the channel.
    DWORD open(const std::string& path) {
        const DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        EXPECT_NE(ch, 0u) << path;
        return ch;
    }
    const std::string wav = fixture("plain.wav", kWav);
};

TEST_F(ChannelTags, Mp3GivesItsRawId3v2AndId3v1Blocks) {
    const std::string mp3 =
        fixture("tagged.mp3", "ffmpeg -v error -i " + quote(wav) +
                                  " -metadata title=Hello -metadata artist=Someone "
                                  "-id3v2_version 3 -write_id3v1 1 \"$OUT\"");
    const DWORD ch = open(mp3);
    const char* v2 = BASS_ChannelGetTags(ch, BASS_TAG_ID3V2);
    ASSERT_NE(v2, nullptr);
    const auto file = readFile(mp3);
    // An ID3v2 size is stored in four bytes of seven bits each and leaves out the tag's own
    // 10-byte header. Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so 267 bytes are compared.
    const uint32_t size = 10 + ((file[6] & 0x7F) << 21 | (file[7] & 0x7F) << 14 |
                                (file[8] & 0x7F) << 7 | (file[9] & 0x7F));
    EXPECT_EQ(std::memcmp(v2, file.data(), size), 0) << "the tag's bytes as they are in the file";
    const char* v1 = BASS_ChannelGetTags(ch, BASS_TAG_ID3);
    ASSERT_NE(v1, nullptr);
    // An ID3v1 tag is the last 128 bytes of the file: the marker "TAG", then the title from offset
    // 3.
    EXPECT_EQ(std::memcmp(v1, file.data() + file.size() - 128, 128), 0);
    EXPECT_EQ(std::string(v1 + 3, 5), "Hello");
    EXPECT_EQ(BASS_ChannelGetTags(ch, BASS_TAG_OGG), nullptr);
    // The error code belongs to the latest BASS call, so it has to be read straight after the
    // lookup that failed.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    BASS_StreamFree(ch);
}

TEST_F(ChannelTags, CommentsOfFlacOggAndOpusAreNameValueLists) {
    struct Row {
        const char* name;
        // Each encoder gets the same three comments in its own option syntax. MOOD has a second
        // equals sign in its value, which shows that a name ends at the first one and the rest
        // comes through whole.
        std::string command;
    } rows[] = {
        {"tagged.flac",
         "flac -s -f -T TITLE=Hello -T ARTIST=Someone -T \"MOOD=a=b\" -o \"$OUT\" " + quote(wav)},
        {"tagged.ogg", "oggenc -Q -t Hello -a Someone -c \"MOOD=a=b\" -o \"$OUT\" " + quote(wav)},
        {"tagged.opus", "opusenc --quiet --title Hello --artist Someone --comment \"MOOD=a=b\" " +
                            quote(wav) + " \"$OUT\""},
        {"tagged.oga", "ffmpeg -v error -i " + quote(wav) +
                           " -c:a flac -metadata TITLE=Hello -metadata ARTIST=Someone -metadata "
                           "MOOD=a=b -f ogg \"$OUT\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const DWORD ch = open(fixture(r.name, r.command));
        const char* block = BASS_ChannelGetTags(ch, BASS_TAG_OGG);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(hasEntry(block, "TITLE=Hello"));
        EXPECT_TRUE(hasEntry(block, "ARTIST=Someone"));
        EXPECT_TRUE(hasEntry(block, "MOOD=a=b"));
        EXPECT_EQ(BASS_ChannelGetTags(ch, BASS_TAG_ID3V2), nullptr);
        BASS_StreamFree(ch);
    }
}

TEST_F(ChannelTags, ApeAndMp4ItemsAreNameValueLists) {
    // The expected names differ in case between the two halves, but hasEntry ignores that. What is
    // checked is that each container's items arrive under its own tag type.
    const DWORD wv = open(fixture(
        "tagged.wv", "ffmpeg -v error -i " + quote(wav) +
                         " -c:a wavpack -metadata title=Hello -metadata artist=Someone \"$OUT\""));
    const char* ape = BASS_ChannelGetTags(wv, BASS_TAG_APE);
    ASSERT_NE(ape, nullptr);
    EXPECT_TRUE(hasEntry(ape, "Title=Hello"));
    EXPECT_TRUE(hasEntry(ape, "Artist=Someone"));
    BASS_StreamFree(wv);

    const DWORD m4a = open(fixture(
        "tagged.m4a", "ffmpeg -v error -i " + quote(wav) +
                          " -c:a aac -metadata title=Hello -metadata artist=Someone \"$OUT\""));
    const char* mp4 = BASS_ChannelGetTags(m4a, BASS_TAG_MP4);
    ASSERT_NE(mp4, nullptr);
    EXPECT_TRUE(hasEntry(mp4, "title=Hello"));
    EXPECT_TRUE(hasEntry(mp4, "artist=Someone"));
    BASS_StreamFree(m4a);
}

// `wav` with a chunk appended after its last one.
std::vector<uint8_t> withChunk(std::vector<uint8_t> wav, const std::string& id,
                               const std::vector<uint8_t>& body) {
    // The size field holds the body's length without the padding byte. The 2054-byte cart body is
    // 0x0806, written low byte first as 06 08 00 00. A body of odd length gets one zero after it,
    // because RIFF chunks start on even offsets.
    wav.insert(wav.end(), id.begin(), id.end());
    for (int i = 0; i < 4; ++i)
        wav.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    wav.insert(wav.end(), body.begin(), body.end());
    if (body.size() % 2) wav.push_back(0);
    // The RIFF size at offset 4 counts everything after the first 8 bytes. It is written last so
    // that it covers the new chunk and its padding; otherwise a reader that trusts it would stop
    // before the chunk.
    const auto riff = static_cast<uint32_t>(wav.size() - 8);
    for (int i = 0; i < 4; ++i)
        wav[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    return wav;
}

TEST_F(ChannelTags, WaveAndRf64TextChunksAreHandedOver) {
    const std::string bwf =
        " -metadata title=Hello -metadata artist=Someone -write_bext 1 -metadata "
        "description=Take -metadata originator=Recorder -metadata coding_history=A=PCM ";
    for (const std::string& form : {std::string("-rf64 never"), std::string("-rf64 always")}) {
        SCOPED_TRACE(form);
        TempDir dir;
        // substr(6) drops "-rf64 ", so the two forms get the fixture names bwfnever.wav and
        // bwfalways.wav and do not share one.
        auto made =
            readFile(fixture("bwf" + form.substr(6) + ".wav",
                             "ffmpeg -v error -i " + quote(wav) + bwf + form + " \"$OUT\""));
        // The fixed part of a cart chunk is 2048 bytes and free text follows it. The six extra
        // bytes hold "notes" and a terminating zero left over from the fill. The title starts at
        // offset 4, after the version "0101".
        std::vector<uint8_t> cart(2048 + 6, 0);
        std::memcpy(cart.data(), "0101Cart title", 14);
        std::memcpy(cart.data() + 2048, "notes", 5);
        // Only the plain RIFF form gets the chunk: withChunk rewrites the 32-bit size at offset 4,
        // whereas RF64 keeps its real size in a ds64 chunk. The RF64 pass therefore expects no
        // cart block below.
        if (form.ends_with("never")) made = withChunk(made, "cart", cart);
        writeFile(dir.file("t.wav"), made);
        const DWORD ch = open(dir.file("t.wav"));
        const char* info = BASS_ChannelGetTags(ch, BASS_TAG_RIFF_INFO);
        EXPECT_TRUE(hasEntry(info, "INAM=Hello"));
        EXPECT_TRUE(hasEntry(info, "IART=Someone"));
        const char* bext = BASS_ChannelGetTags(ch, BASS_TAG_RIFF_BEXT);
        ASSERT_NE(bext, nullptr);
        EXPECT_STREQ(bext, "Take");
        // In a bext chunk the description takes the first 256 bytes and the originator follows.
        // The fixed part is 602 bytes long, so the coding history begins there.
        EXPECT_STREQ(bext + 256, "Recorder");
        EXPECT_STREQ(bext + 602, "A=PCM") << "the coding history after the fixed part";
        const char* cartBlock = BASS_ChannelGetTags(ch, BASS_TAG_RIFF_CART);
        if (form.ends_with("never")) {
            ASSERT_NE(cartBlock, nullptr);
            EXPECT_STREQ(cartBlock + 4, "Cart title");
            EXPECT_STREQ(cartBlock + 2048, "notes");
        } else {
            EXPECT_EQ(cartBlock, nullptr);
        }
        BASS_StreamFree(ch);
    }
}

TEST_F(ChannelTags, DsdiffArtistTitleAndCommentsAreHandedOver) {
    TempDir dir;
    // \xE9 is a single byte that is not valid UTF-8 on its own. Finding it again below shows that
    // the text is handed over byte for byte, not converted.
    writeFile(dir.file("t.dff"), dsdiffFile("Artist \xE9", "A Title", "Take one"));
    const DWORD ch = open(dir.file("t.dff"));
    EXPECT_STREQ(BASS_ChannelGetTags(ch, BASS_TAG_DSD_ARTIST), "Artist \xE9");
    EXPECT_STREQ(BASS_ChannelGetTags(ch, BASS_TAG_DSD_TITLE), "A Title");
    const char* block = BASS_ChannelGetTags(ch, BASS_TAG_DSD_COMMENT);
    ASSERT_NE(block, nullptr);
    // The record is packed: its fields are copied out, not read in place.
    TAG_DSD_COMMENT comment;
    // Only the fields before commentText are copied, so the text has to be read from the block
    // itself and not from this local record.
    std::memcpy(&comment, block, offsetof(TAG_DSD_COMMENT, commentText));
    EXPECT_EQ(uint16_t{comment.timeStampYear}, 2024);
    EXPECT_EQ(comment.timeStampMonth, 3);
    EXPECT_EQ(comment.timeStampMinutes, 4);
    // The count is the length of the comment text: "Take one" has 8 characters.
    EXPECT_EQ(uint32_t{comment.count}, 8u); // a packed field: by value
    EXPECT_STREQ(block + offsetof(TAG_DSD_COMMENT, commentText), "Take one");
    // Comments are asked for by index from BASS_TAG_DSD_COMMENT. The file was made with one, so
    // index 1 gives null.
    EXPECT_EQ(BASS_ChannelGetTags(ch, BASS_TAG_DSD_COMMENT + 1), nullptr);
    BASS_StreamFree(ch);
}

TEST_F(ChannelTags, AFileWithoutTagsAndDamagedTagsGiveNone) {
    const DWORD ch = open(wav);
    for (DWORD type :
         std::vector<DWORD>{BASS_TAG_ID3, BASS_TAG_ID3V2, BASS_TAG_OGG, BASS_TAG_APE, BASS_TAG_MP4,
                            3, BASS_TAG_RIFF_INFO, BASS_TAG_RIFF_BEXT, BASS_TAG_DSD_ARTIST})
        EXPECT_EQ(BASS_ChannelGetTags(ch, type), nullptr) << type;
    BASS_StreamFree(ch);

    // A comment block whose entry count claims more than the block holds.
    TempDir dir;
    auto flac = readFile(fixture(
        "tagged.flac",
        "flac -s -f -T TITLE=Hello -T ARTIST=Someone -T \"MOOD=a=b\" -o \"$OUT\" " + quote(wav)));
    // The walk starts after the "fLaC" marker. A block header is a type byte, whose top bit marks
    // the last block, and a 24-bit big-endian length. A block of 34 bytes moves pos on by 38.
    for (size_t pos = 4; pos + 4 < flac.size();) {
        const unsigned type = flac[pos] & 0x7F;
        const uint32_t length = (flac[pos + 1] << 16) | (flac[pos + 2] << 8) | flac[pos + 3];
        if (type == 4) {
            // Inside the comment block, numbers are little-endian, unlike the block header. The
            // vendor length comes first, then the vendor text, then the entry count: with a
            // 32-byte vendor the count is at pos + 40.
            const uint32_t vendor = flac[pos + 4] | (flac[pos + 5] << 8) | (flac[pos + 6] << 16) |
                                    (flac[pos + 7] << 24);
            const size_t count = pos + 8 + vendor;
            // The four bytes become FF FF FF 7F, a count of 0x7FFFFFFF. No byte is added or
            // removed, so the block lengths still hold and the audio after them stays where it
            // was.
            flac[count] = flac[count + 1] = flac[count + 2] = 0xFF;
            flac[count + 3] = 0x7F;
            break;
        }
        pos += 4 + length;
    }
    writeFile(dir.file("bad-count.flac"), flac);
    // open() still expects a channel here: a broken comment list costs the file its tags, not its
    // playback.
    const DWORD bad = open(dir.file("bad-count.flac"));
    EXPECT_EQ(BASS_ChannelGetTags(bad, BASS_TAG_OGG), nullptr);
    BASS_StreamFree(bad);
}

} // namespace

namespace {

// An APEv2 tag with the given items, appended to `audio`.
std::vector<uint8_t> withApeTag(std::vector<uint8_t> audio,
                                const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<uint8_t> body;
    auto u32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    for (const auto& [key, value] : items) {
        // An item is the value's size, its flags, the key, a zero byte and the value. The size
        // leaves out the key, and flags of 0 mark the value as text. {"Title", "Hello"} takes 4 +
        // 4 + 5 + 1 + 5 = 19 bytes.
        u32(body, static_cast<uint32_t>(value.size()));
        u32(body, 0);
        body.insert(body.end(), key.begin(), key.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
    }
    std::vector<uint8_t> footer = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    u32(footer, 2000);
    // The tag size counts the items and this 32-byte footer, so a body of 19 bytes gives 51. The
    // zero flags below say that no header precedes the items.
    u32(footer, static_cast<uint32_t>(body.size() + 32));
    u32(footer, static_cast<uint32_t>(items.size()));
    u32(footer, 0);
    // Marker and four numbers make 24 bytes; the resize adds the 8 reserved zeros.
    footer.resize(32, 0);
    audio.insert(audio.end(), body.begin(), body.end());
    audio.insert(audio.end(), footer.begin(), footer.end());
    return audio;
}

TEST_F(ChannelTags, ApeItemsThatWouldExplodeTheListAreCutOff) {
    TempDir dir;
    const auto audio = readFile(wav);
    // Many zero-separated values under one key, and a key far longer than the
    // format allows: the list stays bounded and reading it stays fast.
    writeFile(dir.file("bomb.wav"),
              withApeTag(audio, {{"Title", "Hello"},
                                 {"Artist", std::string(1 << 20, '\0')},
                                 {std::string(16384, 'A'), std::string(16384, '\0')}}));
    const DWORD ch = open(dir.file("bomb.wav"));
    const char* ape = BASS_ChannelGetTags(ch, BASS_TAG_APE);
    ASSERT_NE(ape, nullptr);
    const auto list = entries(ape);
    EXPECT_EQ(list.front(), "Title=Hello");
    // Split at its zeros, the Artist value alone would give 1,048,577 entries. The long key
    // repeated for each of its 16,385 empty values would take about 268 MB. The bounds on entry
    // count and entry length catch one case each.
    EXPECT_LE(list.size(), 100001u);
    for (const auto& e : list)
        EXPECT_LT(e.size(), 300u);
    BASS_StreamFree(ch);
}

} // namespace
