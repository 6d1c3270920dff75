/*
 * Turns the payload of an Xtra atom into entries with typed values, gives those values as text or
 * integers, and lays entries out again as a whole atom. ParseMP4Xtra keeps each value's type
 * number and bytes as they are, so a type without its own reading survives a load and a save.
 * Decoding waits for the TMP4XtraProperty getters, where GetAsText chooses by PropType; the
 * setters replace type and bytes together. BuildMP4Xtra leaves out values without data, and with
 * them an entry that has no others.
 */
#include "mp4/mp4_xtra.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tags {

namespace {

// More entries, or values in one entry, than Windows ever writes; beyond
// them the atom is damage, not properties.
constexpr size_t kMaxEntries = 65536;
constexpr uint32_t kMaxValues = 65536;
// Entry size, name length and value count; value size and type.
constexpr uint32_t kEntryFixed = 12;
// Both sizes count their own 4-byte field, so the parser subtracts 4 to get what still follows. A
// value with 4 data bytes has size 10, of which 6 are left once the size is read.
constexpr uint32_t kValueFixed = 6;

std::u16string ascii(const char* text) {
    return u16(text);
}

} // namespace

// --- TMP4XtraProperty

std::optional<uint64_t> TMP4XtraProperty::GetAsInteger() const {
    // Empty data is no integer rather than zero, and a ninth byte would push others out of the
    // 64-bit result.
    if (Data.empty() || Data.size() > 8) return std::nullopt;
    uint64_t v = 0;
    // Goes from the last byte, the most significant, to the first: 2C 01 gives 0x01, then 0x012C =
    // 300.
    for (size_t i = Data.size(); i-- > 0;)
        v = v << 8 | Data[i];
    return v;
}

std::optional<uint64_t> TMP4XtraProperty::GetAsFileTime() const {
    if (Data.size() != 8) return std::nullopt;
    return ByteReader(Data).u64le();
}

std::u16string TMP4XtraProperty::GetAsGUID() const {
    if (Data.size() != 16) return {};
    ByteReader r(Data);
    // The length check above lets these reads go unchecked. They take the first 8 bytes, swapping
    // each group: 33 22 11 00 prints as 00112233. The last 8 are printed in stored order.
    const uint32_t a = *r.u32le();
    const uint16_t b = *r.u16le(), c = *r.u16le();
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", a, b, c,
                  Data[8], Data[9], Data[10], Data[11], Data[12], Data[13], Data[14], Data[15]);
    return ascii(text);
}

std::u16string TMP4XtraProperty::GetAsText() const {
    switch (PropType) {
    case mp4xtText: {
        std::u16string text = fromUtf16(Data, false);
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        return text;
    }
    case mp4xtFileTime: {
        const auto ticks = GetAsFileTime();
        if (!ticks) return {};
        using namespace std::chrono;
        constexpr uint64_t kTicksPerSecond = 10'000'000;
        constexpr sys_days kEpoch = year{1601} / January / 1;
        // Four-digit years only: the text has room for no more.
        constexpr sys_days kEnd = year{10000} / January / 1;
        // Dividing while still unsigned leaves at most about 1.8e12 seconds, so the cast to a
        // signed type can't overflow.
        const auto seconds = static_cast<int64_t>(*ticks / kTicksPerSecond);
        const sys_seconds at = kEpoch + std::chrono::seconds{seconds};
        if (at >= kEnd) return {};
        // Times before 1970 are negative counts. floor still rounds them down to their own
        // midnight, so the time of day stays between 0 and 86399 seconds.
        const sys_days day = floor<days>(at);
        const year_month_day date{day};
        const hh_mm_ss clock{at - day};
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                      int(clock.minutes().count()), int(clock.seconds().count()));
        return ascii(text);
    }
    case mp4xtGUID:
        return GetAsGUID();
    default: {
        const auto v = GetAsInteger();
        return v ? ascii(std::to_string(*v).c_str()) : u"";
    }
    }
}

void TMP4XtraProperty::SetAsText(const std::u16string& Text) {
    PropType = mp4xtText;
    Data.clear();
    appendUtf16le(Data, Text);
    // The terminator also makes empty text valid: it leaves two bytes of data, so a save still
    // writes the value.
    Data.insert(Data.end(), {0, 0});
}

void TMP4XtraProperty::SetAsInteger(uint64_t Value, size_t Bytes, uint16_t Type) {
    PropType = Type;
    Data.assign(Bytes, 0);
    // Stops at 8 because shifting a 64-bit value by 64 or more is undefined; further bytes stay
    // zero. A small `Bytes` cuts the high part off: 300 in one byte becomes 44.
    for (size_t i = 0; i < Bytes && i < 8; ++i)
        Data[i] = static_cast<uint8_t>(Value >> (8 * i));
}

