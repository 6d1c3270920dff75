/*
 * Turns the bytes of a cue sheet into a CueSheet, or into a message with the line that stopped it.
 * ReadCueSheet bounds the size, decodes the text to UTF-8, cuts it into lines and hands them one
 * by one to Reader::command, which fills the sheet as it goes. A line's meaning depends on those
 * before it: a TRACK needs a FILE above it and an INDEX a TRACK, and each belongs to the latest
 * one. The first fault ends the reading, and a half-filled sheet is never handed out.
 */
#include "cue/cue_sheet.hpp"

#include "streams/text_codec.hpp"

#include <algorithm>
#include <charconv>
#include <span>

namespace klangor::cue {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, so the locale plays no part and other bytes must match exactly.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// The next word of `rest` (up to white space), taken off it.
std::string_view word(std::string_view& rest) {
    rest = trim(rest);
    // find_first_of gives npos at the last word of a line; min turns that into the length of what
    // is left, and an empty rest yields an empty word.
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view w = rest.substr(0, end);
    rest.remove_prefix(end);
    return w;
}

// A text argument: quoted (up to the closing quote, or the line's end where
// a ripper forgot it) or the rest of the line as it stands.
std::string text(std::string_view rest) {
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        // The last quote closes the text, so quotes inside it survive: "The "Best" Of" gives The
        // "Best" Of. What follows that quote is dropped.
        const size_t close = rest.rfind('"');
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
    }
    return std::string(rest);
}

// The whole word must be digits: "05" gives 5, while an empty word, "5x", "-1" or a value too
// large for unsigned gives nothing, as does one outside low..high (both included).
std::optional<unsigned> number(std::string_view w, unsigned low, unsigned high) {
    unsigned v = 0;
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || error != std::errc() || end != w.data() + w.size() || v < low || v > high)
        return std::nullopt;
    return v;
}

// What has been read so far. `line` must be set before each command, as fail() copies it into the
// failure.
struct Reader {
    CueSheet sheet;
    ReadResult failure;
    unsigned line = 0;

    bool fail(std::string message) {
        failure.line = line;
        failure.message = std::move(message);
        return false;
    }

    // The track that commands now apply to, null before the first TRACK. The pointer goes stale
    // when newTrack() adds another.
    Track* track() { return sheet.tracks.empty() ? nullptr : &sheet.tracks.back(); }

    bool readTime(std::string_view w, uint64_t& time) {
        const std::optional<uint64_t> t = ParseTime(w);
        if (!t) return fail("\"" + std::string(w) + "\" is not a time in minutes:seconds:frames");
        time = *t;
        return true;
    }

    // Takes one line. TITLE, PERFORMER, SONGWRITER and REM go to the disc until the first TRACK,
    // then to the latest track. A repeated TITLE replaces the earlier one, while remarks add up.
    bool command(std::string_view rest) {
        const std::string_view name = word(rest);
        if (name.empty()) return true;
        Track* t = track();
        if (sameWord(name, "REM")) {
            // The key is taken in a statement of its own because word() shortens `rest`, and the
            // order in which one call's arguments are evaluated isn't fixed.
            const std::string key(word(rest));
            (t ? t->remarks : sheet.remarks).emplace_back(key, text(rest));
        } else if (sameWord(name, "TITLE")) {
            (t ? t->title : sheet.title) = text(rest);
        } else if (sameWord(name, "PERFORMER")) {
            (t ? t->performer : sheet.performer) = text(rest);
        } else if (sameWord(name, "SONGWRITER")) {
            (t ? t->songwriter : sheet.songwriter) = text(rest);
        } else if (sameWord(name, "CATALOG")) {
            sheet.catalog = text(rest);
        } else if (sameWord(name, "ISRC")) {
            if (!t) return fail("ISRC before any TRACK");
            t->isrc = text(rest);
        } else if (sameWord(name, "FILE")) {
            return file(rest);
        } else if (sameWord(name, "TRACK")) {
            return newTrack(rest);
        } else if (sameWord(name, "INDEX")) {
            return index(rest);
        } else if (sameWord(name, "PREGAP") || sameWord(name, "POSTGAP")) {
            if (!t) return fail(std::string(name) + " before any TRACK");
            return readTime(word(rest), sameWord(name, "PREGAP") ? t->pregap : t->postgap);
        }
        // FLAGS, CDTEXTFILE and commands of other programs say nothing
        // about where the tracks are.
        return true;
    }

    // FILE "name" TYPE; the name may be unquoted and hold spaces, so the
    // type is the last word.
    bool file(std::string_view rest) {
        rest = trim(rest);
        File f;
        if (!rest.empty() && rest.front() == '"') {
            // Unlike text(), this stops at the first quote after the opening one, because the type
            // comes behind it. With nothing there the type stays empty, which is no fault.
            const size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return fail("FILE without its closing quote");
            f.name = std::string(rest.substr(1, close - 1));
            f.type = std::string(trim(rest.substr(close + 1)));
        } else {
            // `rest` is trimmed, so its last white space stands right before the last word: My
            // Album.wav WAVE splits into "My Album.wav" and "WAVE".
            const size_t space = rest.find_last_of(" \t");
            if (space == std::string_view::npos) return fail("FILE without its type");
            f.name = std::string(trim(rest.substr(0, space)));
            f.type = std::string(rest.substr(space + 1));
        }
        if (f.name.empty()) return fail("FILE without a name");
        sheet.files.push_back(std::move(f));
        return true;
    }

