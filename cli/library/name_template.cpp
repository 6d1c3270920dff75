/*
 * Turns a naming template into a list of path components, each a row of literal and placeholder
 * pieces, then fills that structure from a source's tags to give a relative output path. Parsing
 * walks the text from left to right, gathers pieces for the current component, closes it at a
 * slash, and settles whether an alternative is a field or literal text. Expansion relies on that
 * decision and takes the first alternative with a value. Both stages read the same alias table, so
 * a name accepted in parsing resolves in expansion. No state is kept between calls, so one parsed
 * template can serve many sources.
 */
#include "library/name_template.hpp"

#include "driver/safe_names.hpp"
#include "field_mapping.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>

namespace klangor::cli {

namespace {

// Has to stay below 100, because parseWidth turns down more than two digits before it compares
// with this.
constexpr int kMaxWidth = 32;

struct Alias {
    const char* name;
    const char* key;
};
// "year" has no key of its own: it is read out of date or originaldate.
constexpr Alias kAliases[] = {{"track", "tracknumber"},
                              {"disc", "discnumber"},
                              {"tracktotal", "totaltracks"},
                              {"disctotal", "totaldiscs"},
                              {"year", "year"}};

// Names that aren't aliases come back unchanged, so fieldValue compares canonical keys only and
// {tracktotal} and {totaltracks} behave alike.
std::string canonicalKey(const std::string& name) {
    for (const Alias& alias : kAliases)
        if (name == alias.name) return alias.key;
    return name;
}

// Lower-case letters, digits and "_" naming a row of the field table or an
// alias; anything else in a placeholder is literal text.
bool knownKey(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    // Aliases are tried before the field table because "year" exists only here.
    for (const Alias& alias : kAliases)
        if (name == alias.name) return true;
    return wavorin::tagmap::RowOfKey(name.c_str()) >= 0;
}

// 1-based column of byte `pos`, counting characters rather than bytes.
size_t column(const std::string& text, size_t pos) {
    size_t characters = 0;
    // UTF-8 continuation bytes (10xxxxxx) aren't counted: in "é{" the brace is at byte 2 but in
    // column 2, not 3.
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
    return characters + 1;
}

// ":N" or ":0N" (without the colon) as a width in [1, kMaxWidth]; 0 when
// it is neither.
int parseWidth(const std::string& format) {
    // Drops one leading zero, so "2" and "02" both give 2 and "032" gives 32, while "0" leaves no
    // digits and is refused.
    const std::string_view digits = std::string_view(format).substr(format.starts_with('0'));
    if (digits.empty() || digits.size() > 2) return 0;
    int width = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        width = width * 10 + (c - '0');
    }
    return width <= kMaxWidth ? width : 0;
}

// The inside of "{...}": alternatives separated by "|", then maybe a format.
bool parsePlaceholder(const std::string& body, NameTemplate::Piece& piece, std::string& error) {
    const std::string whole = "{" + body + "}";
    // The first colon starts the format, so a literal alternative can't contain one:
    // "{artist|a:b}" fails with the unknown format "b".
    const size_t colon = body.find(':');
    if (colon != std::string::npos) {
        const std::string format = body.substr(colon + 1);
        piece.width = parseWidth(format);
        if (piece.width == 0) {
            error = "unknown format :" + format + " in " + whole;
            return false;
        }
    }
    const std::string names = body.substr(0, colon);
    for (size_t start = 0;;) {
        const size_t bar = names.find('|', start);
        // At the last alternative `bar` is npos, and the oversized count makes substr take the
        // rest. Even an empty body yields one alternative, so front() below is valid.
        const std::string name = names.substr(start, bar - start);
        piece.alternatives.push_back({name, knownKey(name)});
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // A placeholder that starts with literal text is a typo, not a choice.
    const std::string& first = piece.alternatives.front().text;
    if (first.empty()) {
        error = "empty field name in " + whole;
        return false;
    }
    if (!piece.alternatives.front().field) {
        error = "unknown field " + first + " in " + whole;
        return false;
    }
    return true;
}

// A piece without alternatives is literal text, so characters join the last piece until a
// placeholder comes between. Multi-byte characters arrive byte by byte and end up whole again.
void addLiteral(std::vector<NameTemplate::Piece>& pieces, char c) {
    if (pieces.empty() || !pieces.back().alternatives.empty()) pieces.emplace_back();
    pieces.back().literal += c;
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A field's value without surrounding white space; nullopt when missing or
// blank.
std::optional<std::string> stored(const TagFields& fields, const std::string& key) {
    const auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    const std::string_view value = trimmed(it->second);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// "3/12": the number (first) or the total (second) of a track or disc number.
std::optional<std::string> numberPart(const TagFields& fields, const std::string& key, bool total) {
    const std::optional<std::string> value = stored(fields, key);
    if (!value) return std::nullopt;
    const size_t slash = value->find('/');
    if (slash == std::string::npos) {
        if (total) return std::nullopt;
        return value;
    }
    // The part is trimmed again because spaces may surround the slash: "3 / 12" gives "3" and
    // "12". With "3/" the total is empty and counts as missing.
    const std::string_view part = trimmed(total ? std::string_view(*value).substr(slash + 1)
                                                : std::string_view(*value).substr(0, slash));
    if (part.empty()) return std::nullopt;
    return std::string(part);
}

// The first four digits in a row in date, else in originaldate: "2019" from
// "2019-05-01", "05/01/2019" or "20190501".
std::optional<std::string> year(const TagFields& fields) {
    for (const char* key : {"date", "originaldate"}) {
        const std::optional<std::string> value = stored(fields, key);
        if (!value) continue;
        const auto digit = [&](size_t i) {
            // The bounds check lets the loop below ask for i + 3 near the end of the value without
            // reading past it.
            return i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i]));
        };
        for (size_t i = 0; i < value->size(); ++i)
            if (digit(i) && digit(i + 1) && digit(i + 2) && digit(i + 3))
                return value->substr(i, 4);
    }
    return std::nullopt;
}

// A total field of its own wins over the second half of the number: totaltracks "10" beside
// tracknumber "3/12" gives 10. Nullopt makes the caller try the next alternative.
std::optional<std::string> fieldValue(const TagFields& fields, const std::string& name) {
    const std::string key = canonicalKey(name);
    if (key == "year") return year(fields);
    if (key == "tracknumber" || key == "discnumber") return numberPart(fields, key, false);
    if (key == "totaltracks" || key == "totaldiscs") {
        if (std::optional<std::string> total = stored(fields, key)) return total;
        return numberPart(fields, key == "totaltracks" ? "tracknumber" : "discnumber", true);
    }
    return stored(fields, key);
}

// Pads only and never cuts: at width 2, "3" becomes "03", while "123" and "A1" stay as they are.
// Width 0, meaning no format was given, changes nothing.
std::string zeroPadded(std::string value, int width) {
    const bool number = std::all_of(value.begin(), value.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (number && value.size() < static_cast<size_t>(width))
        value.insert(0, static_cast<size_t>(width) - value.size(), '0');
    return value;
}

} // namespace

std::optional<NameTemplate> ParseNameTemplate(const std::string& text, std::string& error) {
    NameTemplate result;
    std::vector<NameTemplate::Piece> pieces;
    const auto endComponent = [&] {
        // Skipping empty components makes "//a" the same as "a" and keeps the rule that no
        // component is empty.
        if (!pieces.empty()) result.components.push_back(std::move(pieces));
        pieces.clear();
    };
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        // Doubled braces are tested before single ones, so "{{{track}}}" reads as a literal "{",
        // the placeholder and a literal "}".
        const bool doubled = pos + 1 < text.size() && text[pos + 1] == c;
        if ((c == '{' || c == '}') && doubled) {
            addLiteral(pieces, c);
            pos += 2;
        } else if (c == '{') {
            // Searching for either brace catches a placeholder that was never closed: in "{artist
            // {title}" the next brace is another "{", so the error points at the first one.
            const size_t end = text.find_first_of("{}", pos + 1);
            if (end == std::string::npos || text[end] == '{') {
                error = "unclosed { at column " + std::to_string(column(text, pos));
                return std::nullopt;
            }
            NameTemplate::Piece piece;
            if (!parsePlaceholder(text.substr(pos + 1, end - pos - 1), piece, error))
                return std::nullopt;
            pieces.push_back(std::move(piece));
            pos = end + 1;
        } else if (c == '}') {
            error = "unmatched } at column " + std::to_string(column(text, pos));
            return std::nullopt;
        } else if (c == '/') {
            endComponent();
            ++pos;
        } else {
            addLiteral(pieces, c);
            ++pos;
        }
    }
    // A trailing slash would otherwise go unnoticed, since the empty component after it is dropped
    // and the last folder would become the file name.
    if (text.ends_with('/')) {
        error = "no file name after the last /";
        return std::nullopt;
    }
    endComponent();
    if (result.components.empty()) {
        error = "empty name template";
        return std::nullopt;
    }
    return result;
}

std::string ExpandNameTemplate(const NameTemplate& nameTemplate, const TagFields& fields) {
    std::string path;
    for (const std::vector<NameTemplate::Piece>& pieces : nameTemplate.components) {
        std::string name;
        for (const NameTemplate::Piece& piece : pieces) {
            if (piece.alternatives.empty()) {
                name += SafeCharacters(piece.literal);
                continue;
            }
            std::optional<std::string> value;
            for (const NameTemplate::Alternative& alternative : piece.alternatives) {
                // A literal alternative has a value even when its text is empty, so it ends the
                // chain: "{year|}" gives nothing when no year is found, instead of failing the
                // whole name.
                value = alternative.field ? fieldValue(fields, alternative.text) : alternative.text;
                if (value) break;
            }
            // One missing value gives up the whole path, including folders already built, even if
            // the gap is in a folder name.
            if (!value) return ""; // the caller falls back to the source's own name
            name += SafeCharacters(zeroPadded(*value, piece.width));
        }
        if (!path.empty()) path += '/';
        // Runs on the joined name because its rules on trailing dots, reserved names and length
        // concern the component as a whole, not single pieces.
        path += SafeComponent(name);
    }
    return path;
}

} // namespace klangor::cli
