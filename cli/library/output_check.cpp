#include "library/output_check.hpp"

#include "bass.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

namespace {

// What the layer answers for a byte count or a read it can't give.
constexpr QWORD kNoBytes = static_cast<QWORD>(-1);
constexpr DWORD kNoData = static_cast<DWORD>(-1);
// Sources are opened as the engine opens them: pre-scanned, so their length
// is exact, in float samples.
constexpr DWORD kSourceFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
// The engine renders tracker modules at 44100 Hz unless a rate is asked for,
// and then at that rate.
constexpr DWORD kModuleRate = 44100;

// A decoding channel, freed when it goes.
class Channel {
public:
    explicit Channel(DWORD handle = 0) : handle_(handle) {}
    ~Channel() {
        if (handle_ && !BASS_StreamFree(handle_)) BASS_MusicFree(handle_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    DWORD get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

private:
    DWORD handle_;
};

DWORD frameBytes(DWORD channel) {
    BASS_CHANNELINFO info{};
    if (!BASS_ChannelGetInfo(channel, &info) || info.chans == 0) return 0;
    return info.chans * ((info.flags & BASS_SAMPLE_FLOAT) ? 4 : 2);
}

// The channel's stated length in whole frames, if it states one.
std::optional<uint64_t> statedFrames(DWORD channel) {
    const QWORD bytes = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    const DWORD frame = frameBytes(channel);
    if (bytes == kNoBytes || frame == 0) return std::nullopt;
    return bytes / frame;
}

// Every frame the channel delivers up to its end; nothing when the reads end
// any other way than at the end of the stream.
std::optional<uint64_t> decodeFrames(DWORD channel) {
    const DWORD frame = frameBytes(channel);
    if (frame == 0) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    uint64_t bytes = 0;
    for (;;) {
        const DWORD n = BASS_ChannelGetData(channel, buffer.data(), buffer.size());
        if (n == kNoData) {
            if (BASS_ErrorGetCode() != BASS_ERROR_ENDED) return std::nullopt;
            break;
        }
        bytes += n;
    }
    return bytes / frame;
}

// The frames the engine writes for the whole source at the rate of the
// `output` channel: the source's length as it is, or, through a mixer at
// another rate, its length in seconds made whole frames again (rounded down),
// as the engine's encode pass counts it.
std::optional<uint64_t> framesAtRate(DWORD source, DWORD output) {
    BASS_CHANNELINFO in{}, out{};
    if (!BASS_ChannelGetInfo(source, &in) || !BASS_ChannelGetInfo(output, &out)) return {};
    const std::optional<uint64_t> frames = statedFrames(source);
    if (!frames || in.freq == out.freq) return frames;
    const double seconds =
        BASS_ChannelBytes2Seconds(source, BASS_ChannelGetLength(source, BASS_POS_BYTE));
    const QWORD bytes = BASS_ChannelSeconds2Bytes(output, seconds);
    const DWORD frame = frameBytes(output);
    if (seconds < 0 || bytes == kNoBytes || frame == 0) return {};
    return bytes / frame;
}

// The frames the engine writes for `part` of the source at the rate of the
// `output` channel. The engine is given the stretch in seconds, half a frame
// past its count (a last track: the rest of the file, exactly), and makes
// them whole frames at the output's rate, rounded down.
std::optional<uint64_t> partFrames(const std::string& source, const SampleRange& part,
                                   DWORD output) {
    const Channel stream(BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, kSourceFlags));
    const std::optional<uint64_t> total = stream ? statedFrames(stream.get()) : std::nullopt;
    BASS_CHANNELINFO in{};
    if (!total || part.start >= *total || !BASS_ChannelGetInfo(stream.get(), &in) || in.freq == 0)
        return std::nullopt;
    const uint64_t frames = part.length > 0 ? part.length : *total - part.start;
    const double seconds = (static_cast<double>(frames) + (part.length > 0 ? 0.5 : 0.0)) / in.freq;
    const QWORD bytes = BASS_ChannelSeconds2Bytes(output, seconds);
    const DWORD frame = frameBytes(output);
    if (bytes == kNoBytes || frame == 0) return std::nullopt;
    return bytes / frame;
}

// The frame counts the engine may have written for the whole source at the
// output's rate: one for a stream; two for a tracker module, rendered either
// at 44100 Hz and resampled, or at the rate asked for.
std::vector<uint64_t> expectedFrames(const std::string& source, DWORD output) {
    std::vector<uint64_t> counts;
    const Channel stream(BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, kSourceFlags));
    if (stream) {
        if (const auto n = framesAtRate(stream.get(), output)) counts.push_back(*n);
        return counts;
    }
    BASS_CHANNELINFO out{};
    BASS_ChannelGetInfo(output, &out);
    for (const DWORD rate : {kModuleRate, out.freq}) {
        const Channel module(
            BASS_MusicLoad(FALSE, source.c_str(), 0, 0,
                           BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN | BASS_SAMPLE_FLOAT, rate));
        if (module)
            if (const auto n = framesAtRate(module.get(), output)) counts.push_back(*n);
    }
    return counts;
}

// What libFLAC finds in a whole FLAC file.
enum class FlacResult {
    Clean,
    EndsShort, // fewer samples than STREAMINFO states: the file was cut
    Damaged,   // all of them, but with damaged frames or another MD5
};

// libFLAC's decoder over a whole file with MD5 checking on. It reports a
// damaged frame (a failed CRC, lost sync) and still delivers the frame's
// length, so a damaged file decodes to its full count, where the audio
// layer skips the frame.
FlacResult checkFlac(const std::string& path) {
    struct Deleter {
        void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
    };
    struct Tally {
        uint64_t samples = 0;
        bool errors = false;
    } tally;
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                          const FLAC__int32* const[], void* user) {
        static_cast<Tally*>(user)->samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
        static_cast<Tally*>(user)->errors = true;
    };
    const std::unique_ptr<FLAC__StreamDecoder, Deleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) return FlacResult::Damaged;
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    if (FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), write, nullptr, error,
                                       &tally) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return FlacResult::Damaged;
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    const uint64_t stated = FLAC__stream_decoder_get_total_samples(decoder.get());
    // Finishing compares the MD5 of everything decoded with the stored one.
    const bool md5Matches = FLAC__stream_decoder_finish(decoder.get());
    if (stated != 0 && tally.samples < stated) return FlacResult::EndsShort;
    return decoded && !tally.errors && md5Matches ? FlacResult::Clean : FlacResult::Damaged;
}

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A track number's leading number ("3" of "3/12" or "03"), else the text.
std::string leadingNumber(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    const size_t digits = i;
    while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])))
        ++i;
    if (i == digits) return value;
    const size_t first = value.find_first_not_of('0', digits);
    return first < i ? value.substr(first, i - first) : "0";
}

