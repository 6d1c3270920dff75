// libFuzzer target: arbitrary bytes as the end of a file carrying an ID3v1
// tag and maybe a Lyrics3 v2 block, read, then written back over a copy.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "id3v1/id3v1_tag.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_id3v1: %s\n", what);
    std::abort();
}

// The tag's fields and lyrics, as we write them, must read back: the lyrics
// block with the same fields in the same order, the 128 bytes behind it.
void checkLyricsRoundTrip(tags::TID3v1Tag& tag) {
    tags::TMemoryStream written;
    if (tag.LyricsTagSaveToStream(written) != tags::TID3v1Tag::kOk) return; // too large to write
    if (written.GetSize() == 0) return;                                     // no fields
    tags::TMemoryStream tagOnly;
    require(tag.SaveToStream(tagOnly) == tags::TID3v1Tag::kOk, "writing a tag into memory failed");
    require(tagOnly.GetSize() == tags::TID3v1Tag::kTagSize, "a lone tag is not 128 bytes");
    const size_t lyricsSize = written.Bytes().size();
    written.Bytes().insert(written.Bytes().end(), tagOnly.Bytes().begin(), tagOnly.Bytes().end());

    tags::TID3v1Tag reread;
    reread.ReturnANSIText = tag.SetANSIText;
    tags::TReadMemoryStream in(written.Bytes().data(), written.Bytes().size());
    require(reread.LoadFromStream(in) == tags::TID3v1Tag::kOk, "a written tag does not load");
    require(reread.LyricsSize == lyricsSize, "a written Lyrics3 block does not load");
    size_t expected = 0;
    for (const tags::TLyrics3Field& field : tag.LyricsFrames) {
        if (field.Name == "IND") continue;
        require(expected < reread.LyricsFrames.size(), "a Lyrics3 field went missing");
        require(reread.LyricsFrames[expected].Name == field.Name, "a Lyrics3 field was renamed");
        ++expected;
    }
    require(expected == reread.LyricsFrames.size(), "a Lyrics3 field came from nowhere");
    require(reread.LyricsHasTimeStamp == tag.LyricsHasTimeStamp &&
                reread.InhibitTracksForRandomSelection == tag.InhibitTracksForRandomSelection,
            "the Lyrics3 indications changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tags::TID3v1Tag tag;
    tags::TReadMemoryStream stream(data, size);
    tag.LoadFromStream(stream);

    if (size >= tags::TID3v1Tag::kTagSize) {
        tags::TID3v1Tag fromMemory;
        fromMemory.LoadFromMemory(data);
    }

    if (!tag.Loaded) return 0;
    // The loaded tag sits in the last 128 bytes, so writing replaces it in place.
    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    require(tag.SaveToStream(copy) == tags::TID3v1Tag::kOk, "writing over the loaded tag failed");
    require(copy.GetSize() == static_cast<int64_t>(size), "writing over a tag changed the size");
    tags::TID3v1Tag reread;
    require(reread.LoadFromStream(copy) == tags::TID3v1Tag::kOk, "a written tag does not load");

    checkLyricsRoundTrip(tag);
    return 0;
}
