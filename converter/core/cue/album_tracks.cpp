#include "cue/album_tracks.hpp"

#include "cue/embedded_sheet.hpp"
#include "driver/safe_names.hpp"
#include "settings/text_file.hpp"

#include "bass.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

namespace klangor::cue {

namespace {

namespace fs = std::filesystem;

// What the audio layer says of an image: its rate and its length.
struct FileFacts {
    uint32_t rate = 0;
    uint64_t frames = 0;
};

std::optional<FileFacts> factsOf(const std::string& path) {
    const DWORD stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (!stream) return std::nullopt;
    BASS_CHANNELINFO info{};
    const QWORD bytes = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const bool ok = BASS_ChannelGetInfo(stream, &info) && info.freq > 0 && info.chans > 0 &&
                    bytes != static_cast<QWORD>(-1);
    BASS_StreamFree(stream);
    if (!ok) return std::nullopt;
    // A decoding channel without the float flag delivers 16-bit samples.
    return FileFacts{info.freq, bytes / (2 * info.chans)};
}

// The folder a file is in: "." for a bare name.
fs::path folderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The entry of `folder` named `name` in any case, the first in name order.
std::optional<fs::path> inAnyCase(const fs::path& folder, const std::string& name) {
    const std::string wanted = lowerCase(name);
    std::optional<fs::path> found;
    std::error_code ec;
    for (const fs::directory_entry& e :
         fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec))
        if (lowerCase(e.path().filename().string()) == wanted && (!found || e.path() < *found))
            found = e.path();
    return found;
}

// `name` as a sheet ripped on Windows means it: "\" between folders, and
// each part in whatever case it has here.
fs::path asOnWindows(const fs::path& folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path at = fs::path(name).is_absolute() ? fs::path("/") : folder;
    for (const fs::path& part : fs::path(name).relative_path()) {
        std::error_code ec;
        if (fs::exists(at / part, ec) || part == "." || part == "..")
            at /= part;
        else if (const std::optional<fs::path> other = inAnyCase(at, part.string()))
            at = *other;
        else
            at /= part;
    }
    return at;
}

// The sheet's FILE beside the sheet: as written, as Windows would find it,
// or (a path of the ripping machine, "C:\Rips\Album.wav") its name alone.
// Else a file of that name in any case with another extension that the
// audio layer opens (the WAV image the ripper wrote, since turned into
// FLAC), the first in name order so that the choice doesn't depend on the
// disk.
std::optional<std::string> findFile(const std::string& folder, const std::string& name) {
    const fs::path path = fs::path(name).is_absolute() ? fs::path(name) : fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path.string();
    const fs::path windows = asOnWindows(folder, name);
    const fs::path alone = asOnWindows(folder, windows.filename().string());
    for (const fs::path& p : {windows, alone})
        if (fs::is_regular_file(p, ec)) return p.string();
    const std::string stem = lowerCase(windows.stem().string());
    std::vector<std::string> candidates;
    for (const fs::path& where : {folderOf(windows), folderOf(alone)}) {
        for (const fs::directory_entry& e : fs::directory_iterator(where, ec)) {
            const fs::path p = e.path();
            if (lowerCase(p.stem().string()) != stem || !e.is_regular_file(ec)) continue;
            const std::string extension = lowerCase(p.extension().string());
            if (extension != ".cue" && extension != ".log" && extension != ".txt")
                candidates.push_back(p.string());
        }
        if (!candidates.empty()) break;
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& candidate : candidates)
        if (factsOf(candidate)) return candidate;
    return std::nullopt;
}

std::string twoDigits(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", n);
    return text;
}

void add(std::vector<std::pair<std::string, std::string>>& fields, const char* key,
         const std::string& value) {
    if (!value.empty()) fields.emplace_back(key, value);
}

} // namespace

