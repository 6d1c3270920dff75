// libFuzzer target: arbitrary bytes as a file carrying an ID3v2 tag, at its
// front or in a chunk. The tag is read straight and through the stream
// buffer (both must agree), decompressed, written back over a copy and read
// again; then the whole container reads the bytes through every format and
// writes its merged fields as ID3v2.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"
#include "id3v2/id3v2_tag.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Junk in front of a tag is searched this far: enough to reach that path,
// small enough that a file full of "ID3" stays cheap.
constexpr uint32_t kSearchLength = 32;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_id3v2: %s\n", what);
    std::abort();
}

bool sameFrame(const tags::TID3v2Frame& a, const tags::TID3v2Frame& b) {
    return a.ID == b.ID && a.Data() == b.Data();
}

// Reading through the buffer must see exactly what a plain read sees.
void requireSameLoad(const tags::TID3v2Tag& plain, int plainResult, const tags::TID3v2Tag& buffered,
                     int bufferedResult) {
    require(plainResult == bufferedResult, "buffered and plain reads disagree on the result");
    require(plain.Loaded == buffered.Loaded && plain.MajorVersion == buffered.MajorVersion &&
                plain.Size == buffered.Size && plain.Error == buffered.Error,
            "buffered and plain reads disagree on the header");
    const bool samePlayTime = plain.PlayTime == buffered.PlayTime ||
                              (std::isnan(plain.PlayTime) && std::isnan(buffered.PlayTime));
    require(plain.SourceFileType == buffered.SourceFileType && samePlayTime &&
                plain.SampleCount == buffered.SampleCount && plain.BitRate == buffered.BitRate,
            "buffered and plain reads disagree on the audio");
    require(plain.Frames.size() == buffered.Frames.size(),
            "buffered and plain reads disagree on the frame count");
    for (size_t i = 0; i < plain.Frames.size(); ++i)
        require(sameFrame(*plain.Frames[i], *buffered.Frames[i]),
                "buffered and plain reads disagree on a frame");
}

// A tag we wrote into `stream` must read back with every frame the writer
// takes (a valid identifier and some data), in order and byte for byte.
void requireReloads(const tags::TID3v2Tag& written, tags::TStream& stream) {
    tags::TID3v2Tag reread;
    require(stream.SeekTo(0), "can't go back to a written tag");
    require(reread.LoadFromStream(stream, false) == tags::TID3v2Tag::kOk,
            "a written tag does not load");
    size_t next = 0;
    for (const auto& frame : written.Frames) {
        if (!tags::ValidFrameID(frame->ID, 3) || frame->Data().empty()) continue;
        require(next < reread.Frames.size(), "a written frame went missing");
        require(sameFrame(*frame, *reread.Frames[next]), "a written frame changed");
        ++next;
    }
    require(next == reread.Frames.size(), "a written tag reads back more frames");
}

void fuzzTag(const uint8_t* data, size_t size) {
    tags::TID3v2Tag plain, buffered;
    plain.BeginningSearchLength = buffered.BeginningSearchLength = kSearchLength;
    tags::TReadMemoryStream plainStream(data, size), bufferedStream(data, size);
    const int plainResult = plain.LoadFromStream(plainStream, false);
    const int bufferedResult = buffered.LoadFromStream(bufferedStream, true);
    requireSameLoad(plain, plainResult, buffered, bufferedResult);
    if (!plain.Loaded) return;

    plain.DeCompressAllFrames();
    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    // Answers other than kOk are refusals (no frames with content, damaged
    // chunks); they leave nothing to read back.
    if (plain.SaveToStream(copy, data[size - 1] & 1) == tags::TID3v2Tag::kOk)
        requireReloads(plain, copy);
}

void fuzzContainer(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    tags::TTags container;
    container.LoadFromMemory(data, static_cast<int32_t>(size));
    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    if (container.SaveToStream(copy, true, tags::ttID3v2) == tags::result::kOk)
        requireReloads(*container.ID3v2Tag, copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzTag(data, size);
    fuzzContainer(data, size);
    return 0;
}
