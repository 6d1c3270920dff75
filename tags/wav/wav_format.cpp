// The WAV chunk row of the format table, and the container's operations on
// its WAV object. The module reads and writes nothing yet: its object never
// loads and every save is refused.
#include "container/format_row.hpp"

namespace tags {

void TTags::LoadWAVTags() {}
void TTags::PrepareWAVTag() {}

int TTags::SaveWAVTag(const std::u16string& _FileName, TStream* Stream) {
    PrepareWAVTag();
    return kWAVFormat.mapResult(SaveThrough(*WAVTag, _FileName, Stream));
}

namespace {

// A WAVE or RF64 file gets its ID3v2 chunk first, then these chunks.
constexpr TAudioContentType kContents[] = {actRIFFWAVE, actRF64};
constexpr const char16_t* kExtensions[] = {u".WAV", u".WAVE", u".RF64", u".BWF"};
// The module shares the ID3v2 module's numbering.
constexpr TResultMapping kResults[] = {
    {TWAVTag::kRiffTooLarge, result::kTooLarge},
    {TWAVTag::kNoExclusiveAccess, result::kNoWriteAccess},
};

} // namespace

const TTagFormat kWAVFormat = {
    .type = ttWAV,
    .name = "WAV",
    .load = [](TTags& t, const TLoadSource& s) { t.WAVTag->LoadFromStream(s.stream); },
    .loaded = TModuleObject<&TTags::WAVTag>::loaded,
    .clear = TModuleObject<&TTags::WAVTag>::clear,
    .loadFields = [](TTags& t) { t.LoadWAVTags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareWAVTag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveWAVTag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::WAVTag>::assign,
    .size = TModuleObject<&TTags::WAVTag>::size,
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