AlbumTracks TracksOf(const CueSheet& sheet, const std::string& folder, const std::string& sheetName,
                     const RangeOptions& options) {
    AlbumTracks album;
    const std::string title = sheet.title.empty() ? sheetName : sheet.title;
    album.folder = SafeFileName(sheet.performer.empty() || sheet.title.empty()
                                    ? title
                                    : sheet.performer + " - " + sheet.title);
    const std::vector<TrackRange> ranges = TrackRanges(sheet, options);
    std::map<size_t, std::pair<std::string, FileFacts>> files;
    for (const TrackRange& r : ranges) {
        if (files.count(r.file)) continue;
        const std::string& name = sheet.files[r.file].name;
        const std::optional<std::string> path = findFile(folder, name);
        if (!path) {
            album.problem = "the cue sheet's file \"" + name + "\" is not there";
            return album;
        }
        const std::optional<FileFacts> facts = factsOf(*path);
        if (!facts) {
            album.problem = "the cue sheet's file \"" + name + "\" is not audio the layer reads";
            return album;
        }
        files.emplace(r.file, std::pair{*path, *facts});
    }
    const size_t total = std::count_if(ranges.begin(), ranges.end(),
                                       [](const TrackRange& r) { return r.track > 0; });
    for (const TrackRange& r : ranges) {
        const auto& [path, facts] = files.at(r.file);
        AlbumTrack t;
        t.number = r.track;
        t.source = path;
        t.rate = facts.rate;
        t.start = ToSamples(r.begin, facts.rate);
        const uint64_t end = r.end ? ToSamples(*r.end, facts.rate) : facts.frames;
        if (t.start >= facts.frames || end <= t.start) {
            album.problem = "track " + std::to_string(r.track) + " lies past the end of \"" +
                            sheet.files[r.file].name + "\"";
            album.tracks.clear();
            return album;
        }
        t.length = r.end ? end - t.start : 0;
        t.seconds = static_cast<double>(end - t.start) / facts.rate;
        const Track* track = nullptr;
        for (const Track& candidate : sheet.tracks)
            if (candidate.number == r.track) track = &candidate;
        const std::string trackTitle = track ? track->title : "";
        t.name = SafeFileName(trackTitle.empty() ? twoDigits(r.track)
                                                 : twoDigits(r.track) + " " + trackTitle);
        // The disc's fields, then the track's.
        add(t.fields, "album", sheet.title);
        add(t.fields, "albumartist", sheet.performer);
        add(t.fields, "barcode", sheet.catalog);
        for (const auto& [remark, key] :
             {std::pair{"DATE", "date"}, std::pair{"GENRE", "genre"},
              std::pair{"DISCNUMBER", "discnumber"}, std::pair{"TOTALDISCS", "totaldiscs"},
              std::pair{"COMMENT", "comment"},
              std::pair{"REPLAYGAIN_ALBUM_GAIN", "replaygain_album_gain"},
              std::pair{"REPLAYGAIN_ALBUM_PEAK", "replaygain_album_peak"}})
            if (const std::optional<std::string> v = sheet.remark(remark)) add(t.fields, key, *v);
        if (track) {
            add(t.fields, "title", track->title);
            add(t.fields, "artist", track->performer.empty() ? sheet.performer : track->performer);
            add(t.fields, "composer",
                track->songwriter.empty() ? sheet.songwriter : track->songwriter);
            add(t.fields, "isrc", track->isrc);
            for (const auto& [name, value] : track->remarks)
                for (const auto& [remark, key] :
                     {std::pair{"REPLAYGAIN_TRACK_GAIN", "replaygain_track_gain"},
                      std::pair{"REPLAYGAIN_TRACK_PEAK", "replaygain_track_peak"}})
                    if (name == remark) add(t.fields, key, value);
        } else {
            add(t.fields, "artist", sheet.performer);
        }
        if (r.track > 0) {
            add(t.fields, "tracknumber", std::to_string(r.track));
            add(t.fields, "totaltracks", std::to_string(total));
        }
        // What the image holds of a track's own fields is the whole disc's
        // (or its first track's): a track without them in the sheet has
        // none. An embedded sheet describes the image, not the track.
        for (const char* key : {"title", "tracknumber", "totaltracks", "isrc",
                                "replaygain_track_gain", "replaygain_track_peak", "CUESHEET"})
            if (std::none_of(t.fields.begin(), t.fields.end(),
                             [&](const auto& f) { return f.first == key; }))
                t.fields.emplace_back(key, "");
        album.tracks.push_back(std::move(t));
    }
    return album;
}

bool IsCueSheetName(const std::string& path) {
    return lowerCase(fs::path(path).extension().string()) == ".cue";
}

std::optional<std::string> SheetBeside(const std::string& image) {
    const fs::path path(image);
    const std::string stem = path.stem().string(), name = path.filename().string();
    std::error_code ec;
    std::vector<std::string> named, others;
    // "Album.cue" (any case) for "Album.flac", or "Album.flac.cue".
    for (const fs::directory_entry& e : fs::directory_iterator(folderOf(path), ec)) {
        const fs::path p = e.path();
        if (!IsCueSheetName(p.string()) || !e.is_regular_file(ec)) continue;
        (p.stem() == stem || p.stem() == name ? named : others).push_back(p.string());
    }
    if (!named.empty()) return *std::min_element(named.begin(), named.end());
    // Else a sheet of another name ("CDImage.cue") whose FILE is the image,
    // or a file of the image's name with another extension that isn't
    // there (the WAV image since turned into FLAC); the first in name order.
    std::sort(others.begin(), others.end());
    for (const std::string& other : others) {
        if (fs::file_size(other, ec) > kLargestSheet) continue;
        const std::optional<std::string> bytes = ReadTextFile(other);
        const ReadResult r = bytes ? ReadCueSheet(*bytes) : ReadResult{};
        if (!r.sheet) continue;
        for (const File& file : r.sheet->files) {
            const fs::path target = fs::path(file.name).is_absolute() ? fs::path(file.name)
                                                                      : folderOf(other) / file.name;
            if (target.filename() == path.filename() ||
                (target.stem() == stem && !fs::exists(target, ec)))
                if (fs::equivalent(folderOf(target), folderOf(path), ec)) return other;
        }
    }
    return std::nullopt;
}

AlbumTracks TracksOfImage(const std::string& imagePath, const RangeOptions& options) {
    const EmbeddedResult embedded = EmbeddedSheet(imagePath);
    AlbumTracks album;
    album.problem = embedded.problem;
    if (!embedded.sheet) return album;
    const fs::path path(imagePath);
    return TracksOf(*embedded.sheet, path.parent_path().string(), path.stem().string(), options);
}

AlbumTracks TracksOfSheet(const std::string& cuePath, const RangeOptions& options) {
    AlbumTracks album;
    const fs::path path(cuePath);
    std::error_code ec;
    if (fs::file_size(path, ec) > kLargestSheet) {
        album.problem = "the cue sheet is larger than 1 MiB";
        return album;
    }
    const std::optional<std::string> bytes = ReadTextFile(cuePath);
    if (!bytes) {
        album.problem = "the cue sheet could not be read";
        return album;
    }
    const ReadResult r = ReadCueSheet(*bytes);
    if (!r.sheet) {
        album.problem = r.line ? "line " + std::to_string(r.line) + ": " + r.message : r.message;
        return album;
    }
    return TracksOf(*r.sheet, path.parent_path().string(), path.stem().string(), options);
}

} // namespace klangor::cue
