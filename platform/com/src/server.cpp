/*
 * Holds the count that AutomationObject's constructor and destructor change, and the name
 * comparison its GetIDsOfNames uses.
 */
#include "automation_object.hpp"

namespace com {

std::atomic<long>& serverReferences() {
    static std::atomic<long> count{0};
    return count;
}

bool sameName(const OLECHAR* a, const char16_t* b) {
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // Both must end together, so a mere prefix doesn't match.
    return *a == *b;
}

} // namespace com
