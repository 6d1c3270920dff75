// libFuzzer target: arbitrary bytes as the start of an audio file, told
// apart by their first bytes. The answer must not depend on where the
// stream stood or on the buffer in front of it, and the stream must be left
// where it was.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_content_type: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tags::TReadMemoryStream plain(data, size);
    const int content = tags::AudioContentTypeOfStream(plain);
    require(content >= tags::actUnknown && content <= tags::actWavPack, "no such content type");
    require(plain.Position() == 0, "the stream was left elsewhere");

    if (size == 0) return 0;
    // The same bytes from somewhere in the middle, through the buffer.
    const int64_t start = data[0] % static_cast<int64_t>(size);
    tags::TReadMemoryStream under(data, size);
    tags::TBufferedStream buffered(under);
    require(buffered.SeekTo(start), "can't seek inside the stream");
    require(tags::AudioContentTypeOfStream(buffered) == content,
            "the buffer or the position changed the answer");
    require(buffered.Position() == start, "the buffered stream was left elsewhere");
    return 0;
}
