// libFuzzer target: arbitrary bytes as a cue sheet, and as a FLAC CUESHEET
// block. A sheet that reads has
// tracks, each with an INDEX 01, in rising order; its ranges, in either
// gap placement, lie in its files and follow each other there without
// overlapping; a sheet that doesn't read says why.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "cue/cue_sheet.hpp"
#include "cue/embedded_sheet.hpp"
#include "cue/track_ranges.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace klangor::cue;

namespace {

void checkSheet(const CueSheet& sheet) {
    if (sheet.tracks.empty() || sheet.tracks.size() > kMostTracks) std::abort();
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        if (!sheet.tracks[i].index(1)) std::abort();
        if (i > 0 && sheet.tracks[i].number <= sheet.tracks[i - 1].number) std::abort();
    }
    for (const Gaps gaps : {Gaps::EndOfPrevious, Gaps::StartOfNext})
        for (const bool hidden : {false, true}) {
            const std::vector<TrackRange> ranges = TrackRanges(sheet, {gaps, hidden});
            for (size_t i = 0; i < ranges.size(); ++i) {
                const TrackRange& t = ranges[i];
                if (t.file >= sheet.files.size()) std::abort();
                if (t.end && *t.end < t.begin) std::abort();
                if (i > 0 && ranges[i - 1].file == t.file &&
                    (!ranges[i - 1].end || *ranges[i - 1].end != t.begin))
                    std::abort();
                (void)ToSamples(t.begin, 192000);
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ReadResult r = ReadCueSheet(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r.sheet)
        checkSheet(*r.sheet);
    else if (r.message.empty())
        std::abort();
    for (const uint32_t rate : {44100u, 48000u})
        if (const std::optional<CueSheet> block =
                SheetOfFlacBlock(std::span(data, size), "image.flac", rate))
            checkSheet(*block);
    return 0;
}
