// The APEv2 row of the format table, and the container's operations on
// its APEv2 object. The module reads and writes nothing yet: its object
// never loads and every save is refused.
#include "container/format_row.hpp"

namespace tags {

void TTags::LoadAPEv2Tags() {}
void TTags::PrepareAPEv2Tag() {}

int TTags::SaveAPEv2Tag(const std::u16string& _FileName, TStream* Stream) {
    APEv2Tag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareAPEv2Tag();
    return kAPEv2Format.mapResult(SaveThrough(*APEv2Tag, _FileName, Stream));
}

namespace {

constexpr TAudioContentType kContents[] = {actMonkeysAudio, actOptimFROG, actMusepack, actWavPack};
constexpr const char16_t* kExtensions[] = {u".APE", u".MPC", u".WV", u".OFR"};

} // namespace

const TTagFormat kAPEv2Format = {
    .type = ttAPEv2,
    .name = "APEv2",
    .load = [](TTags& t, const TLoadSource& s) { t.APEv2Tag->LoadFromStream(s.stream); },
    .loaded = TModuleObject<&TTags::APEv2Tag>::loaded,
    .clear = TModuleObject<&TTags::APEv2Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadAPEv2Tags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareAPEv2Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveAPEv2Tag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::APEv2Tag>::assign,
    .size = TModuleObject<&TTags::APEv2Tag>::size,
    .deepDelete = nullptr,
    .facts = nullptr,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = true,
    .supplementary = false,
    .results = {},
    .commonResults = true,
};

} // namespace tags
