// Output names from a source's tags: "--name TEMPLATE".
//
// A template is literal text with "/" between folders and placeholders in
// braces; "{{" and "}}" are literal braces:
//   {albumartist|artist|Unknown}/{year} - {album}/{disc}-{track:02} {title}
//
// - {key} is a tag field by its neutral key (title, artist, albumartist,
//   album, date, genre, ...). Aliases: track = tracknumber, disc =
//   discnumber, tracktotal = totaltracks, disctotal = totaldiscs, year = the
//   first four digits in a row in date (else originaldate). A track or disc
//   number "3/12" is 3; a missing total is taken from its "/12".
// - "|" separates alternatives, tried in order. An alternative is a key when
//   it is all lower-case letters, digits and "_" and names a known key or
//   alias; anything else ("Unknown", "Various Artists", "unknown", even
//   empty) is literal text that ends the chain. The first alternative must be
//   a key.
// - ":N" or ":0N" after the alternatives pads a number (all digits) with
//   zeros to N digits (1 to 32); other values stay as they are.
// - A placeholder none of whose alternatives has a value leaves the whole
//   name empty; the caller then names the output as without a template.
//
// Every value and every piece of literal text is made safe as part of one
// folder or file name: "/", "\", ":", "*", "?", '"', "<", ">", "|", control
// characters and bytes that aren't valid UTF-8 become "_"; values lose
// surrounding white space. Each name between slashes then loses leading
// spaces and trailing dots and spaces, becomes "_" when that leaves it empty
// (so "." and ".." never get through), has "_" added after a reserved device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, also before a dot:
// "con.txt" becomes "con_.txt") and is cut to 200 bytes on a character
// boundary. A leading "/" or "//" adds no empty folder: the result is always
// relative.
#pragma once

#include "library/source_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

struct NameTemplate {
    struct Alternative {
        std::string text; // a key or alias, or literal text
        bool field = false;
    };
    // Literal text when `alternatives` is empty, a placeholder otherwise.
    struct Piece {
        std::string literal;
        std::vector<Alternative> alternatives;
        int width = 0; // zero-pad numbers to this many digits (0: as they are)
    };
    // The names between slashes, none of them empty.
    std::vector<std::vector<Piece>> components;
};

// The template in `text`; nullopt with `error` one line naming the mistake
// ("unclosed { at column 12", "unknown format :x2 in {track:x2}", ...).
std::optional<NameTemplate> ParseNameTemplate(const std::string& text, std::string& error);

// The output's path relative to the output folder, without extension, with
// "/" between folders, or "" when a placeholder has no value and no literal
// fallback.
std::string ExpandNameTemplate(const NameTemplate& nameTemplate, const TagFields& fields);

} // namespace klangor::cli
