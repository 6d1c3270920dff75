// Helpers shared by the tests: temporary folders, fixtures made with the
// reference tools, and whole-channel reads.
#pragma once

#include "bass.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A folder that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Runs a shell command (fixture tools only); returns its exit status.
int run(const std::string& command);
// Runs a command and returns what it printed on standard output.
std::string capture(const std::string& command);
std::string quote(const std::string& path);

// Makes a fixture once per test program: `command` gets the output path as $OUT.
// Returns the path of the cached file.
std::string fixture(const std::string& name, const std::string& command);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);

// Initialises the layer once for the process (device 0, no sound).
void initAudioLayer();

// Reads a channel to its end in `chunk`-byte reads.
std::vector<uint8_t> readAll(DWORD channel, DWORD chunk = 65536);

// Decodes a file with ffmpeg to interleaved samples: "s16le", "s32le", "f32le".
std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& format,
                                  const std::string& extraArgs = "");

// The frames ffprobe counts when it decodes the whole file.
int64_t ffmpegSampleCount(const std::string& path);

std::u16string utf16(const std::string& text);

// A DSDIFF file of 0.1 s of stereo DSD64 silence whose DIIN chunk holds the
// artist and title and whose COMT chunk holds one comment stamped
// 2024-03-05 07:04; texts are stored as given.
std::vector<uint8_t> dsdiffFile(const std::string& artist, const std::string& title,
                                const std::string& comment);

// A six-channel source, 48 kHz, with its own tone in each channel (the LFE
// channel, the fourth, a low one, since encoders band-limit it); $OUT as in
// `fixture`.
extern const char* const kSixTonesCommand;
// The strongest tone in each channel of a decoded file (1 = the first
// channel's tone), so {1, 2, 3, 4, 5, 6} is every tone in its own channel.
// The tones are 300, 400, 500, 60, 600, 700, 800 and 900 Hz, as many as
// there are channels, six at least.
std::vector<int> dominantTones(const std::string& path, int channels);

// Names parameterised tests after their case's `name` field, with every
// character a test name can't hold replaced by '_'.
struct NameFromField {
    template <typename Info> std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
                ch = '_';
        return n;
    }
};

} // namespace testing_support
