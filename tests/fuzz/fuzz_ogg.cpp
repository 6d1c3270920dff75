// libFuzzer target: arbitrary bytes as an Ogg Opus, Vorbis or Theora file.
// Whatever loads is saved into a copy of the bytes and must load again with
// the same fields; the container then reads the bytes through every format.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"
#include "ogg/opus_tag.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_ogg: %s\n", what);
    std::abort();
}

std::vector<std::vector<uint8_t>> fieldsOf(const tags::TOpusTag& tag) {
    std::vector<std::vector<uint8_t>> fields;
    for (const auto& f : tag.Frames) {
        std::vector<uint8_t> field(f->Name.begin(), f->Name.end());
        field.push_back('=');
        field.insert(field.end(), f->Stream.Bytes().begin(), f->Stream.Bytes().end());
        fields.push_back(std::move(field));
    }
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        tags::TOpusTag tag;
        tag.ParsePlayTime = true;
        tag.DeepOpusBitRateScan = tag.DeepVorbisBitRateScan = size % 2 == 0;
        tags::TReadMemoryStream stream(data, size);
        const int loaded = tag.LoadFromStream(stream);
        if (loaded == tags::TOpusTag::kOk) {
            for (int i = 0; i < tag.CoverArtCount(); ++i) {
                tags::TMemoryStream picture;
                tags::TOpusVorbisCoverArtInfo info;
                tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(i), picture, info);
            }
            tag.AddTextFrame(u"TITLE", u"fuzzed");
            tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
            if (tag.SaveToStream(copy) == tags::TOpusTag::kOk) {
                tags::TOpusTag reread;
                require(reread.LoadFromStream(copy) == tags::TOpusTag::kOk,
                        "a saved file does not load");
                require(fieldsOf(reread) == fieldsOf(tag), "the saved fields differ");
            }
        }
    }
    tags::TTags container;
    tags::TReadMemoryStream stream(data, size);
    container.LoadFromStream(stream, true);
    return 0;
}
