// libFuzzer target: arbitrary bytes as a WAVE or RF64 file. The chunks read
// must lie inside the bytes, what was read must fit in the bytes it came
// from, a second load must find the same, a copy must hold the same, and
// the container must take the fields without trouble. What was loaded is
// saved into a copy (with and without the header repair): a save that
// succeeds gives a file that loads the same frames and, unless it repaired
// the sizes, the same samples, and that a second save leaves as it is.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"
#include "wav/wav_tag.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_wav: %s\n", what);
    std::abort();
}

// What a load found, in a form two loads can be compared by.
struct Found {
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> frames;
    std::vector<uint8_t> history, tagText;
    bool bext = false, cart = false;
    int64_t dataStart = 0;
    uint64_t dataSize = 0;
    size_t chunks = 0;
    bool operator==(const Found&) const = default;
};

Found found(const tags::TWAVTag& t) {
    Found f;
    for (const auto& frame : t.Frames)
        f.frames.emplace_back(frame->Name, frame->Stream);
    f.history = t.BEXT.CodingHistoryBytes;
    f.tagText = t.CART.TagTextBytes;
    f.bext = t.BEXT.Loaded;
    f.cart = t.CART.Loaded;
    f.dataStart = t.SampleDataStartPosition;
    f.dataSize = t.SampleDataSize;
    f.chunks = t.Chunks.size();
    return f;
}

std::vector<uint8_t> samplesOf(const tags::TWAVTag& t, const std::vector<uint8_t>& bytes) {
    const auto start = static_cast<size_t>(t.SampleDataStartPosition);
    const size_t size = static_cast<size_t>(
        std::min<uint64_t>(t.SampleDataSize, bytes.size() - std::min(start, bytes.size())));
    if (start >= bytes.size()) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(start),
            bytes.begin() + static_cast<std::ptrdiff_t>(start + size)};
}

void saveAndLoadAgain(const tags::TWAVTag& loaded, const uint8_t* data, size_t size, bool fix) {
    tags::TWAVTag tag;
    tag.Assign(loaded);
    tag.AutomaticallyFix = fix;
    const std::vector<uint8_t> original(data, data + size);
    tags::TMemoryStream stream{std::vector<uint8_t>(original)};
    const int saved = tag.SaveToStream(stream);
    require(stream.Position() == 0, "a save left the stream elsewhere");
    if (saved != tags::TWAVTag::kOk) {
        require(stream.Bytes() == original, "a refused save changed the stream");
        return;
    }
    tags::TWAVTag back;
    tags::TMemoryStream reread{std::vector<uint8_t>(stream.Bytes())};
    const int result = back.LoadFromStream(reread);
    require(result == tags::TWAVTag::kOk || result == tags::TWAVTag::kNoTag,
            "a saved file does not load");
    require(back.Frames.size() == tag.Frames.size(), "the saved frames differ in number");
    for (size_t i = 0; i < tag.Frames.size(); ++i)
        require(back.Frames[i]->Name == tag.Frames[i]->Name &&
                    back.Frames[i]->Stream == tag.Frames[i]->Stream,
                "a saved frame differs");
    require(back.BEXT.Loaded == tag.HaveBEXT() && back.CART.Loaded == tag.HaveCART(),
            "the saved bext or cart chunk is missing");
    if (tag.FixedOnSave != tags::TFixWAVEResult::fwrTrue)
        require(samplesOf(back, stream.Bytes()) == samplesOf(loaded, original),
                "the samples differ after a save");
    // Saving the saved file again changes nothing.
    tags::TMemoryStream again{std::vector<uint8_t>(stream.Bytes())};
    require(tag.SaveToStream(again) == tags::TWAVTag::kOk && again.Bytes() == stream.Bytes(),
            "a second save differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto fileSize = static_cast<int64_t>(size);
    tags::TWAVTag tag;
    tags::TReadMemoryStream in(data, size);
    const int result = tag.LoadFromStream(in);
    require(result == tags::TWAVTag::kOk || result == tags::TWAVTag::kNoTag ||
                result == tags::TWAVTag::kBadChunks || result == tags::TWAVTag::kNotWave,
            "unexpected result");
    require(tag.Loaded == (result == tags::TWAVTag::kOk), "Loaded disagrees with the result");
    require(!tag.Loaded || !tag.Frames.empty() || tag.BEXT.Loaded || tag.CART.Loaded,
            "loaded without anything");

    int64_t previous = -1;
    for (const tags::TWAVChunk& c : tag.Chunks) {
        require(c.Offset > previous && c.Offset + 8 <= fileSize, "a chunk outside the bytes");
        previous = c.Offset;
    }
    uint64_t frameBytes = 0;
    for (const auto& frame : tag.Frames) {
        frameBytes += 8 + frame->Stream.size();
        frame->GetAsText();
        std::vector<std::u16string> list;
        frame->GetAsList(list);
        require(frame->GetIndex() >= 0, "a frame without its tag");
    }
    require(frameBytes <= size, "the frames are larger than the file");
    require(!tag.BEXT.Loaded || tag.BEXT.CodingHistoryBytes.size() + tags::kBEXTFixedSize <= size,
            "the coding history is larger than the file");
    require(!tag.CART.Loaded || tag.CART.TagTextBytes.size() + tags::kCARTFixedSize <= size,
            "the tag text is larger than the file");
    require(tag.SampleDataStartPosition >= 0 && tag.SampleDataStartPosition <= fileSize &&
                tag.SampleDataSize <= static_cast<uint64_t>(fileSize - tag.SampleDataStartPosition),
            "the samples lie outside the bytes");
    tag.BEXT.UMID();
    tag.BEXT.CodingHistory();
    tag.CART.TagText();
    tag.CART.URL();
    tag.Codec();

    const Found first = found(tag);
    tags::TWAVTag again;
    tags::TReadMemoryStream second(data, size);
    require(again.LoadFromStream(second) == result && found(again) == first,
            "a second load differs");
    tags::TWAVTag copy;
    copy.Assign(tag);
    require(found(copy) == first, "a copy differs");

    saveAndLoadAgain(tag, data, size, false);
    saveAndLoadAgain(tag, data, size, true);

    tags::TTags container;
    container.LoadFromMemory(data, static_cast<int32_t>(size));
    return 0;
}
