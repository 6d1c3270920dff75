#include "tag_transfer.hpp"

#include "container/tags.hpp"

namespace wavorin {

namespace {

class ContainerTags final : public CollectedTags {
public:
    explicit ContainerTags(const std::u16string& source) { tags_.LoadFromFile(source); }

    void writeInto(const std::u16string& output,
                   std::span<const tags::TTagType> tagTypes) override {
        // Pictures travel with text: a source with pictures alone writes nothing.
        if (tags_.Count() == 0) return;
        // How the source was encoded is false for the output.
        tags_.Clear(u"iTunSMPB");
        tags_.Clear(u"ENCODERTOOL");
        for (const tags::TTagType type : tagTypes)
            tags_.SaveToFile(output, type);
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
