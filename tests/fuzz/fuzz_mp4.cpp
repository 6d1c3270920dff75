// libFuzzer target: arbitrary bytes as an MP4 file. The item list, the Xtra
// entries, the layout and the movie's facts are read straight and through
// the stream buffer (both must agree); what was read must fit in the bytes
// it came from, stay within the caps, and go into the container whole. The
// items are then saved back: a save either leaves the bytes as they were
// or gives a file that loads again with the same items.
// Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "container/tags.hpp"
#include "mp4/mp4_tag.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_mp4: %s\n", what);
    std::abort();
}

// What a load found, in a form two loads can be compared by.
struct Found {
    std::vector<std::vector<uint8_t>> items; // every byte of every item, flattened
    std::vector<std::pair<std::u16string, std::vector<std::pair<uint16_t, std::vector<uint8_t>>>>>
        xtras;
    bool operator==(const Found&) const = default;
};

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    const uint64_t n = bytes.size();
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&n),
               reinterpret_cast<const uint8_t*>(&n) + sizeof n);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Found found(const tags::TMP4Tag& t) {
    Found f;
    for (const auto& atom : t.Atoms) {
        std::vector<uint8_t> item(atom->ID.begin(), atom->ID.end());
        append(item, atom->mean ? atom->mean->Data.Bytes() : std::vector<uint8_t>{0xFF});
        append(item, atom->name ? atom->name->Data.Bytes() : std::vector<uint8_t>{0xFF});
        for (const auto& data : atom->Datas) {
            append(item, data->GetAsBytes());
            const uint64_t fields[] = {data->DataType, data->TypeVersion, data->Reserved,
                                       static_cast<uint64_t>(data->SkippedPosition),
                                       data->SkippedSize};
            item.insert(item.end(), reinterpret_cast<const uint8_t*>(fields),
                        reinterpret_cast<const uint8_t*>(fields) + sizeof fields);
        }
        for (const auto& other : atom->Others) {
            item.insert(item.end(), other.ID.begin(), other.ID.end());
            append(item, other.Payload);
        }
        f.items.push_back(std::move(item));
    }
    for (const auto& xtra : t.Xtras) {
        auto& entry =
            f.xtras.emplace_back(xtra->Name, decltype(f.xtras)::value_type::second_type{});
        for (const auto& p : xtra->Properties)
            entry.second.emplace_back(p.PropType, p.Data);
    }
    return f;
}

auto layout(const tags::TMP4Tag& t) {
    return std::make_tuple(t.FValid, t.FDamaged, t.Loaded, t.FFileSize, t.FAtomftypPosition,
                           t.FAtomftypSize, t.FAtommdatPosition, t.FAtommdatSize,
                           t.FAtommoovPosition, t.FAtommoovSize, t.FAtomudtaPosition,
                           t.FAtomudtaSize, t.FAtommetaPosition, t.FAtommetaSize,
                           t.FAtomilstPosition, t.FAtomilstSize, t.Version, t.Flags);
}

auto facts(const tags::TMP4Tag& t) {
    return std::make_tuple(t.FPlaytime, t.FBitRate, t.FAudioChannelCount, t.FAudioSampleRate,
                           t.FAudioResolution, t.FAudioFormat, t.FVideoWidth, t.FVideoHeight);
}