    bool newTrack(std::string_view rest) {
        // No track exists without a file, which is what lets index() subtract 1 from files.size().
        if (sheet.files.empty()) return fail("TRACK before any FILE");
        const std::string_view w = word(rest);
        // Numbers must rise from track to track but may skip some or start above 1.
        const std::optional<unsigned> n = number(w, 1, kMostTracks);
        if (!n) return fail("\"" + std::string(w) + "\" is not a track number from 1 to 99");
        if (track() && *n <= track()->number)
            return fail("track " + std::to_string(*n) + " follows track " +
                        std::to_string(track()->number));
        Track t;
        t.number = *n;
        t.type = std::string(word(rest));
        t.line = line;
        sheet.tracks.push_back(std::move(t));
        return true;
    }

    bool index(std::string_view rest) {
        Track* t = track();
        if (!t) return fail("INDEX before any TRACK");
        const std::string_view w = word(rest);
        const std::optional<unsigned> n = number(w, 0, 99);
        if (!n) return fail("\"" + std::string(w) + "\" is not an index number from 0 to 99");
        Index i;
        i.number = *n;
        i.file = sheet.files.size() - 1;
        if (!readTime(word(rest), i.time)) return false;
        if (t->index(*n)) return fail("a second INDEX " + std::string(w) + " in one track");
        // Within one file the sheet only goes forward.
        for (auto p = sheet.tracks.rbegin(); p != sheet.tracks.rend(); ++p)
            if (!p->indexes.empty()) {
                // The latest index read so far, in this track or an earlier one; older ones were
                // checked in their turn. Equal times pass, and after a new FILE the times may
                // start again from zero.
                const Index& last = p->indexes.back();
                if (last.file == i.file && last.time > i.time)
                    return fail("INDEX " + std::string(w) + " lies before the one above it");
                break;
            }
        t->indexes.push_back(i);
        return true;
    }
};

} // namespace

// Null when the track has no such index. The pointer is into `indexes` and goes stale when that
// vector grows.
const Index* Track::index(unsigned n) const {
    for (const Index& i : indexes)
        if (i.number == n) return &i;
    return nullptr;
}

std::optional<std::string> CueSheet::remark(std::string_view name) const {
    for (const Remark& r : remarks)
        if (sameWord(r.first, name)) return r.second;
    return std::nullopt;
}

std::optional<uint64_t> ParseTime(std::string_view w) {
    const size_t first = w.find(':');
    // A missing first colon carries npos on to `second`, so one test covers both. A third colon
    // lands in the frames, where number() refuses it.
    const size_t second = first == std::string_view::npos ? first : w.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Minutes go past 99 on long images; seven digits is already 19 years.
    const std::optional<unsigned> m = number(w.substr(0, first), 0, 9'999'999);
    const std::optional<unsigned> s = number(w.substr(first + 1, second - first - 1), 0, 59);
    const std::optional<unsigned> f = number(w.substr(second + 1), 0, kFramesPerSecond - 1);
    if (!m || !s || !f) return std::nullopt;
    // 03:25:40 is (3 * 60 + 25) * 75 + 40 = 15415 frames. The minutes are widened first because
    // the largest value allowed gives about 45,000,000,000 frames, past 32 bits.
    return (uint64_t{*m} * 60 + *s) * kFramesPerSecond + *f;
}

std::string DecodeSheetText(std::string_view bytes) {
    const auto span = [](std::string_view v) {
        return std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    };
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return tags::toUtf8(tags::fromUtf16(span(bytes.substr(2)), bytes[0] == '\xFE'));
    if (tags::IsValidUtf8(span(bytes))) return std::string(bytes);
    return tags::toUtf8(tags::fromWindows1252(span(bytes)));
}

ReadResult ReadCueSheet(std::string_view bytes) {
    ReadResult result;
    if (bytes.size() > kLargestSheet) {
        result.message = "the cue sheet is larger than 1 MiB";
        return result;
    }
    const std::string text = DecodeSheetText(bytes);
    Reader r;
    // `rest` and `line` are views into `text`, which must outlive the loop; Reader copies what it
    // keeps.
    std::string_view rest = text;
    while (!rest.empty()) {
        // Blank lines count too, so that the number in a message matches what an editor shows.
        ++r.line;
        const size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end);
        // CR LF, LF or CR alone ends a line.
        if (rest.starts_with("\r\n"))
            rest.remove_prefix(2);
        else if (!rest.empty())
            rest.remove_prefix(1);
        if (line.find('\0') != std::string_view::npos) {
            r.fail("a NUL byte (a UTF-16 sheet without its byte order mark?)");
            return r.failure;
        }
        if (!r.command(line)) return r.failure;
    }
    r.line = 0;
    if (r.sheet.tracks.empty()) {
        r.fail("the cue sheet has no tracks");
        return r.failure;
    }
    // A missing INDEX 01 can only be told at the end, as a track's indexes follow its TRACK line.
    // startOf() in track_ranges.cpp dereferences index(1) unchecked and relies on this.
    for (const Track& t : r.sheet.tracks)
        if (!t.index(1)) {
            r.line = t.line;
            r.fail("track " + std::to_string(t.number) + " has no INDEX 01");
            return r.failure;
        }
    result.sheet = std::move(r.sheet);
    return result;
}

} // namespace klangor::cue
