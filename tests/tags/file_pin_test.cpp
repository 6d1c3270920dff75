// Saves pinned to one file: a name swapped for a link to another file gets
// nothing written through it, by any format's way of saving, and a pinned
// file that stays put is saved as usual, also twice.
#include "container/tags.hpp"
#include "streams/file_pin.hpp"
#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tag_testing;
using tags::FilePin;

namespace {

// The folder of a file held open, as the engine holds an output's.
class Folder {
public:
    // O_PATH gives a descriptor that names the folder without opening it for reading. A pin
    // receives the plain number, so a Folder has to outlive its pins; the tests declare it first
    // for that reason.
    explicit Folder(const TempDir& dir)
        : fd_(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Ties the path to the device and inode it has at this moment. stat follows links, so the pin
    // must be made before the name is swapped, or it would describe the victim.
    FilePin pin(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return FilePin(path, fd_, std::filesystem::path(path).filename().string(),
                       {st.st_dev, st.st_ino});
    }

private:
    int fd_;
};

const std::vector<uint8_t> kVictim = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// Moves `path` aside and puts a link to `victim` in its place.
void swapForLink(const std::string& path, const std::string& victim) {
    // The order matters: the rename frees the name, as a link cannot be created over an existing
    // entry. The original keeps its inode and content under the new name, so the tests can check
    // that it was not written to.
    std::filesystem::rename(path, path + ".moved");
    std::filesystem::create_symlink(victim, path);
}

std::string flacFile() {
    return fixture("pin.flac", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 0.5 sine 440");
}
std::string opusFile() {
    return fixture("pin.opus", "sox -R -n -r 48000 -c 1 -b 16 \"$OUT.wav\" synth 0.5 sine 440 "
                               "&& opusenc --quiet \"$OUT.wav\" \"$OUT\"");
}
// An MP3 whose ID3v2 tag has room, so a save writes in place.
std::string paddedMp3() {
    // mutagen leaves 8192 bytes of padding after the short title, far more than the new title
    // needs, so the audio does not have to move.
    return fixture("padded.mp3", "cp " + quote(plainMp3()) +
                                     " \"$OUT\" && /usr/bin/python3 -c \"import sys; from "
                                     "mutagen.id3 import ID3, TIT2; t = ID3(); "
                                     "t.add(TIT2(encoding=3, text='old')); "
                                     "t.save(sys.argv[1], padding=lambda i: 8192)\" \"$OUT\"");
}

// The source is a function pointer, so a fixture is made when its test runs and not while the
// table is initialised.
struct PinnedSave {
    const char* name;
    std::string (*source)();
    const char* extension;
    tags::TTagType type;
};

const PinnedSave kSaves[] = {
    {"ID3v2 rewritten in front of the audio", plainMp3, ".mp3", tags::ttID3v2},
    {"ID3v2 written in place", paddedMp3, ".mp3", tags::ttID3v2},
    {"ID3v1 appended", plainMp3, ".mp3", tags::ttID3v1},
    {"FLAC blocks", flacFile, ".flac", tags::ttFlac},
    {"Opus comments", opusFile, ".opus", tags::ttOpusVorbis},
    {"the automatic choice", flacFile, ".flac", tags::ttAutomatic},
};

class PinnedSaves : public ::testing::TestWithParam<PinnedSave> {};

TEST_P(PinnedSaves, NothingGoesThroughALinkSwappedIn) {
    const PinnedSave& c = GetParam();
    TempDir dir;
    Folder folder(dir);
    const std::string out = copyOf(c.source(), dir, std::string("out") + c.extension);
    const std::string victim = dir.file("victim");
    writeFile(victim, kVictim);
    // Pinned first and swapped afterwards, so the save meets a name that no longer leads to the
    // pinned inode.
    FilePin pin = folder.pin(out);
    swapForLink(out, victim);

    tags::TTags t;
    t.SetTag(u"TITLE", u"Title");
    int result = 0;
    {
        // The pin applies only while this object lives. The checks below, which read through the
        // link and the moved file, run without it.
        const tags::ScopedFilePin pinned(pin);
        result = t.SaveToFile(u(out), c.type);
    }
    EXPECT_NE(result, tags::result::kOk);
    EXPECT_TRUE(pin.replaced());
    EXPECT_EQ(readFile(victim), kVictim);
    EXPECT_TRUE(std::filesystem::is_symlink(out)) << "the link itself is left as it was";
    EXPECT_EQ(readFile(out + ".moved"), readFile(c.source())) << "nor is the moved file touched";
}

TEST_P(PinnedSaves, AFileThatStaysIsSavedTwice) {
    const PinnedSave& c = GetParam();
    TempDir dir;
    Folder folder(dir);
    const std::string out = copyOf(c.source(), dir, std::string("out") + c.extension);
    FilePin pin = folder.pin(out);
    tags::TTags t;
    t.SetTag(u"TITLE", u"Title");
    {
        const tags::ScopedFilePin pinned(pin);
        EXPECT_EQ(t.SaveToFile(u(out), c.type), tags::result::kOk);
        // A rewrite makes a new file, which the pin follows.
        t.SetTag(u"TITLE", u"Second");
        // Succeeds only if the first save brought the pin up to date; compared with the old inode,
        // the file's own rewrite would look like a swap.
        EXPECT_EQ(t.SaveToFile(u(out), c.type), tags::result::kOk);
    }
    EXPECT_FALSE(pin.replaced());
    tags::TTags back;
    back.LoadFromFile(u(out));
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Second");
    // The folder holds the output alone, after either way of saving.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no temporary file stays behind";
}

INSTANTIATE_TEST_SUITE_P(Table, PinnedSaves, ::testing::ValuesIn(kSaves), NameFromField());

TEST(FilePin, ANameSwappedWhileTheCopyIsWrittenIsLeftToWhatTookIt) {
    TempDir dir;
    Folder folder(dir);
    const std::string out = copyOf(plainMp3(), dir, "out.mp3");
    const std::string victim = dir.file("victim");
    writeFile(victim, kVictim);
    FilePin pin = folder.pin(out);
    // The swap happens inside the callback, when the rewrite is already under way. A check made
    // only before the copy is filled would miss it, so the name has to be looked at again before
    // it is replaced.
    const tags::RewriteResult r = pin.rewrite([&](tags::TStream& copy) {
        swapForLink(out, victim);
        // The copy itself is filled successfully, so ReplaceFailed below is due to the swap alone.
        return copy.WriteBytes({1, 2, 3});
    });
    EXPECT_EQ(r, tags::RewriteResult::ReplaceFailed);
    EXPECT_TRUE(pin.replaced());
    EXPECT_EQ(readFile(victim), kVictim);
    EXPECT_TRUE(std::filesystem::is_symlink(out));
    EXPECT_EQ(readFile(out + ".moved"), readFile(plainMp3()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              3)
        << "the link, the moved file and the victim; the copy is gone";
}

TEST(FilePin, OnlyThePinnedPathOnThePinningThreadIsPinned) {
    TempDir dir;
    Folder folder(dir);
    const std::string out = copyOf(plainMp3(), dir, "out.mp3");
    const std::string other = copyOf(plainMp3(), dir, "other.mp3");
    FilePin pin = folder.pin(out);
    const tags::ScopedFilePin pinned(pin);
    // The same object is expected, not an equal copy, so that what a save records in the pin
    // reaches its owner.
    EXPECT_EQ(tags::PinFor(out), &pin);
    EXPECT_EQ(tags::PinFor(other), nullptr);
    // The scope is still active here, so a null result shows that the lookup is kept per thread.
    // The join comes before the captured path goes out of scope.
    std::thread([&] { EXPECT_EQ(tags::PinFor(out), nullptr); }).join();
}

} // namespace
