#include "wma/wma_tag.hpp"

namespace tags {

int TWMATag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TWMATag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TWMATag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TWMATag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
