/*
 * Makes the inputs that tests need and measures outputs with outside tools. Fixtures are built by
 * shell commands and cached for the life of the process, while DSDIFF files are assembled in
 * memory from nested chunks. Measurements go through a pipe: the decoded samples come back as one
 * string, which is then counted or searched for tones. Paths have to pass through the quoting
 * helper before they enter a command. A failed tool mostly shows as an empty result or -1 instead
 * of an exception, so callers must compare against an expected value.
 */
#include "test_support.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "klangor-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer;
    // the finished name is copied to path_ afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // folder is then left behind.
    fs::remove_all(path_, ec);
}

// Inside single quotes the shell expands nothing, so only the quote itself needs work: it closes
// the string, adds an escaped quote and opens a new one. For example, it's becomes 'it'\''s'.
std::string quote(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A command ended by a signal, or a shell
    // that could not be started, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 65536> buffer{};
    size_t n;
    // Appending by count keeps zero bytes, which decoded audio is full of. The exit status is
    // dropped at pclose, so a failed command looks like one that printed little or nothing.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// The name alone is the cache key: a second call with the same name and another command gets the
// first file. The lock is held while the command runs, so two threads can't make the same fixture
// twice. A failure isn't cached, so the next call tries again.
std::string fixture(const std::string& name, const std::string& command) {
    static TempDir dir;
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard lock(mutex);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = dir.file(name);
    // OUT is a plain shell variable set before the command, so $OUT expands in its text. The
    // redirection binds to the last command of a list, so earlier ones joined by && still print.
    const std::string full = "OUT=" + quote(path) + "; " + command + " >/dev/null 2>&1";
    if (run(full) != 0 || !fs::exists(path)) {
        ADD_FAILURE() << "could not make fixture " << name << " with: " << command;
        return path;
    }
    made.emplace(name, path);
    return path;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::error_code ec;
    // A missing path or a folder gives an empty vector, the same as an empty file.
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void initAudioLayer() {
    static std::once_flag once;
    std::call_once(once, [] { BASS_Init(0, 44100, 0, nullptr, nullptr); });
}

std::vector<uint8_t> readAll(DWORD channel, DWORD chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        const DWORD n = BASS_ChannelGetData(channel, buffer.data(), chunk);
        // The error value has to be tested before the insert, where it would be taken as a length
        // of almost 4 GiB. A read of 0 bytes also ends the loop, so a stalled channel can't spin
        // here.
        if (n == static_cast<DWORD>(-1)) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0) break;
    }
    return out;
}

std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& format,
                                  const std::string& extraArgs) {
    const std::string out =
        capture("ffmpeg -v error -i " + quote(path) + " " + extraArgs + " -f " + format + " -");
    return std::vector<uint8_t>(out.begin(), out.end());
}

int64_t ffmpegSampleCount(const std::string& path) {
    const std::string channels =
        capture("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " +
                quote(path));
    const int ch = std::atoi(channels.c_str());
    if (ch <= 0) return -1;
    // ffprobe supplies just the channel count; the frames come from the size of a full decode. At
    // 4 bytes a sample, stereo output of 1058400 bytes is 132300 frames.
    return static_cast<int64_t>(ffmpegDecode(path, "f32le").size() /
                                (4u * static_cast<unsigned>(ch)));
}

std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text)
        out += static_cast<char16_t>(c); // tests use ASCII names
    return out;
}

const char* const kSixTonesCommand =
    "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 3 sine 300 sine 400 sine 500 sine 60 sine 600 "
    "sine 700 vol 0.5";

