#include "tag_transfer.hpp"

namespace wavorin {

std::unique_ptr<CollectedTags> collectTags(const std::u16string&) {
    return nullptr; // the tag library is not part of the engine yet
}

} // namespace wavorin
