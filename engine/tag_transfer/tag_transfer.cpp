#include "tag_transfer.hpp"

#include "container/tags.hpp"
#include "utf.hpp"

namespace wavorin {

namespace {

class ContainerTags final : public CollectedTags {
public:
    explicit ContainerTags(const std::u16string& source) { tags_.LoadFromFile(source); }

    TagWrite writeInto(tags::FilePin& output, std::span<const tags::TTagType> tagTypes) override {
        // Pictures travel with text: a source with pictures alone writes nothing.
        if (tags_.Count() == 0) return TagWrite::Done;
        // How the source was encoded is false for the output.
        tags_.Clear(u"iTunSMPB");
        tags_.Clear(u"ENCODERTOOL");
        const tags::ScopedFilePin pinned(output);
        const std::u16string name = text::pathToUtf16(output.path());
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
