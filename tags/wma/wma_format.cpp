// The WMA/ASF row of the format table, and the container's operations on
// its WMA object. The module reads and writes nothing yet: its object never
// loads and every save is refused.
#include "container/format_row.hpp"

namespace tags {

void TTags::LoadWMATags() {}
void TTags::PrepareWMATag() {}

int TTags::SaveWMATag(const std::u16string& _FileName) {
    PrepareWMATag();
    return kWMAFormat.mapResult(WMATag->SaveToFile(_FileName));
}

namespace {

constexpr const char16_t* kExtensions[] = {u".WMA", u".WMV", u".ASF"};
constexpr TResultMapping kResults[] = {
    {TWMATag::kOk, result::kOk},
    {TWMATag::kNoTag, result::kInvalidArgument},
    {TWMATag::kNoRuntime, result::kWMAFirst},
    {TWMATag::kNoEditor, result::kWMAFirst + 1},
    {TWMATag::kNoHeaderInfo, result::kWMAFirst + 2},
    {TWMATag::kNoAttributeCount, result::kWMAFirst + 3},
};

// Only a file whose content nobody else recognised is tried as ASF.
void load(TTags& t, const TLoadSource& s) {
    if (s.fileName.empty() || t.ID3v2Tag->Loaded || t.WAVTag->Loaded) return;
    if (!s.stream.SeekTo(0) || AudioContentTypeOfStream(s.stream) != actUnknown) return;
    s.stream.SeekTo(0);
    t.WMATag->LoadFromStream(s.stream);
}

} // namespace

const TTagFormat kWMAFormat = {
    .type = ttWMA,
    .name = "WMA",
    .load = load,
    .loaded = TModuleObject<&TTags::WMATag>::loaded,
    .clear = TModuleObject<&TTags::WMATag>::clear,
    .loadFields = [](TTags& t) { t.LoadWMATags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareWMATag(); },
    // The module writes files only.
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return stream ? result::kNotThisFormat : t.SaveWMATag(name); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::WMATag>::assign,
    .size = TModuleObject<&TTags::WMATag>::size,
    .deepDelete = nullptr,
    .facts = nullptr,
    .contents = {},
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = false,
};

} // namespace tags
