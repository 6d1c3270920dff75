// "--loudness", "--loudness-album" and "--replaygain": EBU R128 measurement
// (ITU-R BS.1770 integrated loudness, true and sample peaks) of sources
// decoded by the audio layer, the engine's Normalize value that brings a
// source to a wanted loudness, and ReplayGain 2.0 tags written into a
// finished output.
//
// Measuring needs the audio layer initialised (BASS_Init) by the caller.
// Nothing here throws.
#pragma once

#include "driver/encode_plan.hpp"
#include "library/sample_range.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

// One measurement, of a file or of several files together.
struct Loudness {
    // Integrated loudness in LUFS; -infinity when nothing was loud enough
    // to be measured (silence, or less than 0.4 s of sound).
    double integrated = -std::numeric_limits<double>::infinity();
    // The largest sample and inter-sample (true) peak of any channel,
    // linear (1.0 = full scale).
    double truePeak = 0, samplePeak = 0;

    // False for silence: there is no loudness to normalise or tag, and the
    // file is converted unchanged.
    bool hasLoudness() const;
};

struct LoudnessResult {
    bool ok = false;
    std::string problem; // why not ok: the file can't be decoded, ...
    Loudness loudness;
};

// Decodes `path` (a file name as bytes) as floats and measures it. Channels
// are weighted by BS.1770 for the WAVE order the layer delivers: the LFE of
// 5.1, 6.1 and 7.1 is left out, the surround and side channels count 1.41
// times (7.1's back pair and 6.1's back centre once); a mono file counts
// once (not as dual mono). With a `range`, only that stretch of it (a track
// of an album image) is measured.
LoudnessResult MeasureLoudness(const std::string& path, const SampleRange& range = {});

struct AlbumResult {
    bool ok = false;
    std::string problem;          // the failing file and why
    std::vector<Loudness> tracks; // each file's own, in the order given
    // The files' gated loudness together (the gating runs over all their
    // blocks, not an average of theirs) and the largest peaks of any file.
    Loudness album;
};

// Measures every file once; any file that fails fails the album. `ranges`,
// when not empty, holds each file's stretch (the tracks of an image).
AlbumResult MeasureAlbum(const std::vector<std::string>& paths,
                         const std::vector<SampleRange>& ranges = {});

// The gain, in dB, that brings `measured` to `targetLufs` without its true
// peak going above -1 dBTP; nothing for silence. A gain that hits the
// ceiling leaves the output quieter than asked.
std::optional<double> GainToLoudness(const Loudness& measured, double targetLufs);

// The engine's Normalize argument that applies that gain: the engine scales
// the source so that its sample peak becomes Normalize, so the value is the
// gain times the peak the engine will see. That depends on how the output
// object made by `factory` (EncodePlan::factory) decodes the source: the
// MP3, Opus, Ogg Vorbis and AAC add-on objects read 16-bit samples, which
// never go over full scale; the FLAC, WAV and command-line objects read
// floats. 0, the engine's "leave the level alone", for silence.
double NormalizeValue(const Loudness& measured, double targetLufs, WavorinExport factory);
// The same for a gain worked out elsewhere: an album's gain (from the
// album measure) applied to each of its tracks, with the track's own
// sample peak.
double NormalizeValueForGain(double gainDb, double samplePeak, WavorinExport factory);

// ReplayGain 2.0 values: gain to -18 LUFS and the true peak.
struct ReplayGain {
    double gainDb = 0;
    double peak = 0; // linear
};
// Nothing for silence.
std::optional<ReplayGain> ReplayGainOf(const Loudness& measured);

struct TagResult {
    bool ok = false;
    std::string problem;
};

// Writes the track's (and, when given, the album's) ReplayGain values into
// `output`, a file of `format` already written, under the names that format
// uses: REPLAYGAIN_TRACK_GAIN ("-3.52 dB"), REPLAYGAIN_TRACK_PEAK
// ("0.912345") and the album's pair; Opus files get R128_TRACK_GAIN and
// R128_ALBUM_GAIN (1/256 dB against -23 LUFS) and lose any ReplayGain
// fields, since Opus players read only the R128 ones. The output's other
// tags stay; without an album, its album values stay too.
TagResult WriteReplayGain(const std::string& output, OutputFormat format, const ReplayGain& track,
                          const std::optional<ReplayGain>& album);

} // namespace klangor::cli
