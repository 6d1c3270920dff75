// libFuzzer target: arbitrary bytes as an ASF file. The attributes are read
// from a stream and straight from the bytes (both must agree); every value
// must fit in the header it came from, a load that fails must leave nothing
// behind, and what was read must go into the container: every sound picture
// as a picture, the attributes as fields. A new header is built over the
// bytes from what was read (a sound header must give one that reads back
// sound and builds again to the same bytes), and the attributes are saved
// into a copy of the bytes and loaded again.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/format_registry.hpp"
#include "container/tags.hpp"
#include "wma/asf_objects.hpp"
#include "wma/asf_writer.hpp"
#include "wma/wma_tag.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_wma: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tags::TWMATag tag;
    tags::TReadMemoryStream in(data, size);
    const int result = tag.LoadFromStream(in);
    if (result != tags::TWMATag::kOk) {
        require(tag.Frames.empty() && !tag.Loaded, "a failed load kept attributes");
        return 0;
    }
    require(tag.Loaded == !tag.Frames.empty(), "Loaded does not match the attributes");

    tags::TASFHeader header;
    require(tags::ParseASFHeader(std::span(data, size), header) == tags::TASFRead::Ok,
            "the bytes read differently from the stream");
    require(header.Attributes.size() == tag.Frames.size(), "the attribute counts differ");
    require(header.Damaged == tag.Damaged, "the damage reports differ");

    size_t valueBytes = 0;
    int pictures = 0;
    for (int i = 0; i < tag.Count(); ++i) {
        const tags::TWMATagFrame& frame = *tag.Frames[static_cast<size_t>(i)];
        require(frame.Stream.Bytes() == header.Attributes[static_cast<size_t>(i)].Value,
                "a value differs");
        valueBytes += frame.Stream.Bytes().size();
        frame.GetAsText();
        frame.GetAsInteger();
        std::vector<std::u16string> list;
        frame.GetAsList(list);
        tags::TWMAPicture picture;
        if (tag.GetCoverArtFromFrame(i, picture)) {
            require(picture.Data.size() < frame.Stream.Bytes().size(),
                    "a picture is larger than its value");
            if (!picture.Data.empty()) ++pictures;
        }
    }
    require(valueBytes <= size, "the values are larger than the file");

    tags::TASFHeaderParts parts;
    const tags::TASFWrite built =
        tags::BuildASFHeader(std::span(data, size), header.Attributes, parts);
    if (!header.Damaged)
        require(built == tags::TASFWrite::Ok || built == tags::TASFWrite::TooLarge,
                "a sound header could not be rebuilt");
    if (built == tags::TASFWrite::Ok) {
        const std::vector<uint8_t> bytes = parts.Build(0);
        tags::TASFHeader again;
        require(tags::ParseASFHeader(bytes, again) == tags::TASFRead::Ok && !again.Damaged,
                "the rebuilt header does not read back");
        tags::TASFHeaderParts twice;
        require(tags::BuildASFHeader(bytes, again.Attributes, twice) == tags::TASFWrite::Ok &&
                    twice.Build(0) == bytes,
                "building from the rebuilt header changes it");
    }

    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    if (tag.SaveToStream(copy) == tags::TWMATag::kOk) {
        tags::TWMATag saved;
        require(saved.LoadFromStream(copy) == tags::TWMATag::kOk && !saved.Damaged,
                "a saved file does not load back");
        require(saved.Count() == tag.Count(), "a save lost or made up attributes");
    }

    // Other formats may find tags of their own in the bytes; the container
    // is checked when only the ASF header was found.
    tags::TTags container;
    container.LoadFromMemory(data, static_cast<int32_t>(size));
    for (const tags::TTagFormat* format : tags::TagFormats())
        if (format->type != tags::ttWMA && format->loaded(container)) return 0;
    require(container.WMATag->Count() == tag.Count(), "the container read other attributes");
    require(container.CoverArtCount() == pictures, "the container lost or made up pictures");
    return 0;
}
