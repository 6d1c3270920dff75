// UTF-16 (the text of every interface) to and from UTF-8 (file names on this
// platform). Shared by the engine and the audio layer, which link nothing in
// common.
#pragma once

#include <string>

namespace text {

inline std::string toUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // an unpaired surrogate can't be written as UTF-8
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace detail {

// Decodes the character at `i`; `length` is how many bytes it took. False
// (with U+FFFD) for a byte that doesn't begin a well-formed character:
// a broken or truncated sequence, an overlong form, a surrogate.
inline bool decodeUtf8(const std::string& text, size_t i, char32_t& c, size_t& length) {
    auto b = static_cast<unsigned char>(text[i]);
    c = 0xFFFD;
    size_t extra = 0;
    if (b < 0x80) {
        c = b;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        extra = 3;
    } else {
        length = 1;
        return false; // a continuation byte or 0xF8 and above
    }
    size_t j = 1;
    for (; j <= extra && i + j < text.size(); ++j) {
        auto cont = static_cast<unsigned char>(text[i + j]);
        if ((cont & 0xC0) != 0x80) break;
        c = (c << 6) | (cont & 0x3F);
    }
    length = j;
    // Overlong forms and surrogates are not characters: "\xC1\xAB" is
    // not an 'k', which would slip past every check made on the bytes.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (j <= extra || c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        c = 0xFFFD;
        return false;
    }
    return true;
}

inline void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

} // namespace detail

// Text: whatever isn't well-formed UTF-8 becomes U+FFFD, one per broken
// sequence.
inline std::u16string fromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        char32_t c = 0;
        detail::decodeUtf8(text, i, c, length);
        detail::appendUtf16(out, c);
    }
    return out;
}

// File names are bytes here and need not be UTF-8. A byte that isn't part
// of a well-formed character travels through UTF-16 as the unpaired low
// surrogate U+DC80 to U+DCFF and comes back as itself, so every name
// survives the trip through the interfaces' UTF-16 strings.
inline std::u16string pathToUtf16(const std::string& path) {
    std::u16string out;
    out.reserve(path.size());
    for (size_t i = 0, length = 0; i < path.size(); i += length) {
        char32_t c = 0;
        if (detail::decodeUtf8(path, i, c, length)) {
            detail::appendUtf16(out, c);
        } else {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(path[i]));
            length = 1;
        }
    }
    return out;
}

inline std::string pathFromUtf16(const std::u16string& path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        const bool escaped = i < path.size() && path[i] >= 0xDC80 && path[i] <= 0xDCFF &&
                             !(i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF);
        if (!escaped && i < path.size()) continue;
        out += toUtf8(path.substr(start, i - start));
        if (escaped) out += static_cast<char>(path[i] - 0xDC00);
        start = i + 1;
    }
    return out;
}

} // namespace text
