/*
 * Carries tag fields from one container's naming to another's through a single table. ReadFields
 * turns the loaded tags into neutral fields, each tied to a table row, merges repeated ones, and
 * then applies the rules that need several fields at once. WriteFields goes the other way and
 * renders those fields under the names and scales of the output's scheme. The row number links
 * both halves; -1 marks a field the table doesn't know, which travels under its own name. The
 * table is constant and no state is kept between calls.
 */
#include "field_mapping.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace wavorin::tagmap {

namespace {

using tags::sameText;

// ---------------------------------------------------------------------------
// The table. Each row is one field; each column the name the tag container
// uses for it with one family of formats (for ID3v2 the names its module
// turns into frames, user-defined "TXXX" frames otherwise; MP4 names outside
// the module's atom table become "----:com.apple.iTunes:" atoms; WMA names
// outside its table are attribute names). Null: the family has no place for
// it. Names are matched ignoring case, spaces, '_', '-' and '/', so
// "MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id" and "MusicBrainz/Album Id"
// are one field. The names follow the tag-mapping tables that taggers share
// (MusicBrainz Picard's, Hydrogenaudio's).
// ---------------------------------------------------------------------------

constexpr size_t kColumns = 6; // in the order of Scheme

// Decides what ReadFields does when a field turns up again. A kMulti row collects distinct values,
// a kContent row gets a separate NeutralField for each tag, and a kSingle row keeps one value.
enum RowFlag : unsigned {
    kSingle = 0,
    kMulti = 1,   // several values
    kContent = 2, // comment and lyrics: each field on its own, with language and description
};

// The names are indexed with the number of a Scheme, so their order has to follow that enum. A row
// is written under its column's name; aliases serve reading alone.
struct Row {
    const char* key;
    std::array<const char16_t*, kColumns> names; // ID3v2, Vorbis, APE, MP4, WMA, WAV
    unsigned flags;
    const char16_t* aliases = nullptr; // more names read, separated by '|'
};

// clang-format off
constexpr Row kRows[] = {
    // key                 ID3v2                  Vorbis              APE                  MP4                  WMA                       WAV
    {"title",             {u"TITLE",              u"TITLE",           u"Title",            u"TITLE",            u"TITLE",                 u"TITLE"},        kSingle},
    {"subtitle",          {u"SUBTITLE",           u"SUBTITLE",        u"Subtitle",         u"SUBTITLE",         u"SUBTITLE",              nullptr},         kSingle},
    {"artist",            {u"ARTIST",             u"ARTIST",          u"Artist",           u"ARTIST",           u"ARTIST",                u"ARTIST"},       kMulti},
    {"albumartist",       {u"ALBUMARTIST",        u"ALBUMARTIST",     u"Album Artist",     u"ALBUMARTIST",      u"ALBUMARTIST",           nullptr},         kMulti},
    {"album",             {u"ALBUM",              u"ALBUM",           u"Album",            u"ALBUM",            u"ALBUM",                 u"ALBUM"},        kSingle},
    {"date",              {u"RECORDINGDATE",      u"DATE",            u"Year",             u"RELEASEDATE",      u"RECORDINGDATE",         u"RECORDINGDATE"}, kSingle, u"YEAR"},
    {"originaldate",      {u"ORIGINALRELEASEDATE", u"ORIGINALDATE",   u"ORIGINALDATE",     u"ORIGINALDATE",     u"WM/OriginalReleaseTime", nullptr},        kSingle},
    {"releasedate",       {u"RELEASEDATE",        u"RELEASEDATE",     u"RELEASEDATE",      nullptr,             u"RELEASEDATE",           nullptr},         kSingle},
    {"tracknumber",       {u"TRACKNUMBER",        u"TRACKNUMBER",     u"Track",            u"TRACKNUMBER",      u"TRACKNUMBER",           u"TRACKNUMBER"},  kSingle, u"WM/TrackNumber"},
    {"totaltracks",       {u"TOTALTRACKS",        u"TRACKTOTAL",      nullptr,             u"TOTALTRACKS",      u"TOTALTRACKS",           u"TOTALTRACKS"},  kSingle, u"TOTALTRACKS"},
    {"discnumber",        {u"DISCNUMBER",         u"DISCNUMBER",      u"Disc",             u"DISCNUMBER",       u"DISCNUMBER",            nullptr},         kSingle, u"WM/PartOfSet"},
    {"totaldiscs",        {u"TOTALDISCS",         u"DISCTOTAL",       nullptr,             u"TOTALDISCS",       u"TOTALDISCS",            nullptr},         kSingle, u"TOTALDISCS"},
    {"genre",             {u"GENRE",              u"GENRE",           u"Genre",            u"GENRE",            u"GENRE",                 u"GENRE"},        kMulti},
    {"composer",          {u"COMPOSER",           u"COMPOSER",        u"Composer",         u"COMPOSER",         u"COMPOSER",              u"COMPOSER"},     kMulti},
    {"conductor",         {u"CONDUCTOR",          u"CONDUCTOR",       u"Conductor",        u"CONDUCTOR",        u"CONDUCTOR",             nullptr},         kMulti},
    {"lyricist",          {u"LYRICIST",           u"LYRICIST",        u"Lyricist",         u"LYRICIST",         u"LYRICIST",              nullptr},         kMulti},
    {"remixer",           {u"MIXARTIST",          u"REMIXER",         u"MixArtist",        u"REMIXER",          u"WM/ModifiedBy",         nullptr},         kMulti},
    {"label",             {u"PUBLISHER",          u"LABEL",           u"Label",            u"LABEL",            u"PUBLISHER",             u"PUBLISHER"},    kMulti, u"ORGANIZATION"},
    {"isrc",              {u"ISRC",               u"ISRC",            u"ISRC",             u"ISRC",             u"ISRC",                  nullptr},         kSingle},
    {"bpm",               {u"BPM",                u"BPM",             u"BPM",              u"BPM",              u"BPM",                   u"BPM"},          kSingle},
    {"compilation",       {nullptr,               u"COMPILATION",     u"Compilation",      u"PARTOFCOMPILATION", u"WM/IsCompilation",     nullptr},         kSingle},
    {"comment",           {u"COMMENT",            u"COMMENT",         u"Comment",          u"COMMENT",          u"COMMENT",               u"COMMENT"},      kContent},
    {"lyrics",            {u"LYRICS",             u"LYRICS",          u"Lyrics",           u"LYRICS",           u"LYRICS",                u"LYRICS"},       kContent, u"UNSYNCEDLYRICS"},
    {"grouping",          {u"GROUPING",           u"GROUPING",        u"Grouping",         u"GROUPING",         u"GROUPING",              nullptr},         kSingle},
    {"discsubtitle",      {u"DISCSUBTITLE",       u"DISCSUBTITLE",    u"DiscSubtitle",     u"DISCSUBTITLE",     u"DISCSUBTITLE",          nullptr},         kSingle},
    {"mood",              {u"MOOD",               u"MOOD",            u"Mood",             u"MOOD",             u"MOOD",                  nullptr},         kMulti},
    {"media",             {u"MEDIA",              u"MEDIA",           u"Media",            nullptr,             u"MEDIA",                 nullptr},         kSingle},
    {"language",          {u"LANGUAGE",           u"LANGUAGE",        u"Language",         u"LANGUAGE",         u"LANGUAGE",              nullptr},         kMulti},
    {"copyright",         {u"COPYRIGHT",          u"COPYRIGHT",       u"Copyright",        u"COPYRIGHT",        u"COPYRIGHT",             u"COPYRIGHT"},    kSingle},
    {"encodedby",         {u"ENCODEDBY",          u"ENCODEDBY",       u"EncodedBy",        u"ENCODEDBY",        u"ENCODEDBY",             u"ENCODEDBY"},    kSingle},
    {"artistsort",        {u"ARTISTSORT",         u"ARTISTSORT",      u"ARTISTSORT",       u"ARTISTSORT",       u"ARTISTSORT",            nullptr},         kMulti},
    {"albumartistsort",   {u"ALBUMARTISTSORT",    u"ALBUMARTISTSORT", u"ALBUMARTISTSORT",  u"ALBUMARTISTSORT",  u"ALBUMARTISTSORT",       nullptr},         kMulti},
    {"albumsort",         {u"ALBUMSORT",          u"ALBUMSORT",       u"ALBUMSORT",        u"ALBUMSORT",        u"ALBUMSORT",             nullptr},         kSingle},
    {"titlesort",         {u"TITLESORT",          u"TITLESORT",       u"TITLESORT",        u"TITLESORT",        u"TITLESORT",             nullptr},         kSingle},
    {"composersort",      {u"COMPOSERSORT",       u"COMPOSERSORT",    u"COMPOSERSORT",     u"COMPOSERSORT",     u"COMPOSERSORT",          nullptr},         kMulti},
    {"musicbrainz_recordingid",    {nullptr, u"MUSICBRAINZ_TRACKID", u"MUSICBRAINZ_TRACKID", u"MusicBrainz Track Id", u"MusicBrainz/Track Id", nullptr}, kSingle},
    {"musicbrainz_releasetrackid", {u"MusicBrainz Release Track Id", u"MUSICBRAINZ_RELEASETRACKID", u"MUSICBRAINZ_RELEASETRACKID", u"MusicBrainz Release Track Id", u"MusicBrainz/Release Track Id", nullptr}, kSingle},
    {"musicbrainz_albumid",        {u"MusicBrainz Album Id", u"MUSICBRAINZ_ALBUMID", u"MUSICBRAINZ_ALBUMID", u"MusicBrainz Album Id", u"MusicBrainz/Album Id", nullptr}, kSingle},
    {"musicbrainz_artistid",       {u"MusicBrainz Artist Id", u"MUSICBRAINZ_ARTISTID", u"MUSICBRAINZ_ARTISTID", u"MusicBrainz Artist Id", u"MusicBrainz/Artist Id", nullptr}, kMulti},
    {"musicbrainz_albumartistid",  {u"MusicBrainz Album Artist Id", u"MUSICBRAINZ_ALBUMARTISTID", u"MUSICBRAINZ_ALBUMARTISTID", u"MusicBrainz Album Artist Id", u"MusicBrainz/Album Artist Id", nullptr}, kMulti},
    {"musicbrainz_releasegroupid", {u"MusicBrainz Release Group Id", u"MUSICBRAINZ_RELEASEGROUPID", u"MUSICBRAINZ_RELEASEGROUPID", u"MusicBrainz Release Group Id", u"MusicBrainz/Release Group Id", nullptr}, kSingle},
    {"musicbrainz_workid",         {u"MusicBrainz Work Id", u"MUSICBRAINZ_WORKID", u"MUSICBRAINZ_WORKID", u"MusicBrainz Work Id", u"MusicBrainz/Work Id", nullptr}, kSingle},
    {"releasecountry",    {u"MusicBrainz Album Release Country", u"RELEASECOUNTRY", u"RELEASECOUNTRY", u"MusicBrainz Album Release Country", u"MusicBrainz/Album Release Country", nullptr}, kSingle},
    {"releasestatus",     {u"MusicBrainz Album Status", u"RELEASESTATUS", u"RELEASESTATUS", u"MusicBrainz Album Status", u"MusicBrainz/Album Status", nullptr}, kSingle},
    {"releasetype",       {u"MusicBrainz Album Type", u"RELEASETYPE", u"RELEASETYPE", u"MusicBrainz Album Type", u"MusicBrainz/Album Type", nullptr}, kMulti},
    {"barcode",           {u"BARCODE",            u"BARCODE",         u"BARCODE",          u"BARCODE",          u"WM/Barcode",            nullptr},         kSingle},
    {"catalognumber",     {u"CATALOGNUMBER",      u"CATALOGNUMBER",   u"CATALOGNUMBER",    u"CATALOGNUMBER",    u"WM/CatalogNo",          nullptr},         kMulti},
    {"acoustid_id",       {u"Acoustid Id",        u"ACOUSTID_ID",     u"ACOUSTID_ID",      u"Acoustid Id",      u"Acoustid/Id",           nullptr},         kSingle},
    {"replaygain_track_gain", {u"REPLAYGAIN_TRACK_GAIN", u"REPLAYGAIN_TRACK_GAIN", u"REPLAYGAIN_TRACK_GAIN", u"replaygain_track_gain", u"replaygain_track_gain", nullptr}, kSingle},
    {"replaygain_track_peak", {u"REPLAYGAIN_TRACK_PEAK", u"REPLAYGAIN_TRACK_PEAK", u"REPLAYGAIN_TRACK_PEAK", u"replaygain_track_peak", u"replaygain_track_peak", nullptr}, kSingle},
    {"replaygain_album_gain", {u"REPLAYGAIN_ALBUM_GAIN", u"REPLAYGAIN_ALBUM_GAIN", u"REPLAYGAIN_ALBUM_GAIN", u"replaygain_album_gain", u"replaygain_album_gain", nullptr}, kSingle},
    {"replaygain_album_peak", {u"REPLAYGAIN_ALBUM_PEAK", u"REPLAYGAIN_ALBUM_PEAK", u"REPLAYGAIN_ALBUM_PEAK", u"replaygain_album_peak", u"replaygain_album_peak", nullptr}, kSingle},
    {"r128_track_gain",   {nullptr,               u"R128_TRACK_GAIN", nullptr,             nullptr,             nullptr,                  nullptr},         kSingle},
    {"r128_album_gain",   {nullptr,               u"R128_ALBUM_GAIN", nullptr,             nullptr,             nullptr,                  nullptr},         kSingle},
    {"rating",            {nullptr,               u"RATING",          u"Rating",           u"RATING",           u"RATING",                nullptr},         kSingle},
};
// clang-format on

constexpr size_t kRowCount = std::size(kRows);

// Being constexpr, it lets the row numbers below be worked out and checked at compile time.
constexpr int rowOfKey(std::string_view key) {
    for (size_t i = 0; i < kRowCount; ++i)
        if (key == kRows[i].key) return static_cast<int>(i);
    return -1;
}

// Rows with rules of their own, found by key so that the table can be reordered. A key missing
// from the table would give -1, the number that also marks unknown fields, so a key renamed in the
// table has to be renamed here too.
constexpr int kTitle = rowOfKey("title");
constexpr int kDate = rowOfKey("date");
constexpr int kOriginalDate = rowOfKey("originaldate");
constexpr int kReleaseDate = rowOfKey("releasedate");
constexpr int kTrack = rowOfKey("tracknumber");
constexpr int kTotalTracks = rowOfKey("totaltracks");
constexpr int kDisc = rowOfKey("discnumber");
constexpr int kTotalDiscs = rowOfKey("totaldiscs");
constexpr int kCompilation = rowOfKey("compilation");
constexpr int kComment = rowOfKey("comment");
constexpr int kMedia = rowOfKey("media");
constexpr int kRecordingId = rowOfKey("musicbrainz_recordingid");
constexpr int kTrackGain = rowOfKey("replaygain_track_gain");
constexpr int kAlbumGain = rowOfKey("replaygain_album_gain");
constexpr int kR128Track = rowOfKey("r128_track_gain");
constexpr int kR128Album = rowOfKey("r128_album_gain");
constexpr int kRating = rowOfKey("rating");
// Stops the build when the first or last row changes, for instance when a row is appended after
// "rating", so these constants get looked at again.
static_assert(kTitle == 0 && kRating == static_cast<int>(kRowCount) - 1 && kR128Album > 0);

// --- names

// The form names are compared in: ASCII upper case without ' ', '_', '-', '/'.
std::u16string nameKey(std::u16string_view name) {
    // "MusicBrainz/Album Id" and "MUSICBRAINZ_ALBUMID" both become "MUSICBRAINZALBUMID".
    // Characters outside a to z keep their case, so accented letters match only when written
    // alike.
    std::u16string key;
    key.reserve(name.size());
    for (char16_t c : name) {
        if (c == u' ' || c == u'_' || c == u'-' || c == u'/') continue;
        key.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
    }
    return key;
}

// The key has to come from nameKey already; only the table's side is converted here. A null name,
// a family without this field, matches nothing.
bool rowHasName(const Row& row, size_t column, const std::u16string& key) {
    const char16_t* name = row.names[column];
    return name && nameKey(name) == key;
}

bool rowHasAlias(const Row& row, const std::u16string& key) {
    if (!row.aliases) return false;
    const std::u16string_view all = row.aliases;
    size_t start = 0;
    // The bound includes the text's size so that the last name, which has no '|' behind it, is
    // compared too. For "YEAR" the end is set to 4, start becomes 5 and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find(u'|', start);
        if (end == std::u16string_view::npos) end = all.size();
        if (nameKey(all.substr(start, end - start)) == key) return true;
        start = end + 1;
    }
    return false;
}

