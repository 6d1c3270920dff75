/*
 * Loads a file's tags through the engine's library and flattens them into one UTF-8 string per
 * neutral key, with a failure at any point giving an empty map.
 */
#include "library/source_fields.hpp"

#include "container/tags.hpp"
#include "field_mapping.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

namespace klangor::cli {

TagFields ReadTagFields(const std::string& path) {
    TagFields fields;
    try {
        tags::TTags tags;
        tags.LoadFromFile(text::pathToUtf16(path));
        for (const wavorin::tagmap::NeutralField& f : wavorin::tagmap::ReadFields(tags)) {
            const char* key = wavorin::tagmap::RowKey(f.row);
            // The first row that yields text for a key keeps it; later rows with that key are
            // skipped.
            if (!key || f.values.empty() || fields.contains(key)) continue;
            std::string joined;
            for (const std::u16string& v : f.values)
                if (!v.empty()) joined += (joined.empty() ? "" : ", ") + tags::toUtf8(v);
            if (!joined.empty()) fields[key] = joined;
        }
    } catch (...) {
        fields.clear(); // unreadable tags name nothing
    }
    return fields;
}

} // namespace klangor::cli
