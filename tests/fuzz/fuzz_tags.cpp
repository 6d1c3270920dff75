// libFuzzer target: arbitrary bytes through the whole container, every
// format row at once: loaded from memory, saved back automatically into a
// copy, and the copy loaded again. Nothing may crash, hang or leak, and a
// save that reports success must leave bytes the container loads again.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_tags: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    tags::TTags loaded;
    require(loaded.LoadFromMemory(data, static_cast<int32_t>(size)) == tags::result::kOk,
            "a block of bytes did not load");
    (void)loaded.SourceAudioAttributes->PlayTime();
    (void)loaded.Size();

    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    if (loaded.SaveToStream(copy, true, tags::ttAutomatic) != tags::result::kOk) return 0;
    tags::TTags again;
    require(again.LoadFromStream(copy, true) == tags::result::kOk, "a saved stream did not load");
    return 0;
}
