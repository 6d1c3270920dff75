// libFuzzer target: arbitrary bytes as a WavPack or Musepack file. Both
// header readers must agree with themselves through the stream buffer,
// report only what their formats can hold (a valid WavPack stream has a
// channel and a rate from its table; nothing derived is infinite or
// negative), leave every number 0 when they find nothing, and agree with
// the content probe and the source attributes.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "attributes/source_audio_attributes.hpp"
#include "container/tags.hpp"
#include "streaminfo/musepack_info.hpp"
#include "streaminfo/wavpack_info.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Aborting is what makes libFuzzer record the input as a crash, and unlike assert the check stays
// in builds that define NDEBUG. The message goes out first, since nothing runs after the abort.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_stream_info: %s\n", what);
    std::abort();
}

// The first test turns away NaN and both infinities. Negative zero passes, because -0.0 >= 0 is
// true.
bool finiteAndNotNegative(double v) {
    return std::isfinite(v) && v >= 0;
}

// Zero is not in this table, so a match also proves the rate is set.
constexpr uint32_t kWavPackRates[] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                      32000, 44100, 48000, 64000, 88200, 96000, 192000};
// Unlike the WavPack table this one holds 0, so a valid version 8 stream may leave its rate unset.
// Older streams are held to a nonzero rate by a check of their own in checkMusepack.
constexpr uint32_t kMusepackRates[] = {0, 44100, 48000, 37800, 32000};

// Taking the table by reference keeps its length N in the type; passed as a pointer it would lose
// the length and std::end would not compile.
template <size_t N> bool oneOf(uint32_t v, const uint32_t (&table)[N]) {
    return std::find(std::begin(table), std::end(table), v) != std::end(table);
}

// Shared by both formats, and called only once a header has proved valid.
void checkFacts(const tags::TStreamFacts& f) {
    require(finiteAndNotNegative(f.PlayTime), "a play time that is no time");
    require(f.PlayTimeRank == tags::TPlayTimeRank::StreamHeader, "the play time lost its rank");
    require(f.SampleCount.value >= 0, "a negative sample count");
}

// The raw bytes come along because the header alone doesn't tell these checks which kind of file
// it was read from. An invalid header must look untouched, and Ratio(), which is worked out on
// call, must give 0 from the empty fields as well.
void checkWavPack(const tags::TWAVPackfile& w, const uint8_t* data, size_t size) {
    if (!w.Valid) {
        require(w.FileSize == 0 && w.Version == 0 && w.Channels == 0 && w.SampleRate == 0 &&
                    w.Bits == 0 && w.FormatTag == 0 && w.Bitrate == 0 && w.Duration == 0 &&
                    w.Samples == 0 && w.BSamples == 0 && w.TagSize == 0 && w.Encoder.empty() &&
                    w.Ratio() == 0,
                "an invalid WavPack header kept a number");
        return;
    }
    // The size is that of the whole stream, even when endTags says that some of its end belongs to
    // tags.
    require(w.FileSize == static_cast<int64_t>(size), "the WavPack file size is not the stream's");
    require(w.Channels >= 1, "a valid WavPack stream without channels");
    require(w.SampleRate > 0, "a valid WavPack stream without a rate");
    // Only a valid header gets this far, so the four bytes compared here are there. For a file in
    // a RIFF wrapper the rate need only be above zero and the bits go unchecked.
    if (std::memcmp(data, "wvpk", 4) == 0) { // a version 4 block header, not RIFF
        require(oneOf(w.SampleRate, kWavPackRates), "a WavPack rate not in the table");
        require(w.Bits == 8 || w.Bits == 16 || w.Bits == 24 || w.Bits == 32,
                "WavPack bits not from the bytes stored");
    }
    require(finiteAndNotNegative(w.Duration) && finiteAndNotNegative(w.Bitrate) &&
                finiteAndNotNegative(w.Ratio()),
            "a derived WavPack value is no number");
    require(!w.Encoder.empty(), "a valid WavPack stream without its mode");
    const tags::TStreamFacts f = w.Facts();
    checkFacts(f);
    require(f.Channels.value == w.Channels && f.Channels.final, "the channels don't answer");
}

// Duration and ratio are tested before validity, so they must be sound numbers even for a header
// that was refused.
void checkMusepack(const tags::TMPEGplus& m, size_t size) {
    require(finiteAndNotNegative(m.Duration()) && finiteAndNotNegative(m.Ratio()),
            "a derived Musepack value is no number");
    if (!m.Valid) {
        require(m.FileSize == 0 && m.FrameCount == 0 && m.SampleRate == 0 && m.FBitRate == 0 &&
                    m.StreamVersion == 0 && m.ProfileID == 0 && m.TagsSize == 0 &&
                    m.SampleCount == 0 && m.ChannelCount == 0 && m.ChannelModeID == 0 &&
                    !m.Version8 && m.Encoder.empty() && m.Duration() == 0 && m.BitRate() == 0 &&
                    !m.Corrupted(),
                "an invalid Musepack header kept a number");
        return;
    }
    require(m.FileSize == static_cast<int64_t>(size), "the Musepack file size is not the stream's");
    require(oneOf(m.SampleRate, kMusepackRates), "a Musepack rate not in the table");
    if (m.Version8) {
        // Four bits tell 16 values apart, which gives counts from 1 to 16.
        require(m.ChannelCount >= 1 && m.ChannelCount <= 16, "a channel count past four bits");
        require(m.Profile().empty() && !m.Corrupted(), "version 8 judged as an older stream");
        require(m.SampleCount >= 0, "a negative sample count");
    } else {
        require(m.SampleRate != 0, "an older stream without a rate");
        // Profile 0 is accepted only when an encoder was named; with neither, the header should
        // not have been valid.
        require(m.ProfileID != 0 || !m.Encoder.empty(), "neither a profile nor an encoder");
        require(m.ProfileID <= 12 && m.ChannelModeID >= 1 && m.ChannelModeID <= 2,
                "an older stream's profile or channel mode out of range");
    }
    const tags::TStreamFacts f = m.Facts();
    checkFacts(f);
    require(f.Channels.value >= 1, "Musepack answers no channels");
}