// Levels are compared with a strict >, so a tie goes to the lower tone and a silent channel
// reports 1. The channel count must match the file, because it is also the stride through the
// interleaved samples.
std::vector<int> dominantTones(const std::string& path, int channels) {
    static constexpr double kToneHz[] = {300, 400, 500, 60, 600, 700, 800, 900};
    constexpr double kRate = 48000;
    const std::string raw = capture("ffmpeg -v error -i " + quote(path) + " -ar 48000 -f f32le -");
    std::vector<float> x(raw.size() / 4);
    std::memcpy(x.data(), raw.data(), x.size() * 4);
    std::vector<int> result;
    const size_t frames = x.size() / static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c) {
        int best = 0;
        double bestLevel = -1;
        // Stereo files are still tested against six tones, so a channel that carries a tone from
        // beyond the second is recognised. The upper bound of 8 is the length of kToneHz.
        for (int tone = 1; tone <= std::min(std::max(channels, 6), 8); ++tone) {
            // Goertzel filter over the middle half of the file.
            const double w = 2 * 3.14159265358979 * kToneHz[tone - 1] / kRate;
            double s1 = 0, s2 = 0;
            // Leaving out the first and last quarter keeps codec delay and edge effects out of the
            // sum. For 3 s at 48 kHz it covers frames 36000 to 107999.
            for (size_t i = frames / 4; i < frames * 3 / 4; ++i) {
                const double s = x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] +
                                 2 * std::cos(w) * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            // This is the squared magnitude at the tone, without scaling; the levels compare
            // fairly because they cover the same number of frames.
            const double level = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
            if (level > bestLevel) bestLevel = level, best = tone;
        }
        result.push_back(best);
    }
    return result;
}

namespace {

// Writes the low `bytes` bytes of v, highest first: 2822400 in 4 bytes becomes 00 2B 11 00.
void putBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<uint8_t> dsdiffChunk(const std::string& id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> c;
    put(c, id);
    putBE(c, body.size(), 8);
    c.insert(c.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset but is not counted in the size field: a
    // 5-byte body is stored with size 5 and takes 6 bytes.
    if (body.size() % 2) c.push_back(0);
    return c;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

std::vector<uint8_t> dsdiffFile(const std::string& artist, const std::string& title,
                                const std::string& comment) {
    const auto counted = [](const std::string& text) {
        std::vector<uint8_t> b;
        putBE(b, text.size(), 4);
        put(b, text);
        return b;
    };
    std::vector<uint8_t> version, rate, channels = {0, 2}, compression;
    putBE(version, 0x01050000, 4);
    putBE(rate, 2822400, 4);
    put(channels, "SLFTSRGT");
    put(compression, "DSD ");
    // 14 is the length of the text that follows; the two must change together.
    compression.push_back(14);
    put(compression, "not compressed");
    std::vector<uint8_t> sound;
    put(sound, "SND ");
    sound = joined({sound, dsdiffChunk("FS  ", rate), dsdiffChunk("CHNL", channels),
                    dsdiffChunk("CMPR", compression)});
    std::vector<uint8_t> comments = {0, 1};
    putBE(comments, 2024, 2);
    comments.insert(comments.end(), {3, 5, 7, 4, 0, 0, 0, 0});
    putBE(comments, comment.size(), 4);
    put(comments, comment);
    // Sound data for 0.1 s is 2 * 2822400 / 8 / 10 = 70560 bytes. 0x69 has four bits set and four
    // clear, so the 1-bit signal averages to zero, which is silence in DSD.
    std::vector<uint8_t> body;
    put(body, "DSD ");
    body = joined({body, dsdiffChunk("FVER", version), dsdiffChunk("PROP", sound),
                   dsdiffChunk("DSD ", std::vector<uint8_t>(2 * 2822400 / 8 / 10, 0x69)),
                   dsdiffChunk("DIIN", joined({dsdiffChunk("DIAR", counted(artist)),
                                               dsdiffChunk("DITI", counted(title))})),
                   dsdiffChunk("COMT", comments)});
    std::vector<uint8_t> file;
    put(file, "FRM8");
    // The outer size counts what follows these 12 bytes, including the "DSD " form type and the
    // pad bytes of the inner chunks.
    putBE(file, body.size(), 8);
    return joined({file, body});
}

} // namespace testing_support