OutputCheck failed(std::string problem) {
    return OutputCheck{false, std::move(problem)};
}

std::string samples(uint64_t frames) {
    return std::to_string(frames) + " samples";
}

// How a format states its length, by the output's extension.
enum class Container { Plain, Mp3, Ogg, Mp4 };

Container containerOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "mp3") return Container::Mp3;
    if (ext == "ogg" || ext == "oga" || ext == "opus") return Container::Ogg;
    if (ext == "m4a" || ext == "mp4" || ext == "m4b") return Container::Mp4;
    return Container::Plain;
}

// `size` bytes of the file from `offset`; fewer at its end.
std::vector<uint8_t> readBytes(std::ifstream& file, uint64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An MP3 file's length from its Xing/Info frame: its frame count times the
// samples per frame, less the encoder delay and padding its LAME tag records
// (which the decoder trims). Nothing for a file without the frame count.
std::optional<uint64_t> mp3StatedFrames(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint64_t offset = 0;
    std::vector<uint8_t> head = readBytes(file, 0, 10);
    if (head.size() == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        // An ID3v2 tag first: ten bytes of header, a syncsafe size, maybe a footer.
        offset = 10 + (uint64_t{head[6]} << 21 | uint64_t{head[7]} << 14 | uint64_t{head[8]} << 7 |
                       head[9]);
        if (head[5] & 0x10) offset += 10;
    }
    const std::vector<uint8_t> frame = readBytes(file, offset, 512);
    if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
    const bool mpeg1 = (frame[1] & 0x18) == 0x18;
    const uint64_t samplesPerFrame = mpeg1 ? 1152 : 576;
    size_t tag = std::string::npos;
    for (size_t i = 4; i + 8 <= std::min<size_t>(frame.size(), 64); ++i)
        if (std::equal(frame.begin() + i, frame.begin() + i + 4, "Xing") ||
            std::equal(frame.begin() + i, frame.begin() + i + 4, "Info")) {
            tag = i;
            break;
        }
    if (tag == std::string::npos) return std::nullopt;
    const uint32_t flags = bigEndian32(&frame[tag + 4]);
    if (!(flags & 1) || tag + 12 > frame.size()) return std::nullopt;
    const uint64_t frames = bigEndian32(&frame[tag + 8]);
    // The fields that follow are there when their flag is set: byte count,
    // seek table, quality; then the LAME tag with delay and padding, 12 bits
    // each, 21 bytes into it.
    size_t lame =
        tag + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    uint64_t trimmed = 0;
    if (lame + 24 <= frame.size() &&
        std::equal(frame.begin() + lame, frame.begin() + lame + 4, "LAME")) {
        const uint8_t* d = &frame[lame + 21];
        trimmed = (uint64_t{d[0]} << 4 | d[1] >> 4) + ((uint64_t{d[1]} & 0x0F) << 8 | d[2]);
    }
    const uint64_t total = frames * samplesPerFrame;
    return total >= trimmed ? std::optional<uint64_t>(total - trimmed) : std::nullopt;
}

// A length a container states, in frames at its rate.
struct Stated {
    uint64_t frames = 0;
    // Frames a decoder may deliver past that length that are the encoder's
    // padding left untrimmed, not a fault of the file.
    uint64_t untrimmed = 0;
};

// The most one Vorbis packet decodes to: a quarter of each of two blocks of
// at most 8192 samples.
constexpr uint64_t kVorbisPacketFrames = 4096;

// An Ogg file's length: its last whole page's granule position, less an
// Opus stream's pre-skip. Pages are walked by their sizes.
std::optional<Stated> oggStated(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
    uint64_t offset = 0, preSkip = 0;
    bool vorbis = false;
    int audioPages = 0;
    std::optional<uint64_t> granule;
    for (;;) {
        const std::vector<uint8_t> header = readBytes(file, offset, 27);
        if (header.size() < 27 || !std::equal(header.begin(), header.begin() + 4, "OggS")) break;
        const std::vector<uint8_t> lacing = readBytes(file, offset + 27, header[26]);
        if (lacing.size() < header[26]) break;
        uint64_t body = 0;
        for (const uint8_t l : lacing)
            body += l;
        if (offset + 27 + lacing.size() + body > size) break; // cut short
        if (offset == 0) {
            const std::vector<uint8_t> id = readBytes(file, offset + 27 + lacing.size(), 12);
            if (id.size() == 12 && std::equal(id.begin(), id.begin() + 8, "OpusHead"))
                preSkip = id[10] | uint64_t{id[11]} << 8;
            vorbis = id.size() >= 7 && std::equal(id.begin(), id.begin() + 7, "\x01vorbis");
        }
        uint64_t position = 0;
        for (int i = 7; i >= 0; --i)
            position = position << 8 | header[6 + i];
        if (position != ~uint64_t{0}) { // -1: no packet ends on this page
            granule = position;
            if (position > 0) ++audioPages;
        }
        offset += 27 + lacing.size() + body;
    }
    if (!granule || *granule < preSkip) return std::nullopt;
    Stated stated{*granule - preSkip};
    // FFmpeg trims a Vorbis stream's end by the gap between its last two
    // granule positions; when all the audio is on one page there is no such
    // gap and the last packet comes out whole. The end granule decides the
    // length, as the format has it, so up to a packet past it is padding.
    if (vorbis && audioPages == 1) stated.untrimmed = kVorbisPacketFrames;
    return stated;
}

// The length the output's container states, in frames at its rate. MP3 and
// Ogg state it in their own terms (the layer's length of an unscanned MP3
// or Opus file counts the encoder delay and padding, or the pre-skip, that
// decoding drops), so they are read here; the rest state it as the layer
// reports it (a WAV file's data size, FLAC's STREAMINFO, MP4's track
// duration).
std::optional<Stated> claimed(const std::string& output, Container container, DWORD channel) {
    switch (container) {
    case Container::Mp3:
        if (const auto frames = mp3StatedFrames(output)) return Stated{*frames};
        return std::nullopt;
    case Container::Ogg:
        return oggStated(output);
    default:
        if (const auto frames = statedFrames(channel)) return Stated{*frames};
        return std::nullopt;
    }
}

// The decoded length against what the source calls for and what the file
// itself states.
std::optional<std::string> lengthProblem(const std::string& source, const std::string& output,
                                         bool wholeSource, const SampleRange* part) {
    const Container container = containerOf(output);
    // Decoded as it comes, except MP4: AAC's decoder keeps the last frame's
    // padding, which only the pre-scan's reading of the edit list trims.
    const DWORD flags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT |
                        (container == Container::Mp4 ? BASS_STREAM_PRESCAN : 0);
    const Channel channel(BASS_StreamCreateFile(FALSE, output.c_str(), 0, 0, flags));
    if (!channel) return "can't be decoded";
    const Channel unscanned(container == Container::Mp4
                                ? BASS_StreamCreateFile(FALSE, output.c_str(), 0, 0,
                                                        BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT)
                                : 0);
    const std::optional<Stated> stated =
        claimed(output, container, unscanned ? unscanned.get() : channel.get());
    std::optional<uint64_t> decoded = decodeFrames(channel.get());
    if (!decoded) return "can't be decoded to its end";
    if (stated && *decoded > stated->frames && *decoded - stated->frames <= stated->untrimmed)
        decoded = stated->frames;
    if (wholeSource && part) {
        const std::optional<uint64_t> expected = partFrames(source, *part, channel.get());
        if (!expected) return "the source can't be read to compare";
        if (*decoded != *expected)
            return "decodes to " + std::to_string(*decoded) + " of the track's " +
                   samples(*expected);
    } else if (wholeSource) {
        const std::vector<uint64_t> expected = expectedFrames(source, channel.get());
        if (expected.empty()) return "the source can't be read to compare";
        if (std::find(expected.begin(), expected.end(), *decoded) == expected.end())
            return "decodes to " + std::to_string(*decoded) + " of " + samples(expected.front());
    }
    if (stated && stated->frames != *decoded)
        return "the container claims " + samples(stated->frames) + ", " + std::to_string(*decoded) +
               " decode";
    return std::nullopt;
}

// The fields that identify a track, read back from the output.
std::optional<std::string> tagProblem(const std::string& output, const TagFields& sourceFields) {
    static constexpr const char* kKeys[] = {"title", "artist", "album", "tracknumber"};
    const TagFields written = ReadTagFields(output);
    for (const char* key : kKeys) {
        const auto want = sourceFields.find(key);
        if (want == sourceFields.end()) continue;
        const auto got = written.find(key);
        if (got == written.end()) return std::string("tag ") + key + " is missing";
        const bool same = std::string(key) == "tracknumber"
                              ? leadingNumber(got->second) == leadingNumber(want->second)
                              : got->second == want->second;
        if (!same) return std::string("tag ") + key + " reads back as '" + got->second + "'";
    }
    return std::nullopt;
}

} // namespace

OutputCheck CheckOutput(const std::string& source, const std::string& output, bool wholeSource,
                        const TagFields& sourceFields, const SampleRange* part) {
    // Damage inside a FLAC file comes first: the layer skips a damaged frame,
    // and the length it then falls short by would hide the cause. A cut file
    // is told by its length.
    const FlacResult flac =
        lowerExtension(output) == "flac" ? checkFlac(output) : FlacResult::Clean;
    if (flac == FlacResult::Damaged) return failed("FLAC MD5 mismatch");
    if (auto problem = lengthProblem(source, output, wholeSource, part)) return failed(*problem);
    if (flac != FlacResult::Clean) return failed("FLAC MD5 mismatch");
    if (auto problem = tagProblem(output, sourceFields)) return failed(*problem);
    return OutputCheck{true, {}};
}

} // namespace klangor::cli
