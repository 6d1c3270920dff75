#include "ogg/opus_tag.hpp"

namespace tags {

int TOpusTag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TOpusTag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TOpusTag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TOpusTag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
