#include "tag_transfer.hpp"

#include "container/tags.hpp"
#include "mp4/mp4_tag.hpp"
#include "utf.hpp"

namespace wavorin {

namespace {

// An MP4 output keeps what its own encoder wrote of itself: the gapless
// values ("iTunSMPB") and the encoder's name ("©too") go back into the
// fields the save writes.
void keepEncoderFacts(tags::TTags& tags, const std::u16string& output) {
    tags::TMP4Tag own;
    own.ParseCoverArts = false;
    own.ParseMediaAttributes = false;
    own.ParseXtra = false;
    own.LoadFromFile(output);
    if (!own.FValid) return; // not an MP4 file
    if (const std::u16string gapless = own.GetCommon(u"iTunSMPB", u"com.apple.iTunes");
        !gapless.empty())
        tags.Add(u"iTunSMPB")->Value = gapless;
    if (const std::u16string tool = own.GetText(u"©too"); !tool.empty())
        tags.Add(u"ENCODERTOOL")->Value = tool;
}

class ContainerTags final : public CollectedTags {
public:
    explicit ContainerTags(const std::u16string& source) { tags_.LoadFromFile(source); }

    TagWrite writeInto(tags::FilePin& output, std::span<const tags::TTagType> tagTypes) override {
        // A source with pictures alone still gives its cover to the output.
        if (tags_.Count() == 0 && tags_.CoverArtCount() == 0) return TagWrite::Done;
        // How the source was encoded is false for the output.
        tags_.Clear(u"iTunSMPB");
        tags_.Clear(u"ENCODERTOOL");
        const tags::ScopedFilePin pinned(output);
        const std::u16string name = text::pathToUtf16(output.path());
        keepEncoderFacts(tags_, name);
        bool failed = false;
        for (const tags::TTagType type : tagTypes) {
            failed = tags::result::IsWriteFailure(tags_.SaveToFile(name, type)) || failed;
            if (output.replaced()) return TagWrite::OutputReplaced;
        }
        return failed ? TagWrite::WriteFailed : TagWrite::Done;
    }

private:
    tags::TTags tags_;
};

} // namespace

std::unique_ptr<CollectedTags> collectTags(const std::u16string& sourceFileName) {
    try {
        return std::make_unique<ContainerTags>(sourceFileName);
    } catch (...) {
        return nullptr; // no tags is better than no output
    }
}

} // namespace wavorin
