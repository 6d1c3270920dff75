#include "mp4/mp4_tag.hpp"

namespace tags {

int TMP4Tag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TMP4Tag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TMP4Tag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TMP4Tag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
