/*
 * Routes texts through one process-wide translator function, held in an atomic pointer, and fills
 * numbered placeholders. Callers translate the pattern first and insert values afterwards, so a
 * translation may reorder them.
 */
#include "texts/translation.hpp"

#include <atomic>
#include <vector>

namespace klangor {

namespace {
std::atomic<TextTranslator> installed{nullptr};
} // namespace

void SetTextTranslator(TextTranslator translator) {
    installed.store(translator);
}

std::string Translate(const char* context, const char* text) {
    if (const TextTranslator translator = installed.load()) {
        std::string translated = translator(context, text);
        if (!translated.empty()) return translated;
    }
    return text;
}

std::string FormatText(const std::string& pattern, std::initializer_list<std::string> arguments) {
    const std::vector<std::string> values(arguments);
    std::string out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const size_t index = static_cast<size_t>(next - '1');
        // A character below '1' wraps index to a huge value, but the range test rejects it first.
        // Inserted values are not scanned again, so a "%2" inside an argument stays literal.
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < values.size()) {
            out += values[index];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace klangor
