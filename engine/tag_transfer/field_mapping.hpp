// How fields cross from one tag format to another. Every format names a
// field its own way (the date is "TDRC" in ID3v2.4, "DATE" in Vorbis
// comments, "©day" in MP4, "WM/Year" in ASF, "ICRD" in a WAV INFO list), and
// the tag container keeps the names each format module loads. A conversion
// reads the source's fields into one neutral set and writes them under the
// names the output's format conventionally uses; the table of those names is
// at the top of field_mapping.cpp.
#pragma once

#include "container/tag_types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tags {
class TTags;
}

namespace wavorin::tagmap {

// The naming schemes, one per family of tag formats (the table's columns).
enum class Scheme { ID3v2, Vorbis, APE, MP4, WMA, WAV };

// One field in neutral form.
struct NeutralField {
    int row = -1;        // the table's row; -1 for a field the table doesn't know
    std::u16string name; // the name it was loaded under (unknown fields keep it)
    std::vector<std::u16string> values;
    std::u16string language, description; // comments and lyrics
    tags::TExtTagType extType = tags::ettUnknown;
};

// The scheme of the format the container's fields mostly came from: the
// loaded format of highest load priority (ID3v1 only when nothing else was
// loaded). Where two formats use one name for different fields (MP4's date
// loads as the field ID3v2 uses for the release date), the source's scheme
// decides.
Scheme SourceScheme(const tags::TTags& tags);

// The container's fields in neutral form: names found in the table, several
// values kept apart, "n/total" numbers split, compilation flags and ratings
// on one scale, ReplayGain gains from Opus's R128 gains, and what ID3v2
// keeps in frames no field reaches (the date's day and time, the
// MusicBrainz recording id, the compilation flag).
std::vector<NeutralField> ReadFields(const tags::TTags& tags);

struct Output {
    Scheme scheme = Scheme::ID3v2;
    bool opus = false;  // Vorbis comments of an Opus stream: R128 gains
    int id3Version = 3; // ID3v2: 2.3 joins several values with "/"
};

// A field under its output name, as the container's list holds it.
struct WrittenField {
    std::u16string name, value, language, description;
    tags::TExtTagType extType = tags::ettUnknown;
};

struct Rendering {
    std::vector<WrittenField> fields;
    // ID3v2 frames that no container name reaches, set on the tag directly:
    // "TCMP", the "UFID" of the MusicBrainz recording id and "POPM".
    bool compilation = false;
    std::u16string musicBrainzRecordingId;
    uint8_t popularimeter = 0; // 0 = no rating
};

// The neutral key of a table row ("title", "albumartist", "tracknumber",
// "replaygain_track_gain", ...); nullptr for a row outside the table.
const char* RowKey(int row);
// The row of a neutral key; -1 when the table has none.
int RowOfKey(const char* key);
// The names of the container's fields that read as `row` (ReadFields's
// reading of the source's names).
std::vector<std::u16string> NamesOfRow(const tags::TTags& tags, int row);

Rendering WriteFields(const std::vector<NeutralField>& fields, const Output& output);

// The scheme of a tag type; an automatic save goes by the output's extension.
Scheme SchemeOfTagType(tags::TTagType type, const std::u16string& outputName);

} // namespace wavorin::tagmap
