#include "apev2/apev2_tag.hpp"

namespace tags {

int TAPEv2Tag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TAPEv2Tag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TAPEv2Tag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TAPEv2Tag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
