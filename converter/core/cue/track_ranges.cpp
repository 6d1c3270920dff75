#include "cue/track_ranges.hpp"

#include <algorithm>

namespace klangor::cue {

namespace {

bool isAudio(const Track& t) {
    if (t.type.empty()) return true;
    std::string type = t.type;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return type == "AUDIO";
}

// Where a track starts: its INDEX 01, or with the gaps at the start of
// their tracks its INDEX 00 where that lies in the same file.
Index startOf(const Track& t, Gaps gaps) {
    const Index& one = *t.index(1); // every track has one (ReadCueSheet)
    const Index* zero = t.index(0);
    if (gaps == Gaps::StartOfNext && zero && zero->file == one.file) return *zero;
    return one;
}

} // namespace

std::vector<TrackRange> TrackRanges(const CueSheet& sheet, const RangeOptions& options) {
    std::vector<const Track*> audio;
    for (const Track& t : sheet.tracks)
        if (isAudio(t)) audio.push_back(&t);
    std::vector<TrackRange> ranges;
    // Track 1's pregap in a file of its own (EAC's hidden track one, ripped
    // apart): a track 0 with or without the option, as it can't start track
    // 1, and nothing of the disc is left out.
    if (!audio.empty()) {
        const Index* zero = audio[0]->index(0);
        if (zero && zero->file != audio[0]->index(1)->file)
            ranges.push_back({0, zero->file, zero->time, std::nullopt});
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        // A hidden track one is all before track 1's INDEX 01, its gap too.
        const bool hidden = i == 0 && options.hiddenTrack;
        const Index start = hidden ? *audio[0]->index(1) : startOf(*audio[i], options.gaps);
        TrackRange r{audio[i]->number, start.file, start.time, std::nullopt};
        // The first track of its file takes the file from its start.
        const bool firstInFile = i == 0 || startOf(*audio[i - 1], options.gaps).file != start.file;
        if (firstInFile && r.begin > 0) {
            if (hidden)
                ranges.push_back({0, start.file, 0, r.begin});
            else
                r.begin = 0;
        }
        if (i + 1 < audio.size()) {
            const Index next = startOf(*audio[i + 1], options.gaps);
            if (next.file == start.file) r.end = next.time;
        }
        ranges.push_back(r);
    }
    return ranges;
}

} // namespace klangor::cue