bool TMP4XtraProperty::SetAsGUID(const std::u16string& Text) {
    // 32 hexadecimal digits in the groups 8-4-4-4-12, braces optional.
    std::string digits;
    for (const char16_t c : Text) {
        if (c == u'{' || c == u'}' || c == u'-') continue;
        // The range test must come first, as the cast would turn U+0141 into 0x41, which passes
        // for the digit A.
        if (c > 0x7F || !std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += static_cast<char>(c);
    }
    if (digits.size() != 32) return false;
    uint8_t raw[16];
    for (size_t i = 0; i < 16; ++i)
        raw[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    // The first three groups are stored little-endian, the rest as written.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // Nothing is stored before all checks have passed, so rejected text leaves the property as it
    // was.
    PropType = mp4xtGUID;
    Data.resize(16);
    for (size_t i = 0; i < 16; ++i)
        Data[i] = raw[order[i]];
    return true;
}

// --- TMP4Xtra

void TMP4Xtra::SetAsText(const std::u16string& Text) {
    Properties.clear();
    AddProperty().SetAsText(Text);
}

std::u16string TMP4Xtra::GetAsText(bool MultipleValues) const {
    if (Properties.size() == 1) return Properties.front().GetAsText();
    if (!MultipleValues) return {};
    std::u16string text;
    for (size_t i = 0; i < Properties.size(); ++i)
        text += (i > 0 ? u";" : u"") + Properties[i].GetAsText();
    return text;
}

std::optional<uint64_t> TMP4Xtra::GetAsInteger() const {
    if (Properties.empty()) return std::nullopt;
    return Properties.front().GetAsInteger();
}

int TMP4Xtra::GetTotalValidCount() const {
    int n = 0;
    for (const TMP4XtraProperty& p : Properties)
        n += p.Valid() ? 1 : 0;
    return n;
}

uint64_t TMP4Xtra::GetTotalSize(bool OnlyValid) const {
    uint64_t values = 0;
    int counted = 0;
    for (const TMP4XtraProperty& p : Properties) {
        if (OnlyValid && !p.Valid()) continue;
        values += kValueFixed + p.Data.size();
        ++counted;
    }
    // Such an entry loses its fixed part and name as well, just as BuildMP4Xtra skips it whole.
    if (OnlyValid && counted == 0) return 0;
    return kEntryFixed + toUtf8(Name).size() + values;
}

std::vector<uint8_t> BuildMP4Xtra(const std::vector<std::unique_ptr<TMP4Xtra>>& entries) {
    ByteWriter body;
    for (const auto& entry : entries) {
        ByteWriter values;
        uint32_t count = 0;
        for (const TMP4XtraProperty& p : entry->Properties) {
            if (!p.Valid()) continue;
            // A copy, so a terminator added for the file doesn't change the entry in memory.
            std::vector<uint8_t> data = p.Data;
            const bool terminated =
                data.size() >= 2 && data[data.size() - 2] == 0 && data.back() == 0;
            if (p.PropType == mp4xtText && !terminated) data.insert(data.end(), {0, 0});
            values.u32be(static_cast<uint32_t>(kValueFixed + data.size()))
                .u16be(p.PropType)
                .bytes(data);
            ++count;
        }
        // The values went into a buffer of their own because the entry's size and count, known
        // only now, stand before them.
        if (count == 0) continue;
        const std::string name = toUtf8(entry->Name);
        body.u32be(static_cast<uint32_t>(kEntryFixed + name.size() + values.size()))
            .u32be(static_cast<uint32_t>(name.size()))
            .text(name)
            .u32be(count)
            .bytes(values.data());
    }
    if (body.size() == 0) return {};
    ByteWriter atom;
    atom.u32be(static_cast<uint32_t>(8 + body.size())).fourcc("Xtra").bytes(body.data());
    return atom.take();
}

// --- the freeform counterparts

const char16_t* MP4XtraNameFor(const std::u16string& name) {
    for (const TMP4XtraAlias& a : kMP4XtraAliases)
        if (sameText(name, a.name)) return a.xtra;
    return nullptr;
}

bool IsMP4XtraAliased(const std::u16string& xtraName) {
    for (const TMP4XtraAlias& a : kMP4XtraAliases)
        if (sameText(xtraName, a.xtra)) return true;
    return false;
}

std::u16string MP4XtraShownText(const TMP4Xtra& entry) {
    if (sameText(entry.Name, u"WM/SharedUserRating")) {
        const auto rating = entry.GetAsInteger();
        // A rating with several values, or one that is no integer, shows as empty instead of
        // falling back to its plain text.
        if (!rating || entry.Properties.size() != 1) return {};
        constexpr double kWindowsTop = 99, kTop = 255;
        // 99 becomes 255, and 50 becomes 128.79, rounded to 129.
        return ascii(std::to_string(std::llround(double(*rating) / kWindowsTop * kTop)).c_str());
    }
    return entry.GetAsText(sameText(entry.Name, u"WM/Category"));
}

// --- reading

bool ParseMP4Xtra(std::span<const uint8_t> payload, std::vector<std::unique_ptr<TMP4Xtra>>& out) {
    ByteReader atom(payload);
    while (!atom.atEnd()) {
        if (out.size() >= kMaxEntries) return false;
        const auto entrySize = atom.u32be();
        // A zero size ends the list, as a zero atom size ends some atoms'
        // children. The entry size counts its own field.
        if (entrySize == 0u) return true;
        if (!entrySize || *entrySize < kEntryFixed || *entrySize - 4 > atom.remaining())
            return false;
        // This reader ends with the entry, so a wrong size inside can't reach into the next one.
        // `atom` has already moved past it, and bytes after the last value are ignored.
        ByteReader entry(*atom.bytes(*entrySize - 4));
        const auto nameLength = entry.u32be();
        const auto name = nameLength ? entry.bytes(*nameLength) : std::nullopt;
        const auto count = entry.u32be();
        if (!name || !count || *count > kMaxValues) return false;
        auto xtra = std::make_unique<TMP4Xtra>();
        xtra->Name = fromUtf8(*name);
        for (uint32_t i = 0; i < *count; ++i) {
            const auto valueSize = entry.u32be();
            // At least 2 bytes are left after this check, so the type and the data below can be
            // read without testing.
            if (!valueSize || *valueSize < kValueFixed || *valueSize - 4 > entry.remaining())
                return false;
            TMP4XtraProperty& p = xtra->Properties.emplace_back();
            p.PropType = *entry.u16be();
            const auto data = *entry.bytes(*valueSize - kValueFixed);
            p.Data.assign(data.begin(), data.end());
        }
        // Added only once all its values are read: a damaged entry is dropped whole.
        out.push_back(std::move(xtra));
    }
    return true;
}

} // namespace tags
