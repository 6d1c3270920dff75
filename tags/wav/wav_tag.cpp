#include "wav/wav_tag.hpp"

namespace tags {

int TWAVTag::LoadFromFile(const std::u16string&) {
    Clear();
    return kNoTag;
}

int TWAVTag::LoadFromStream(TStream&) {
    Clear();
    return kNoTag;
}

int TWAVTag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TWAVTag::SaveToStream(TStream&) {
    return kNotSupported;
}

} // namespace tags
