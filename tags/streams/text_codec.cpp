/*
 * Turns stored tag bytes into UTF-16 strings and back, and adds the ASCII-only name comparison,
 * trimming, size and list texts that go with them. The 8-bit conversions work byte by byte with
 * one shared table, while UTF-8 conversion is handed to the `text` namespace. Bytes that may be
 * either encoding go through the strict UTF-8 check first and fall back to Windows-1252, where
 * each byte has a meaning. The functions keep no state between calls.
 */
#include "text_codec.hpp"

#include "streams/byte_io.hpp"
#include "utf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tags {

namespace {

// Bytes 0x80..0x9F of Windows-1252; the rest of the page is ISO-8859-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

std::u16string fromLatin1(std::span<const uint8_t> bytes) {
    return std::u16string(bytes.begin(), bytes.end());
}

std::string toLatin1(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += static_cast<char>(c & 0xFF);
    return out;
}

std::u16string fromWindows1252(std::span<const uint8_t> bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes)
        out += b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    return out;
}

std::string toWindows1252(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // Only U+0080..U+009F and units above U+00FF get here. U+20AC is entry 0 and becomes 0x80;
        // U+0085 isn't in the table and stays '?'. A surrogate pair is two units and so gives two
        // '?'.
        char mapped = '?';
        for (size_t i = 0; i < kCp1252High.size(); ++i)
            if (kCp1252High[i] == c) mapped = static_cast<char>(0x80 + i);
        out += mapped;
    }
    return out;
}

std::u16string fromUtf8(std::span<const uint8_t> bytes) {
    return text::fromUtf8(std::string(bytes.begin(), bytes.end()));
}

bool IsValidUtf8(std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t lead = bytes[i];
        size_t length = 0;
        // `least` is the smallest code point that needs this many bytes; a smaller result is an
        // overlong form. C0 80 decodes to 0, below 0x80, and is refused.
        uint32_t cp = 0, least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte without a lead (0x80..0xBF), or 0xF8 and above.
            return false;
        }
        // `i` is below the size here, so the subtraction can't wrap. A sequence cut off by the end
        // makes the whole text invalid.
        if (bytes.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        }
        // The range test needs the finished code point: ED A0 80 has correct continuation bytes
        // but gives 0xD800, a surrogate.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::u16string fromUtf8OrWindows1252(std::span<const uint8_t> bytes) {
    // Empty and pure ASCII input pass the check. A lone E9 announces three bytes, fails, and is
    // read as U+00E9.
    return IsValidUtf8(bytes) ? fromUtf8(bytes) : fromWindows1252(bytes);
}

std::string toUtf8(const std::u16string& text) {
    return text::toUtf8(text);
}

std::u16string fromUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // A byte order mark isn't interpreted: it would come out as an ordinary character, so the
    // caller picks the order and skips the mark.
    ByteReader r(bytes);
    // An odd last byte is no code unit and is dropped.
    while (const auto unit = bigEndian ? r.u16be() : r.u16le())
        out += static_cast<char16_t>(*unit);
    return out;
}

void appendUtf16le(std::vector<uint8_t>& out, const std::u16string& text) {
    // The writer takes over the vector and `take` hands it back below; neither a byte order mark
    // nor a terminating 0 is added.
    ByteWriter w(std::move(out));
    for (const char16_t c : text)
        w.u16le(c);
    out = w.take();
}

namespace {
char16_t foldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}
} // namespace

std::u16string UpperExtension(const std::u16string& fileName) {
    const size_t slash = fileName.find_last_of(u'/');
    const size_t dot = fileName.find_last_of(u'.');
    // A dot before the last '/' belongs to a folder: "a.b/track" has no extension, while ".flac"
    // is all extension.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
    return upperAscii(fileName.substr(dot));
}

std::u16string SizeText(uint64_t bytes) {
    if (bytes < 1024) return u16((std::to_string(bytes) + " Byte").c_str());
    static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // The unit is chosen before rounding, so 1048575 bytes show as "1024.00 KB". The second
    // condition keeps the index inside the table.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", value, kUnits[unit]);
    return u16(text);
}

bool sameText(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::u16string upperAscii(std::u16string text) {
    for (char16_t& c : text)
        c = foldAscii(c);
    return text;
}

std::u16string u16(const char* ascii) {
    std::u16string out;
    // Going through unsigned char stops a negative char from being sign-extended, which would turn
    // 0xE9 into 0xFFE9.
    for (; *ascii; ++ascii)
        out += static_cast<char16_t>(static_cast<unsigned char>(*ascii));
    return out;
}

std::u16string NameValueListText(const std::vector<std::u16string>& List) {
    std::u16string text;
    for (const std::u16string& entry : List) {
        const size_t eq = entry.find(u'=');
        // Without "=" `eq` is npos and the whole entry is the name. The empty value line is still
        // written, since reading relies on lines coming in pairs.
        text += entry.substr(0, eq) + u"\r\n";
        if (eq != std::u16string::npos) text += entry.substr(eq + 1);
        text += u"\r\n";
    }
    return text;
}

std::vector<std::u16string> NameValueListEntries(const std::u16string& Text) {
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < Text.size();) {
        // A last line without CR LF ends at the text's end. Empty lines are kept, as dropping one
        // would shift each later name and value.
        const size_t end = std::min(Text.find(u"\r\n", start), Text.size());
        lines.push_back(Text.substr(start, end - start));
        start = end + 2;
    }
    std::vector<std::u16string> entries;
    for (size_t i = 0; i < lines.size(); i += 2)
        entries.push_back(lines[i] + u"=" + (i + 1 < lines.size() ? lines[i + 1] : u""));
    return entries;
}

std::u16string trimmed(const std::u16string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ')
        ++begin;
    while (end > begin && text[end - 1] <= u' ')
        --end;
    return text.substr(begin, end - begin);
}

} // namespace tags
