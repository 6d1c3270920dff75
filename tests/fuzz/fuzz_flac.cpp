// libFuzzer target: arbitrary bytes as a native FLAC or Ogg FLAC file. The
// metadata is read straight and through the stream buffer (both must agree),
// written into a copy of the bytes and read again: the comments and pictures
// written must come back, and a second save must change nothing.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "flac/flac_tag.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_flac: %s\n", what);
    std::abort();
}

using Entries = std::vector<std::pair<std::u16string, std::vector<uint8_t>>>;

Entries commentsOf(const tags::TFlacTag& t) {
    Entries out;
    for (const auto& c : t.Tags)
        out.emplace_back(c->Name, c->Stream.Bytes());
    return out;
}

std::vector<std::pair<uint8_t, std::vector<uint8_t>>>
blocksOf(const std::vector<std::unique_ptr<tags::TMetaData>>& blocks) {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (const auto& b : blocks)
        out.emplace_back(b->BlockType, b->Data.Bytes());
    return out;
}

// What a save writes of the comments: fields with a value and a name of
// printable ASCII without "=", names upper-cased.
Entries writtenComments(const tags::TFlacTag& t) {
    Entries out;
    for (const auto& c : t.Tags) {
        bool valid = !c->Name.empty() && !c->Stream.Bytes().empty();
        std::u16string name = c->Name;
        for (char16_t& ch : name) {
            valid = valid && ch >= 0x20 && ch <= 0x7D && ch != u'=';
            if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
        }
        if (valid) out.emplace_back(name, c->Stream.Bytes());
    }
    return out;
}

void requireSameLoad(const tags::TFlacTag& a, int aResult, const tags::TFlacTag& b, int bResult) {
    require(aResult == bResult && a.Loaded == b.Loaded,
            "buffered and plain reads disagree on the result");
    require(a.StreamType == b.StreamType && a.FAudioOffset == b.FAudioOffset &&
                a.FSamples == b.FSamples && a.FSampleRate == b.FSampleRate &&
                a.FChannels == b.FChannels && a.FBitsPerSample == b.FBitsPerSample &&
                a.FPadding == b.FPadding && a.FTagSize == b.FTagSize &&
                a.FMetaBlocksSize == b.FMetaBlocksSize && a.VendorString == b.VendorString,
            "buffered and plain reads disagree on the layout");
    require(commentsOf(a) == commentsOf(b), "buffered and plain reads disagree on the comments");
    require(blocksOf(a.MetaBlocksCoverArts) == blocksOf(b.MetaBlocksCoverArts) &&
                blocksOf(a.aMetaBlockOther) == blocksOf(b.aMetaBlockOther),
            "buffered and plain reads disagree on the blocks");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    tags::TFlacTag plain, buffered;
    tags::TReadMemoryStream plainStream(data, size), bufferedStream(data, size);
    const int plainResult = plain.LoadFromStream(plainStream, false);
    const int bufferedResult = buffered.LoadFromStream(bufferedStream, true);
    requireSameLoad(plain, plainResult, buffered, bufferedResult);

    for (int i = 0; i < plain.CoverArtCount(); ++i) {
        tags::TMemoryStream picture;
        tags::TFlacTagCoverArtInfo info;
        require(plain.GetCoverArt(i, picture, info), "a loaded picture does not decode");
        require(picture.Bytes().size() == info.SizeOfPictureData, "a picture lost bytes");
    }

    // The last byte picks the save's options; the padding stays small.
    const uint8_t options = data[size - 1];
    plain.ForceReWrite = (options & 1) != 0;
    plain.PaddingSizeToWrite = options >> 2;
    if (options & 2) plain.AddTextTag(u"TITLE", u"fuzzed ✓");
    tags::TMemoryStream copy(std::vector<uint8_t>(data, data + size));
    if (plain.SaveToStream(copy, (options & 0x40) != 0) != tags::TFlacTag::kOk) return 0;

    tags::TFlacTag reread;
    require(reread.LoadFromStream(copy) == tags::TFlacTag::kOk, "a saved file does not load");
    require(commentsOf(reread) == writtenComments(plain), "the saved comments differ");
    require(blocksOf(reread.MetaBlocksCoverArts) == blocksOf(plain.MetaBlocksCoverArts),
            "the saved pictures differ");
    if (plainResult == tags::TFlacTag::kOk)
        require(blocksOf(reread.aMetaBlockOther) == blocksOf(plain.aMetaBlockOther),
                "the kept blocks changed");
    require(reread.FAudioSize == plain.FAudioSize || reread.StreamType == tags::fstOggFlac,
            "the audio changed size");

    const std::vector<uint8_t> saved = copy.Bytes();
    require(plain.SaveToStream(copy) == tags::TFlacTag::kOk, "a second save failed");
    require(copy.Bytes() == saved, "a second save changed the file");
    return 0;
}
