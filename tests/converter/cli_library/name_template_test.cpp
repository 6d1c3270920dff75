/*
 * Runs rows of templates through ParseNameTemplate and ExpandNameTemplate and compares the exact
 * text that comes out. Rejected templates are judged by their error message; accepted ones go
 * through one helper that parses, then expands against a set of tag fields. One table pins which
 * fields, fallbacks and number formats give which text, another what becomes of characters,
 * reserved names and lengths that a file system could refuse.
 */
#include "library/name_template.hpp"

#include <gtest/gtest.h>

namespace klangor::cli {
namespace {

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// A failed parse is recorded and still returns a string, so the remaining rows run; gtest's ASSERT
// macros don't work in a function that returns a value.
std::string expanded(const std::string& text, const TagFields& fields) {
    std::string error;
    const std::optional<NameTemplate> parsed = ParseNameTemplate(text, error);
    EXPECT_TRUE(parsed) << text << ": " << error;
    return parsed ? ExpandNameTemplate(*parsed, fields) : "<not parsed>";
}

TEST(NameTemplateTest, RejectsMistakesNamingThem) {
    // Columns count from 1 and in characters, not bytes: Ä takes two bytes but one column, so the
    // brace after it and a space is at 3. In the row before, {artist} fills columns 1 to 8 and the
    // spaced dash 9 to 11, which puts the open brace at 12.
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "empty name template"},
        {"//", "no file name after the last /"},
        {"{artist}/", "no file name after the last /"},
        {"{artist} - {title", "unclosed { at column 12"},
        {"Ä {artist{title}", "unclosed { at column 3"},
        {"{artist}} x", "unmatched } at column 9"},
        {"{}", "empty field name in {}"},
        {"{|artist}", "empty field name in {|artist}"},
        {"{:02}", "empty field name in {:02}"},
        {"{track:x2}", "unknown format :x2 in {track:x2}"},
        {"{track:}", "unknown format : in {track:}"},
        {"{track:0}", "unknown format :0 in {track:0}"},
        {"{track:33}", "unknown format :33 in {track:33}"},
        {"{titel}", "unknown field titel in {titel}"},
        {"{Unknown|artist}", "unknown field Unknown in {Unknown|artist}"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseNameTemplate(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(NameTemplateTest, ExpandsFieldsFallbacksAndFormats) {
    // The value 3/12 serves both track and tracktotal. The blank genre counts as absent: it takes
    // the fallback or, without one, empties the whole name.
    const TagFields full = {{"albumartist", "Various Artists"},
                            {"artist", "Nina"},
                            {"album", "Live"},
                            {"title", "Song"},
                            {"tracknumber", "3/12"},
                            {"discnumber", "1"},
                            {"totaldiscs", "2"},
                            {"date", "05/01/1999"},
                            {"genre", "  "}};
    // A1 is no number, so {track:02} passes it through unpadded.
    const TagFields sparse = {
        {"artist", "Nina"}, {"title", "Song"}, {"tracknumber", "A1"}, {"originaldate", "19870301"}};
    const struct {
        std::string text;
        const TagFields& fields;
        std::string expected;
    } cases[] = {
        {"{albumartist}/{album}/{track:02} {title}", full, "Various Artists/Live/03 Song"},
        {"{disc}-{track:3} of {tracktotal} ({disctotal}) {year}", full, "1-003 of 12 (2) 1999"},
        {"{tracknumber}/{totaltracks:04}", full, "3/0012"},
        {"{albumartist|artist|Unknown}/{title}", sparse, "Nina/Song"},
        {"{albumartist|composer|Unknown}/{title}", sparse, "Unknown/Song"},
        {"{genre|unknown} {year}", full, "unknown 1999"},
        {"{year} {track:02}", sparse, "1987 A1"},
        {"{albumartist}/{title}", sparse, ""},
        {"{artist} {tracktotal}", sparse, ""},
        {"{genre}", full, ""},
        {"{album|}/{title}", sparse, "_/Song"},
        {"/{artist}//{title}", sparse, "Nina/Song"},
        {"{{{artist}}} {{x}}", sparse, "{Nina} {x}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expanded(c.text, c.fields), c.expected) << c.text;
}

TEST(NameTemplateTest, MakesEveryNameSafe) {
    // At three bytes a sign, a 200-byte limit keeps 66 of them (198 bytes) without splitting the
    // 67th. The row of 199 letters loses its b to that limit and then the space left at the end,
    // so trimming has to follow the cut.
    const std::string euros = repeated("\u20ac", 100); // 300 bytes
    // Ill-formed UTF-8 gives one underscore per byte, hence three in a row for the surrogate. The
    // NUL row passes its length, 8, as the string would otherwise end at the NUL.
    const struct {
        std::string text, value, expected;
    } cases[] = {
        {"{artist}/{title}", "AC/DC", "AC_DC/AC_DC"},
        {"{title}", "..\\..\\etc", ".._.._etc"},
        {"{title}", "a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"{title}", "tab\there\x7f", "tab_here_"},
        {"{title}", std::string("nul\0byte", 8), "nul_byte"},
        {"{title}", "ok \xc3\xa9 bad \xc3 \xed\xa0\x80 \xff", "ok \xc3\xa9 bad _ ___ _"},
        {"{title}", "..", "_"},
        {"{title}", ".", "_"},
        {"x/ ./{title}", "ok", "x/_/ok"},
        {"{title}", "Ends with dots...", "Ends with dots"},
        {" {title}. . /y", "word", "word/y"},
        {"{title}", "con", "con_"},
        {"{title}", "Con.txt", "Con_.txt"},
        {"{title}.mp3", "LPT9", "LPT9_.mp3"},
        {"{title}", "COM0", "COM0"},
        {"{title}", "Console", "Console"},
        {"aux/nul/{title}", "ok", "aux_/nul_/ok"},
        {"a: b?/{title}", "ok", "a_ b_/ok"},
        {"{title}", euros, repeated("\u20ac", 66)},
        {"{title}", repeated("a", 199) + " b", repeated("a", 199)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expanded(c.text, {{"title", c.value}, {"artist", c.value}}), c.expected)
            << c.text << " with " << c.value;
}

} // namespace
} // namespace klangor::cli