// The row of a loaded name: the source's own column first, then the other
// columns (MP4's last: its date has the name others give the release date),
// then the aliases.
int rowOfName(const std::u16string& name, Scheme source) {
    // The own column has to come first because one name can mean different rows: "RELEASEDATE" is
    // the date in an MP4 tag but the release date in an ID3v2 tag. The other columns catch foreign
    // spellings, such as a "DATE" in an ID3v2 tag, which the Vorbis column resolves. Within a
    // column the first matching row wins.
    const std::u16string key = nameKey(name);
    for (const Scheme column : {source, Scheme::ID3v2, Scheme::Vorbis, Scheme::APE, Scheme::WMA,
                                Scheme::WAV, Scheme::MP4})
        for (size_t i = 0; i < kRowCount; ++i)
            if (rowHasName(kRows[i], static_cast<size_t>(column), key)) return static_cast<int>(i);
    // Reached only when no column of the table has the name. "UNSYNCEDLYRICS", for example, is in
    // no column and is found here as the lyrics.
    for (size_t i = 0; i < kRowCount; ++i)
        if (rowHasAlias(kRows[i], key)) return static_cast<int>(i);
    // The caller keeps such a field under its loaded name instead of dropping it.
    return -1;
}

// --- values

std::vector<std::u16string> splitLines(const std::u16string& text) {
    // Accepts both line endings and drops empty lines: "A\r\n\nB" gives "A" and "B", and an empty
    // text gives no lines at all.
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::optional<double> leadingNumber(const std::u16string& text) {
    // Reads the number at the front and ignores what follows, so "-7.5 dB" gives -7.5.
    const std::string ascii = tags::toLatin1(tags::trimmed(text));
    if (ascii.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(ascii.c_str(), &end);
    // An unmoved end pointer means no digits were read. Infinity and NaN, which strtod accepts as
    // words, are turned away so that callers can calculate and round without checking.
    if (end == ascii.c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::u16string formatted(const char* format, double value) {
    // The format has to take exactly one double. A result longer than 31 characters is cut, but
    // still ends in a zero.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return tags::u16(text);
}

bool isDigits(std::u16string_view text) {
    // Empty text counts as not numeric, so a missing frame fails the test. Only ASCII digits pass.
    if (text.empty()) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Ratings travel as 0 to 5 stars; each family has its own scale.
int starsOf(const std::u16string& text, Scheme source) {
    const std::optional<double> number = leadingNumber(text);
    // 0 stands for "no rating": unreadable, zero and negative values all end here, and ReadFields
    // then stores nothing.
    if (!number || *number <= 0) return 0;
    const double v = *number;
    int stars = 0;
    switch (source) {
    case Scheme::ID3v2: // the popularimeter's byte, as Windows Media Player reads it
        // The bounds lie between the bytes WriteFields uses, so a rating survives the round trip:
        // 196 is at least 160 and below 224 and gives 4 stars, the number 196 is written for.
        stars = v < 32 ? 1 : v < 96 ? 2 : v < 160 ? 3 : v < 224 ? 4 : 5;
        break;
    case Scheme::WMA: // 1, 25, 50, 75, 99
        // Adding 12 before the whole-number division rounds to the nearest step: 75 gives 87 / 25
        // = 3 and so 4 stars, 99 gives 111 / 25 = 4 and so 5, and 1 gives 13 / 25 = 0 and so 1.
        stars = 1 + (static_cast<int>(v) + 12) / 25;
        break;
    default: // 1 to 5 stars, or a percentage
        // Values up to 5 are taken as stars, larger ones as a percentage: 80 / 20 gives 4. A
        // percentage below 10 rounds to 0 and counts as no rating.
        stars = v <= 5 ? static_cast<int>(std::lround(v)) : static_cast<int>(std::lround(v / 20));
        break;
    }
    // Catches values beyond their scale: 255 under WMA works out as 1 + 267 / 25 = 11 and becomes
    // 5.
    return std::clamp(stars, 0, 5);
}

// --- reading

NeutralField* findRow(std::vector<NeutralField>& fields, int row) {
    // Gives the first field of the row; comments and lyrics may have more. The pointer leads into
    // the vector, so adding or removing a field can leave it dangling.
    for (auto& f : fields)
        if (f.row == row) return &f;
    return nullptr;
}

void addValue(NeutralField& field, const std::u16string& value) {
    // The same value from two tags is kept once, in the place it first had. The comparison is
    // exact, so a difference in case makes two values.
    for (const auto& v : field.values)
        if (v == value) return;
    field.values.push_back(value);
}

// Replaces all values of an existing field but leaves its position, language and description as
// they are. A new field goes to the end of the list.
void setRow(std::vector<NeutralField>& fields, int row, std::u16string value) {
    if (NeutralField* f = findRow(fields, row)) {
        f->values = {std::move(value)};
        return;
    }
    NeutralField f;
    f.row = row;
    f.name = tags::u16(kRows[row].key);
    f.values = {std::move(value)};
    fields.push_back(std::move(f));
}

void removeRow(std::vector<NeutralField>& fields, int row) {
    // Takes out every field of the row, not just the one findRow would give.
    std::erase_if(fields, [row](const NeutralField& f) { return f.row == row; });
}

std::u16string firstValue(const std::vector<NeutralField>& fields, int row) {
    for (const auto& f : fields)
        if (f.row == row && !f.values.empty()) return f.values.front();
    // Empty text means the row is absent, so callers can treat a missing field and an empty one
    // alike.
    return {};
}

// "3/12" into the number and, when none is there yet, the total.
void splitNumberAndTotal(std::vector<NeutralField>& fields, int number, int total) {
    NeutralField* f = findRow(fields, number);
    if (!f || f->values.empty()) return;
    const std::u16string value = f->values.front();
    const size_t slash = value.find(u'/');
    if (slash == std::u16string::npos) return;
    // "3/12" gives the number 3 and the total 12. "3/" leaves the total alone, and "/12" removes
    // the number but still sets the total.
    const std::u16string of = tags::trimmed(value.substr(slash + 1));
    f->values = {tags::trimmed(value.substr(0, slash))};
    // From here on f may no longer be used: removing a field shifts the others, and setRow may
    // reallocate the list.
    if (f->values.front().empty()) removeRow(fields, number);
    if (!of.empty() && firstValue(fields, total).empty()) setRow(fields, total, of);
}

// What an ID3v2 tag keeps outside the fields its module loads.
void readID3v2Frames(const tags::TTags& tags, std::vector<NeutralField>& fields) {
    // The tag is used without a check, so the caller has to make sure first that an ID3v2 tag is
    // loaded.
    const tags::TID3v2Tag& id3 = *tags.ID3v2Tag;
    // A version 2.3 date is a year, its day "DDMM" and its time "HHMM".
    std::u16string date = firstValue(fields, kDate);
    const std::u16string day = id3.GetUnicodeText(tags::MakeFrameID("TDAT"));
    // Only a bare year is completed: "2021" with the day "0305" becomes "2021-05-03". A date that
    // is already longer, as version 2.4 writes it, fails the length test and stays as it is.
    if (date.size() == 4 && isDigits(date) && day.size() == 4 && isDigits(day)) {
        date += u"-" + day.substr(2, 2) + u"-" + day.substr(0, 2);
        // The time is looked at only once the day is known, since a time behind a bare year would
        // make no valid date: "1430" extends the example to "2021-05-03T14:30".
        const std::u16string time = id3.GetUnicodeText(tags::MakeFrameID("TIME"));
        if (time.size() == 4 && isDigits(time))
            date += u"T" + time.substr(0, 2) + u":" + time.substr(2, 2);
        setRow(fields, kDate, date);
    }
    if (firstValue(fields, kRecordingId).empty()) {
        // ID3v2 keeps the recording id in a unique file identifier frame under MusicBrainz's owner
        // name, not in a text field, so the table has no ID3v2 name for it. An id already found
        // among the fields takes precedence.
        const int ufid = id3.FindUFIDByOwnerIdentifier(u"http://musicbrainz.org");
        if (const auto id = ufid >= 0 ? id3.GetUFID(ufid) : std::nullopt; id)
            setRow(fields, kRecordingId,
                   tags::fromLatin1({id->Identifier.data(), id->Identifier.size()}));
    }
    if (firstValue(fields, kOriginalDate).empty()) {
        // TORY is version 2.3's year of the original release. It is a fallback for when no fuller
        // original date was loaded, and anything but four digits is ignored.
        const std::u16string year = id3.GetUnicodeText(tags::MakeFrameID("TORY"));
        if (year.size() == 4 && isDigits(year)) setRow(fields, kOriginalDate, year);
    }
    if (firstValue(fields, kCompilation).empty()) {
        // The flag is taken as it stands; ReadFields later reduces it to "1" or drops it, so that
        // step has to come after this one.
        const std::u16string flag = id3.GetUnicodeText(tags::MakeFrameID("TCMP"));
        if (!flag.empty()) setRow(fields, kCompilation, flag);
    }
}

// FFmpeg writes a WAV file's track number as the INFO item "IPRT", which the
// WAV module leaves among its items without a field.
void readWAVItems(const tags::TTags& tags, std::vector<NeutralField>& fields) {
    // A track number that was loaded as a field wins over the INFO item.
    if (!firstValue(fields, kTrack).empty()) return;
    for (const auto& item : tags.WAVTag->Frames)
        if (item->Name == u"IPRT" && item->Format == tags::TWAVTagFrameFormat::ffText) {
            if (const std::u16string text = tags::trimmed(item->GetAsText()); !text.empty())
                setRow(fields, kTrack, text);
            // The first text item of that name ends the search, even when it is blank.
            return;
        }
}

// Opus keeps loudness as R128 gains in 1/256 dB against -23 LUFS; ReplayGain
// 2.0 gains are in dB against -18 LUFS, 5 dB more.
void replayGainFromR128(std::vector<NeutralField>& fields, int r128, int gain) {
    const std::u16string value = firstValue(fields, r128);
    // The R128 row goes in every case, so the neutral fields carry loudness in one form, and
    // WriteFields derives the R128 value again for Opus.
    removeRow(fields, r128);
    if (value.empty() || !firstValue(fields, gain).empty()) return;
    // "-1280" is -5 dB against -23 LUFS and becomes "0.00 dB". A value without a readable number
    // yields no gain.
    if (const std::optional<double> q78 = leadingNumber(value))
        setRow(fields, gain, formatted("%.2f dB", *q78 / 256.0 + 5.0));
}

} // namespace

namespace {

bool isLoaded(const tags::TTags& tags, tags::TTagType type) {
    // A tag type without a registered format counts as not loaded.
    const tags::TTagFormat* format = tags::TagFormatOf(type);
    return format && format->loaded(tags);
}

} // namespace

Scheme SourceScheme(const tags::TTags& tags) {
    // Follows the order in which tags are given priority on loading, so the scheme belongs to the
    // first tag type that is really there; ttNone ends the list.
    for (const tags::TTagType type : tags.TagLoadPriority) {
        if (type == tags::ttNone) break;
        if (type == tags::ttID3v1 || !isLoaded(tags, type)) continue;
        // A WAV file's "id3 " chunk names more than its INFO list can.
        if (type == tags::ttWAV && isLoaded(tags, tags::ttID3v2)) return Scheme::ID3v2;
        return SchemeOfTagType(type, u"");
    }
    // Also the answer when nothing is loaded, or just an ID3v1 tag, which the loop skips because
    // the table has no column for it.
    return Scheme::ID3v2;
}

// Gives the names as the source spells them, once for each tag, so a name can appear repeatedly.
// Row -1 lists the names the table doesn't know.
std::vector<std::u16string> NamesOfRow(const tags::TTags& tags, int row) {
    const Scheme source = SourceScheme(tags);
    std::vector<std::u16string> names;
    for (const auto& t : tags.Tags)
        if (rowOfName(t->Name, source) == row) names.push_back(t->Name);
    return names;
}

// Works in two passes: the loop merges the loaded tags row by row, and the steps after it complete
// and convert the finished list. In the result each field has at least one value.
std::vector<NeutralField> ReadFields(const tags::TTags& tags) {
    const Scheme source = SourceScheme(tags);
    std::vector<NeutralField> fields;
    for (const auto& t : tags.Tags) {
        // The program that encoded the source did not encode the output (nor
        // with the options opusenc records), and iTunes's loudness and
        // gapless values describe the source's encoding.
        if (const std::u16string key = nameKey(t->Name);
            key == u"ENCODER" || key == u"ENCODEROPTIONS" || key == u"SOFTWARESETTINGS" ||
            key == u"ENCODERSETTINGS" || key == u"ITUNNORM" || key == u"ITUNPGAP")
            continue;
        // The lookup uses the source's scheme, so the same name can land in different rows for
        // different containers.
        const int row = rowOfName(t->Name, source);
        // MP4's media kind ("Music", "Audiobook") is not the release's medium.
        if (row == kMedia && source == Scheme::MP4) continue;
        // The test for a negative row has to stay in front, since it keeps kRows from being
        // indexed with -1. Unknown fields and comments share this path: no merging, and language,
        // description and frame kind are kept.
        if (row < 0 || kRows[row].flags & kContent) {
            // Machine values that iTunes keeps as comments ("iTunNORM",
            // "iTunSMPB") describe the source's encoding, not the music.
            if (row == kComment && t->Description.starts_with(u"iTun")) continue;
            if (t->Value.empty()) continue;
            fields.push_back(
                {row, t->Name, {t->Value}, t->Language, t->Description, t->ExtTagType});
            continue;
        }
        NeutralField* field = findRow(fields, row);
        if (!field) {
            // The field is entered without values at its first appearance, which keeps the
            // source's order in the output. If no usable value follows, the erase after the loop
            // takes it out again.
            fields.push_back({row, tags::u16(kRows[row].key), {}, {}, {}, tags::ettUnknown});
            field = &fields.back();
        }
        if (kRows[row].flags & kMulti) {
            // A tag holding several values has them on separate lines; each becomes a value of its
            // own, and repeats across tags fall away.
            for (const auto& v : splitLines(t->Value))
                addValue(*field, v);
        } else if (row == kRating) {
            // A user-defined "RATING" of an ID3v2 tag is 1 to 5 or a percentage,
            // not the popularimeter's byte.
            const int stars =
                starsOf(t->Value, t->ExtTagType == tags::ettTXXX ? Scheme::Vorbis : source);
            // The first usable rating stays. It is stored as a single digit from "1" to "5",
            // whatever scale the source used, and WriteFields relies on that when it reads the
            // first character.
            if (stars > 0 && field->values.empty())
                field->values.push_back(std::u16string(1, static_cast<char16_t>(u'0' + stars)));
        } else if (const std::u16string value = tags::trimmed(t->Value); value.empty()) {
            continue;
        } else if (field->values.empty()) {
            // The value is kept as loaded; trimming serves only the tests for blank and for a
            // longer version.
            field->values.push_back(t->Value);
        } else if (value.size() > field->values.front().size() &&
                   value.starts_with(field->values.front())) {
            // Only a continuation of the stored value replaces it: after "2021", a "2020-01-01"
            // would be ignored.
            field->values.front() = t->Value; // "2021-05-03" says more than "2021"
        }
    }
    // Later steps and WriteFields call front() on the values without asking, so no field may stay
    // empty.
    std::erase_if(fields, [](const NeutralField& f) { return f.values.empty(); });

    // Has to run before the splitting and the compilation check below, because what it adds may
    // need them: TCMP's raw flag is judged there.
    if (isLoaded(tags, tags::ttID3v2)) readID3v2Frames(tags, fields);
    // Comes before the splitting too, so an "IPRT" of "3/12" is divided like a loaded track
    // number.
    if (source == Scheme::WAV && tags.WAVTag) readWAVItems(tags, fields);
    splitNumberAndTotal(fields, kTrack, kTotalTracks);
    splitNumberAndTotal(fields, kDisc, kTotalDiscs);
    // A tag with a release date alone still tells players a year.
    if (firstValue(fields, kDate).empty() && !firstValue(fields, kReleaseDate).empty())
        setRow(fields, kDate, firstValue(fields, kReleaseDate));
    // After this the field's mere presence means yes, which is how WriteFields takes it for ID3v2.
    // Everything else, "0" included, removes the field.
    if (NeutralField* flag = findRow(fields, kCompilation)) {
        const std::u16string v = tags::upperAscii(flag->values.front());
        if (v == u"1" || v == u"TRUE" || v == u"YES")
            flag->values = {u"1"};
        else
            removeRow(fields, kCompilation);
    }
    // Track and album gains are converted separately, so a source may have one as R128 and the
    // other as ReplayGain.
    replayGainFromR128(fields, kR128Track, kTrackGain);
    replayGainFromR128(fields, kR128Album, kAlbumGain);
    return fields;
}

// Gives nullptr for -1 and for numbers past the table, so the row of an unknown field can be
// passed in unchecked.
const char* RowKey(int row) {
    return row >= 0 && static_cast<size_t>(row) < std::size(kRows) ? kRows[row].key : nullptr;
}

// The counterpart of RowKey. Keys are compared exactly, without nameKey's tolerance, and the
// pointer may not be null.
int RowOfKey(const char* key) {
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (std::string_view(kRows[i].key) == key) return static_cast<int>(i);
    return -1;
}

// Most fields leave as name and value pairs. For ID3v2, the compilation flag, the recording id and
// the rating leave through members of the Rendering instead, since they don't go into ordinary
// text fields.
Rendering WriteFields(const std::vector<NeutralField>& fields, const Output& output) {
    Rendering out;
    const auto column = static_cast<size_t>(output.scheme);
    // Each rendered value takes language, description and frame kind from the field it came from,
    // so comments keep theirs.
    auto add = [&](const std::u16string& name, const std::u16string& value,
                   const NeutralField& from) {
        out.fields.push_back({name, value, from.language, from.description, from.extType});
    };
    // The totals are looked up before the loop because APE joins them to the number, and the total
    // may stand behind the number in the list.
    const std::u16string total = firstValue(fields, kTotalTracks);
    const std::u16string totalDiscs = firstValue(fields, kTotalDiscs);

    for (const NeutralField& f : fields) {
        if (f.row < 0) { // unknown to the table: under its own name, as loaded
            // The broadcast chunks' properties have a place in WAV files only.
            if (output.scheme != Scheme::WAV && (tags::upperAscii(f.name).starts_with(u"BEXT ") ||
                                                 tags::upperAscii(f.name).starts_with(u"CART ")))
                continue;
            for (const auto& v : f.values)
                add(f.name, v, f);
            continue;
        }
        const int row = f.row;
        // Rows of the table need at least one value here; ReadFields guarantees that for its own
        // result.
        const std::u16string& first = f.values.front();
        if (output.scheme == Scheme::ID3v2) {
            // These three cases have to be handled before the name lookup below: their ID3v2
            // column is null, so they would otherwise be skipped as having no place.
            if (row == kCompilation) {
                out.compilation = true;
                continue;
            }
            if (row == kRecordingId) {
                out.musicBrainzRecordingId = first;
                continue;
            }
            if (row == kRating) {
                // Indexed by stars: "4" gives 196. Each byte from 1 star up lies in the range
                // starsOf reads back as the same number of stars.
                static constexpr uint8_t kBytes[] = {0, 1, 64, 128, 196, 255};
                out.popularimeter = kBytes[std::clamp(first[0] - u'0', 0, 5)];
                continue;
            }
        }
        // Opus players apply R128 gains and ignore ReplayGain; others the reverse.
        if (output.opus && (row == kTrackGain || row == kAlbumGain)) {
            // "-3.00 dB" becomes (-3 - 5) * 256 = -2048, the reverse of replayGainFromR128. The
            // result goes under the Vorbis name, column 1, the only one the R128 rows have;
            // without a readable number nothing is written.
            if (const std::optional<double> db = leadingNumber(first))
                add(kRows[row == kTrackGain ? kR128Track : kR128Album].names[1],
                    formatted("%.0f", std::round((*db - 5.0) * 256.0)), f);
            continue;
        }
        // The gains were dealt with above, so this drops the peaks, for which R128 has no
        // counterpart in the table.
        if (output.opus && std::string_view(kRows[row].key).starts_with("replaygain_")) continue;
        const char16_t* name = kRows[row].names[column];
        if (!name) continue; // the format has no place for it
        if (row == kRating) {
            // The stored digit becomes a number again; the clamp keeps the table index valid if
            // the text holds something else.
            const int stars = std::clamp(first[0] - u'0', 0, 5);
            static constexpr int kWMA[] = {0, 1, 25, 50, 75, 99};
            // Four stars are written as 75 for WMA and as 80, a percentage, for the other
            // families. starsOf turns both back into 4.
            add(name, formatted("%.0f", output.scheme == Scheme::WMA ? kWMA[stars] : stars * 20.0),
                f);
            continue;
        }
        // APE keeps a number and its total in one item.
        if (output.scheme == Scheme::APE && (row == kTrack || row == kDisc)) {
            const std::u16string& of = row == kTrack ? total : totalDiscs;
            // The number "3" and the total "12" give "3/12"; without a total the number stands
            // alone. The totals have no APE name of their own, so they aren't written a second
            // time.
            add(name, of.empty() ? first : first + u"/" + of, f);
            continue;
        }
        if (output.scheme == Scheme::ID3v2 && output.id3Version <= 3 && f.values.size() > 1) {
            // Version 2.3 text frames hold one value: several are joined by "/".
            std::u16string joined;
            // "A" and "B" become one field "A/B". Version 2.4 skips this and gets each value
            // separately below.
            for (const auto& v : f.values)
                joined += (joined.empty() ? u"" : u"/") + v;
            add(name, joined, f);
            continue;
        }
        // Several values become several fields of the same name, in their stored order.
        for (const auto& v : f.values)
            add(name, v, f);
        // Vorbis comments have two spellings of the totals; players read either.
        if (output.scheme == Scheme::Vorbis && (row == kTotalTracks || row == kTotalDiscs))
            add(row == kTotalTracks ? u"TOTALTRACKS" : u"TOTALDISCS", first, f);
    }
    return out;
}

// The output's name matters only for ttAutomatic; the other types decide the scheme by themselves.
Scheme SchemeOfTagType(tags::TTagType type, const std::u16string& outputName) {
    switch (type) {
    case tags::ttAPEv2:
        return Scheme::APE;
    case tags::ttFlac:
    case tags::ttOpusVorbis:
        return Scheme::Vorbis;
    case tags::ttMP4:
        return Scheme::MP4;
    case tags::ttWAV:
        return Scheme::WAV;
    case tags::ttWMA:
        return Scheme::WMA;
    case tags::ttAutomatic: {
        // The format an automatic save chooses first for the output's extension.
        const tags::TTagTypes types = tags::DefaultTagTypesForExtension(outputName);
        // The order counts when an extension allows several types: WAV stands before ID3v2, so a
        // set with both gives the WAV scheme. The list holds concrete types only, so the recursion
        // ends after one step.
        for (const tags::TTagType t : {tags::ttMP4, tags::ttFlac, tags::ttOpusVorbis, tags::ttWMA,
                                       tags::ttWAV, tags::ttID3v2, tags::ttAPEv2})
            if (types & tags::TagTypeBit(t)) return SchemeOfTagType(t, outputName);
        return Scheme::ID3v2;
    }
    default:
        // Types without a column of their own, ID3v1 among them, use ID3v2's names.
        return Scheme::ID3v2;
    }
}

} // namespace wavorin::tagmap
