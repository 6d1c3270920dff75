#include "flac/flac_tag.hpp"

namespace tags {

int TFlacTag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TFlacTag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TFlacTag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TFlacTag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
