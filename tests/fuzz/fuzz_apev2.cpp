// libFuzzer target: arbitrary bytes as a file that may end in an APE tag
// (with an ID3v1 tag and a Lyrics3 block after it). The tag is loaded,
// written into a copy of the bytes and loaded again: the items written must
// come back, the bytes in front of the old tag must stay, and a second save
// must change nothing. A damaged tag is never written over, and a refused
// save leaves the bytes alone.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "apev2/apev2_tag.hpp"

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
    std::fprintf(stderr, "fuzz_apev2: %s\n", what);
    std::abort();
}

using Items = std::vector<std::pair<std::u16string, std::vector<uint8_t>>>;

// Names compared as the format does, ignoring case.
Items itemsOf(const tags::TAPEv2Tag& t) {
    Items out;
    for (const auto& f : t.Frames) {
        std::u16string name = f->Name;
        for (char16_t& c : name)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        out.emplace_back(name, f->Stream.Bytes());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> original(data, data + size);
    tags::TAPEv2Tag tag;
    tags::TReadMemoryStream in(data, size);
    const int loaded = tag.LoadFromStream(in);
    require(loaded == 0 || !tag.Frames.empty() || !tag.Loaded, "loaded without items");
    for (int i = 0; i < tag.Count(); ++i) {
        tag.Frames[static_cast<size_t>(i)]->GetAsText();
        tags::TAPEv2CoverArtInfo info;
        if (tag.GetCoverArtInfo(i, info))
            require(info.DataSize <= tag.Frames[static_cast<size_t>(i)]->Stream.Bytes().size(),
                    "a picture is larger than its item");
    }

    // The last byte may add an item, so that files without a tag are saved too.
    if (data[size - 1] & 1) tag.AddTextFrame(u"Title", u"fuzzed ✓");
    tags::TMemoryStream copy{std::vector<uint8_t>(original)};
    const int saved = tag.SaveToStream(copy);
    // A tag that did not read whole can't say where it begins: it stays.
    require(loaded != tags::TAPEv2Tag::kDamaged || saved != 0, "a damaged tag was replaced");
    if (saved != 0) {
        require(copy.Bytes() == original, "a refused save changed the bytes");
        return 0;
    }
    // The bytes in front of the new tag are the file's own, and so are those
    // after it (the ID3v1 tag and Lyrics3 block kept).
    tags::TMemoryStream alone;
    require(tag.SaveToStream(alone) == 0, "a tag saved into a file does not save alone");
    const std::vector<uint8_t>& fresh = alone.Bytes();
    const std::vector<uint8_t>& out = copy.Bytes();
    const auto at = std::find_end(out.begin(), out.end(), fresh.begin(), fresh.end());
    require(at != out.end(), "the tag is not in the file");
    const auto start = static_cast<size_t>(at - out.begin());
    const size_t trailer = out.size() - start - fresh.size();
    require(start + trailer <= size && std::equal(out.begin(), at, original.begin()) &&
                std::equal(out.end() - static_cast<ptrdiff_t>(trailer), out.end(),
                           original.end() - static_cast<ptrdiff_t>(trailer)),
            "bytes around the tag changed");

    tags::TAPEv2Tag reread;
    tags::TMemoryStream again{std::vector<uint8_t>(copy.Bytes())};
    require(reread.LoadFromStream(again) == 0, "a saved tag does not load");
    require(itemsOf(reread) == itemsOf(tag), "the saved items differ");

    const std::vector<uint8_t> once = copy.Bytes();
    require(reread.SaveToStream(copy) == 0, "a second save failed");
    require(copy.Bytes() == once, "a second save changed the bytes");
    return 0;
}
