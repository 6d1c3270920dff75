// The MP4 row of the format table, and the container's operations on its
// MP4 object. The module reads and writes nothing yet: its object never
// loads and every save is refused.
#include "container/format_row.hpp"

namespace tags {

void TTags::LoadMP4Tags() {}
void TTags::PrepareMP4Tag() {}

int TTags::SaveMP4Tag(const std::u16string& _FileName, bool, TStream* Stream) {
    MP4Tag->KeepPadding = MP4KeepPadding;
    PrepareMP4Tag();
    return kMP4Format.mapResult(SaveThrough(*MP4Tag, _FileName, Stream));
}

namespace {

constexpr TAudioContentType kContents[] = {actMP4};
constexpr const char16_t* kExtensions[] = {u".MP4", u".M4A", u".M4B", u".ALAC"};
// Codes 0 to 6 follow the common rule.
constexpr TResultMapping kResults[] = {
    {TMP4Tag::kTooLarge, result::kTooLarge},
    {TMP4Tag::kVersionNotSupported, result::kVersionNotSupported},
    {TMP4Tag::kNotMP4, result::kNotThisFormat},
    {TMP4Tag::kNoWriteAccess, result::kNoWriteAccess},
    {TMP4Tag::kStcoNotCorrected, result::kMP4OffsetsStco},
    {TMP4Tag::kCo64NotCorrected, result::kMP4OffsetsCo64},
};

} // namespace

const TTagFormat kMP4Format = {
    .type = ttMP4,
    .name = "MP4",
    .load =
        [](TTags& t, const TLoadSource& s) {
            t.MP4Tag->ParseCoverArts = t.ParseCoverArts;
            t.MP4Tag->LoadFromStream(s.stream);
        },
    .loaded = TModuleObject<&TTags::MP4Tag>::loaded,
    .clear = TModuleObject<&TTags::MP4Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadMP4Tags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareMP4Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool buffered) { return t.SaveMP4Tag(name, buffered, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::MP4Tag>::assign,
    .size = TModuleObject<&TTags::MP4Tag>::size,
    .deepDelete = nullptr,
    .facts = nullptr,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = true,
};

} // namespace tags