// Both sides come from the same bytes through the same arithmetic, so even the bit rate is
// compared exactly, with no tolerance.
bool sameWavPack(const tags::TWAVPackfile& a, const tags::TWAVPackfile& b) {
    return a.Valid == b.Valid && a.Version == b.Version && a.Channels == b.Channels &&
           a.SampleRate == b.SampleRate && a.Bits == b.Bits && a.Samples == b.Samples &&
           a.BSamples == b.BSamples && a.Encoder == b.Encoder && a.Bitrate == b.Bitrate;
}

bool sameMusepack(const tags::TMPEGplus& a, const tags::TMPEGplus& b) {
    return a.Valid == b.Valid && a.StreamVersion == b.StreamVersion &&
           a.SampleRate == b.SampleRate && a.FrameCount == b.FrameCount &&
           a.SampleCount == b.SampleCount && a.ChannelCount == b.ChannelCount &&
           a.ProfileID == b.ProfileID && a.Encoder == b.Encoder && a.BitRate() == b.BitRate();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte, when there is one, picks the size of the tags at the
    // end and a second place a Musepack stream is looked for.
    const uint32_t endTags = size ? data[size - 1] : 0;
    // Keeps the second starting place within 0 to 63: a last byte of 200 gives endTags 200 and
    // front 8.
    const uint32_t front = endTags % 64;

    // Two streams over the same bytes, so that what the buffer reads from its own leaves the
    // position of the plain one alone.
    tags::TReadMemoryStream plain(data, size), under(data, size);
    tags::TBufferedStream buffered(under);

    tags::TWAVPackfile wavPack, wavPackBuffered;
    require(wavPack.LoadFromStream(plain, endTags) == wavPack.Valid, "WavPack's result lies");
    // Neither stream is rewound between loads. Each gets the WavPack load and then the Musepack
    // load, so keep both in the same order or the comparisons start from different positions.
    wavPackBuffered.LoadFromStream(buffered, endTags);
    require(sameWavPack(wavPack, wavPackBuffered), "the buffer changed the WavPack header");
    checkWavPack(wavPack, data, size);

    tags::TMPEGplus musePack, musePackBuffered, musePackBehind;
    require(musePack.LoadFromStream(plain, 0, endTags) == musePack.Valid, "Musepack's result lies");
    musePackBuffered.LoadFromStream(buffered, 0, endTags);
    require(sameMusepack(musePack, musePackBuffered), "the buffer changed the Musepack header");
    checkMusepack(musePack, size);
    // Starting at front does not change the size expected: a valid header found here must still
    // report the full stream. When front is 0 this repeats the first load.
    musePackBehind.LoadFromStream(plain, front, endTags);
    checkMusepack(musePackBehind, size);

    // The probe answers WavPack exactly when the header reads from the
    // start and no earlier test claimed the bytes (only an MP4 box type
    // can, in the block size).
    require(plain.SeekTo(0), "can't seek to the start");
    const int content = tags::AudioContentTypeOfStream(plain);
    // The WavPack load below starts from where the probe leaves the stream, so this position
    // matters to the comparison too.
    require(plain.Position() == 0, "the probe left the stream elsewhere");
    tags::TWAVPackfile atStart;
    const bool wavPackAtStart = atStart.LoadFromStream(plain, 0);
    if (content == tags::actWavPack) require(wavPackAtStart, "WavPack content without a header");
    // The order guards the reads: bytes 0 to 7 are looked at only after a header was loaded from
    // them. A header inside RIFF is left out, and so is one starting "wvpkftyp", which the probe
    // may take for MP4.
    if (wavPackAtStart && std::memcmp(data, "wvpk", 4) == 0 &&
        std::memcmp(data + 4, "ftyp", 4) != 0)
        require(content == tags::actWavPack, "a WavPack header the probe missed");

    tags::TSourceAudioAttributes attributes;
    // The offset 0 and endTags match the loads of wavPack and musePack, which is why those two are
    // compared below and not atStart or musePackBehind.
    attributes.ReadStreamInformation(plain, true, true, endTags, 0, endTags);
    require((attributes.WAVPackAttributes() != nullptr) == wavPack.Valid,
            "the attributes kept an invalid WavPack header, or lost a valid one");
    require((attributes.MusePackAttributes() != nullptr) == musePack.Valid,
            "the attributes kept an invalid Musepack header, or lost a valid one");
    require(finiteAndNotNegative(attributes.PlayTime()), "the attributes' play time is no time");
    // Holds even when a Musepack header was valid as well: WavPack's channel count must then win.
    if (wavPack.Valid) require(attributes.Channels() == wavPack.Channels, "WavPack did not answer");
    attributes.ClearStreamInformation();
    require(!attributes.WAVPackAttributes() && !attributes.MusePackAttributes(),
            "clearing kept the stream information");
    return 0;
}
