// What a format's row needs to be written: the table's types, the container,
// and the operations every module object has in common.
#pragma once

#include "container/format_registry.hpp"
#include "container/tags.hpp"

namespace tags {

// The row operations that only pass through to the container's object of
// the format (`Object` is the container member that holds it).
template <auto Object> struct TModuleObject {
    static bool loaded(const TTags& tags) { return (tags.*Object)->Loaded; }
    static void clear(TTags& tags) { (tags.*Object)->Clear(); }
    static void assign(TTags& tags, const TTags& source) {
        (tags.*Object)->Assign(*(source.*Object));
    }
    static int64_t size(const TTags& tags) { return (tags.*Object)->CalculateTagSize(); }
};

} // namespace tags
