#include "driver/safe_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>

namespace klangor {

namespace {

constexpr size_t kMaxComponentBytes = 200; // leaves room for an extension and " (1)"

// The length of the valid UTF-8 sequence at `i`; 0 when the byte there
// doesn't start one (stray continuation bytes, overlong forms, surrogates,
// code points past U+10FFFF, cut-off sequences).
size_t utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// Windows and FAT take "con.txt" for the device CON just like "CON" itself.
bool reservedDevice(std::string base) {
    static constexpr std::array<std::string_view, 4> kNames = {"CON", "PRN", "AUX", "NUL"};
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(kNames.begin(), kNames.end(), base) != kNames.end()) return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

void trimEnds(std::string& name) {
    name.erase(0, name.find_first_not_of(' '));
    const size_t last = name.find_last_not_of(". ");
    name.erase(last == std::string::npos ? 0 : last + 1);
}

} // namespace

std::string SafeCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            out += '_';
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool rejected =
            length == 1 &&
            (c < 0x20 || c == 0x7F ||
             std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos);
        out += rejected ? std::string(1, '_') : text.substr(i, length);
        i += length;
    }
    return out;
}

std::string SafeComponent(std::string name) {
    trimEnds(name);
    std::string base = name.substr(0, name.find('.'));
    base.erase(base.find_last_not_of(' ') + 1);
    if (reservedDevice(base))
        name.insert(name.begin() + static_cast<std::ptrdiff_t>(base.size()), '_');
    if (name.size() > kMaxComponentBytes) {
        size_t cut = kMaxComponentBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
        trimEnds(name); // the cut may end on a space or a dot
    }
    return name.empty() ? "_" : name;
}

} // namespace klangor