// An atom that was found lies inside the file (the media data of a file
// cut short may claim more).
bool inside(int64_t position, int64_t atomSize, int64_t fileSize) {
    return position == -1 || (position >= 0 && atomSize >= 8 && atomSize <= fileSize - position);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The last byte picks the options.
    const uint8_t options = data[size - 1];
    tags::TMP4Tag plain, buffered;
    for (tags::TMP4Tag* t : {&plain, &buffered}) {
        t->ParseCoverArts = (options & 1) != 0;
        t->ParseXtra = (options & 2) != 0;
        t->ParseMediaAttributes = (options & 4) != 0;
    }
    tags::TReadMemoryStream plainStream(data, size), bufferedStream(data, size);
    const int result = plain.LoadFromStream(plainStream, false);
    require(buffered.LoadFromStream(bufferedStream, true) == result,
            "buffered and plain reads disagree on the result");
    require(layout(plain) == layout(buffered), "buffered and plain reads disagree on the layout");
    require(facts(plain) == facts(buffered), "buffered and plain reads disagree on the facts");
    require(found(plain) == found(buffered), "buffered and plain reads disagree on the items");

    const tags::TMP4Tag& t = plain;
    require(result == tags::TMP4Tag::kOk || result == tags::TMP4Tag::kNoTag ||
                result == tags::TMP4Tag::kLoadFailed || result == tags::TMP4Tag::kNotMP4,
            "an unknown result");
    require((result == tags::TMP4Tag::kOk) == (t.Loaded && !t.FDamaged), "kOk without items");
    require(t.Loaded == (t.Count() > 0), "Loaded does not say whether items were read");
    require(t.FValid == (result != tags::TMP4Tag::kNotMP4), "an MP4 file that is none");
    require(t.FFileSize == static_cast<int64_t>(size), "the file size is not the stream's");
    require(t.Count() <= 65536, "more items than the cap");
    size_t values = 0;
    for (const auto& atom : t.Atoms) {
        values += atom->Datas.size() + atom->Others.size();
        // An item rebuilt from what was read is never larger than it was.
        require(atom->CalculateAtomSize() <= atom->Size && atom->Size <= size,
                "an item grew or outgrew the file");
        for (const auto& d : atom->Datas) {
            require(!d->ValueSkipped() ||
                        (d->SkippedPosition >= 0 &&
                         d->SkippedSize <= size - static_cast<uint64_t>(d->SkippedPosition)),
                    "a value left in the file lies outside it");
            require(!d->ValueSkipped() || t.ParseCoverArts == false, "a picture was skipped");
            (void)atom->GetAsText();
        }
    }
    require(values <= 65536, "more data atoms than the cap");
    require(t.ParseXtra || t.XtraCount() == 0, "Xtra entries read though not asked for");
    for (const auto& [position, atomSize] : {std::pair{t.FAtomftypPosition, t.FAtomftypSize},
                                             {t.FAtommoovPosition, t.FAtommoovSize},
                                             {t.FAtomudtaPosition, t.FAtomudtaSize},
                                             {t.FAtommetaPosition, t.FAtommetaSize},
                                             {t.FAtomilstPosition, t.FAtomilstSize}})
        require(inside(position, atomSize, t.FFileSize), "an atom lies outside the file");
    require(std::isfinite(t.FPlaytime) && t.FPlaytime >= 0 && t.FBitRate >= 0,
            "a play time or bit rate out of range");
    require(t.FAudioChannelCount >= 0 && t.FAudioSampleRate >= 0 && t.FAudioResolution >= 0 &&
                t.FVideoWidth >= 0 && t.FVideoHeight >= 0,
            "a negative fact");
    require(t.ParseMediaAttributes || (t.FAudioSampleRate == 0 && t.FVideoWidth == 0),
            "media attributes read though not asked for");

    // The special values and the freeform items with their Xtra alternatives.
    (void)t.GetGenre();
    (void)t.GetTrack();
    (void)t.GetTotalDiscs();
    (void)t.GetMediaType();
    (void)t.GetPurchaseCountry();
    for (const auto& atom : t.Atoms)
        if (atom->IsFreeform()) (void)t.GetCommon(atom->GetName(), atom->GetMean());
    for (const auto& xtra : t.Xtras)
        (void)tags::MP4XtraShownText(*xtra);

    // Into the container: every picture that was read becomes one.
    tags::TTags container;
    container.ParseCoverArts = true;
    container.MP4Tag->Assign(t);
    container.LoadMP4Tags();
    int pictures = 0;
    for (int i = 0; i < t.CoverArtCount(); ++i)
        pictures += t.CoverArt(i)->GetAsBytes().empty() ? 0 : 1;
    require(container.CoverArtCount() == pictures, "the container lost a picture");

    // Saved back into a copy, with whatever padding the options choose.
    if (result != tags::TMP4Tag::kOk && result != tags::TMP4Tag::kNoTag) return 0;
    tags::TMemoryStream copy{std::vector<uint8_t>(data, data + size)};
    plain.KeepPadding = (options & 8) != 0;
    plain.PaddingToWrite = (options & 16) != 0 ? 0 : 64;
    const int saved = plain.SaveToStream(copy);
    if (saved != tags::TMP4Tag::kOk) {
        require(saved == tags::TMP4Tag::kLoadFailed || saved == tags::TMP4Tag::kTooLarge ||
                    saved == tags::TMP4Tag::kStcoNotCorrected ||
                    saved == tags::TMP4Tag::kCo64NotCorrected,
                "an unknown save result");
        require(copy.Bytes() == std::vector<uint8_t>(data, data + size),
                "a refused save changed the bytes");
        return 0;
    }
    tags::TMP4Tag again;
    again.ParseXtra = plain.ParseXtra;
    require(again.LoadFromStream(copy, true) ==
                (plain.Count() > 0 ? tags::TMP4Tag::kOk : tags::TMP4Tag::kNoTag),
            "a saved file does not load");
    // The save read the values a load had left in the file. Xtra values
    // without data are left out and texts get their terminator, so only
    // their number is compared.
    require(found(again).items == found(plain).items, "a saved file loads other items");
    require(again.XtraCount() <= plain.XtraCount(), "a saved file has more Xtra entries");
    return 0;
}
