// The copy-data record: what klangor-send writes and the window reads.
#include "intake/copy_data.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace klangor;
using namespace testing_support;

namespace {

TEST(CopyData, RecordsRoundTripInPiecesAndBadOnesAreRefused) {
    const std::vector<uint8_t> record =
        EncodeCopyDataRecord(kCopyDataIdentifier, {"/music/a.flac", "/music/Björk.mp3"});
    // Two bytes for each UTF-16 unit. The paths are joined by one CR LF with none at the end: 13 +
    // 2 + 16 = 31 units, or 62 bytes after the header.
    ASSERT_EQ(record.size(), kCopyDataHeaderSize +
                                 2 * std::u16string(u"/music/a.flac\r\n/music/Björk.mp3").size());
    EXPECT_EQ(record[0], 0x8B); // 1675 = 0x068B, little-endian
    EXPECT_EQ(record[1], 0x06);

    // Byte by byte, as a slow sender delivers it.
    CopyDataReader reader;
    // Stops one byte short of the end; only the last byte may turn NeedMore into Complete.
    for (size_t i = 0; i + 1 < record.size(); ++i)
        ASSERT_EQ(reader.Feed(&record[i], 1), CopyDataReader::State::NeedMore) << i;
    ASSERT_EQ(reader.Feed(&record.back(), 1), CopyDataReader::State::Complete);
    EXPECT_EQ(reader.Identifier(), kCopyDataIdentifier);
    EXPECT_EQ(reader.Text(), u"/music/a.flac\r\n/music/Björk.mp3");

    // More than one record, or a size beyond the limit, is refused.
    std::vector<uint8_t> twice = record;
    // A single byte past the announced size is enough to refuse the whole feed.
    twice.push_back(0);
    CopyDataReader extra;
    EXPECT_EQ(extra.Feed(twice.data(), twice.size()), CopyDataReader::State::Invalid);
    std::vector<uint8_t> huge(kCopyDataHeaderSize, 0);
    // The highest byte of the little-endian size, giving 0x7F000000 or 2130706432 bytes. The
    // refusal comes on the header alone, before any text arrives.
    huge[11] = 0x7F; // about 2 GB announced
    CopyDataReader big;
    EXPECT_EQ(big.Feed(huge.data(), huge.size()), CopyDataReader::State::Invalid);

    std::string why;
    EXPECT_TRUE(PathFitsRecord("/music/Björk.mp3", why));
    // Line breaks separate the paths in a record, so this name would be read as two.
    EXPECT_FALSE(PathFitsRecord("/music/a\nb.mp3", why));
    EXPECT_EQ(why, "the name holds a line break");
    // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the dot does not
    // continue.
    EXPECT_FALSE(PathFitsRecord("/music/caf\xE9.mp3", why));
    EXPECT_EQ(why, "the name holds bytes that are not UTF-8");
}

TEST(CopyData, TheSocketLivesOnlyInAFolderPrivateToTheUser) {
    TempDir dir;
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(IntakeSocketPath(), runtime + "/TFormMainKlangor");
    ::chmod(runtime.c_str(), 0755); // others may look in: not used
    const std::string fallback = IntakeSocketPath();
    // The user id in the folder name keeps users of the shared /tmp apart.
    EXPECT_EQ(fallback, "/tmp/klangor-" + std::to_string(::getuid()) + "/TFormMainKlangor");
    struct stat st {};
    const std::string folder = fallback.substr(0, fallback.rfind('/'));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // 077 covers all the rights of group and others; none may be set.
    EXPECT_EQ(st.st_mode & 077, 0u) << "made private";
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
