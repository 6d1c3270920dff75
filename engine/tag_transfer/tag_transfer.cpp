#include "tag_transfer.hpp"

#include "container/tags.hpp"
#include "field_mapping.hpp"
#include "mp4/mp4_tag.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wavorin {

namespace {

// An MP4 output keeps what its own encoder wrote of itself: the gapless
// values ("iTunSMPB") and the encoder's name ("©too") go back into the
// fields the save writes.
void keepEncoderFacts(tags::TTags& tags, const std::u16string& output) {
    tags::TMP4Tag own;
    own.ParseCoverArts = false;
    own.ParseMediaAttributes = false;
    own.ParseXtra = false;
    own.LoadFromFile(output);
    if (!own.FValid) return; // not an MP4 file
    if (const std::u16string gapless = own.GetCommon(u"iTunSMPB", u"com.apple.iTunes");
        !gapless.empty())
        tags.Add(u"iTunSMPB")->Value = gapless;
    if (const std::u16string tool = own.GetText(u"©too"); !tool.empty())
        tags.Add(u"ENCODERTOOL")->Value = tool;
}

// Whether the output is an Ogg stream of Opus: its first page holds "OpusHead".
bool isOpusFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[36] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, "OggS", 4) == 0 &&
           std::memcmp(head + 28, "OpusHead", 8) == 0;
}

// The container's list becomes the rendering. A field that leaves under its
// old name leaves the format objects too, so that a source of the output's
// own format doesn't keep its item beside the renamed copy.
void applyRendering(tags::TTags& tags, const tagmap::Rendering& rendering) {
    for (int i = tags.Count() - 1; i >= 0; --i) {
        const std::u16string& name = tags.Tags[static_cast<size_t>(i)]->Name;
        // Exact names: a format that matches names case by case (MP4's
        // freeform atoms) would keep the old item beside a re-cased one.
        const bool kept = std::any_of(rendering.fields.begin(), rendering.fields.end(),
                                      [&](const auto& f) { return f.name == name; });
        if (kept)
            tags.Remove(i);
        else
            tags.Delete(i);
    }
    for (const auto& f : rendering.fields) {
        tags::TTag* t = tags.Add(f.name);
        t->Value = f.value;
        t->Language = f.language;
        t->Description = f.description;
        t->ExtTagType = f.extType;
    }
}

// ID3v2 frames that no field name reaches.
void setID3v2Frames(tags::TID3v2Tag& id3, const tagmap::Rendering& rendering) {
    if (rendering.compilation) {
        while (id3.DeleteFrame(tags::MakeFrameID("TCMP"))) {
        }
        id3.SetUnicodeText(id3.AddFrame("TCMP"), u"1");
    }
    if (!rendering.musicBrainzRecordingId.empty()) {
        const std::string id = tags::toLatin1(rendering.musicBrainzRecordingId);
        id3.SetUFIDByOwnerIdentifier(u"http://musicbrainz.org",
                                     {reinterpret_cast<const uint8_t*>(id.data()), id.size()});
    }
    // The rating under the name Windows Media Player and Explorer read,
    // on the scale they use; other players' own ratings stay.
    if (rendering.popularimeter) {
        static constexpr char16_t kWindowsMedia[] = u"Windows Media Player 9 Series";
        for (int i = id3.FrameCount() - 1; i >= 0; --i)
            if (tags::FrameIDIs(id3.Frames[static_cast<size_t>(i)]->ID, "POPM"))
                if (const auto popm = id3.GetPopularimeter(i); popm && popm->Email == kWindowsMedia)
                    id3.DeleteFrame(i);
        id3.SetPopularimeter(id3.AddFrame("POPM"), {kWindowsMedia, rendering.popularimeter, 0});
    }
}

class ContainerTags final : public CollectedTags {
public:
    ContainerTags(const std::u16string& source, bool mapFields, const TagValues& values)
        : mapFields_(mapFields) {
        tags_.LoadFromFile(source);
        // An empty value drops the source's field: by the table's row under
        // whatever name it was loaded, else by its name.
        for (const auto& [key, value] : values) {
            if (!value.empty()) continue;
            const int row = tagmap::RowOfKey(key.c_str());
            if (row < 0) {
                while (tags_.Delete(text::pathToUtf16(key))) {
                }
                continue;
            }
            for (const std::u16string& loaded : tagmap::NamesOfRow(tags_, row))
                while (tags_.Delete(loaded)) {
                }
        }
        for (const auto& [key, value] : values) {
            const int row = tagmap::RowOfKey(key.c_str());
            if (row < 0 || value.empty()) continue;
            auto same = std::find_if(given_.begin(), given_.end(),
                                     [&](const tagmap::NeutralField& f) { return f.row == row; });
            if (same == given_.end()) {
                given_.push_back({row, text::pathToUtf16(key), {}, {}, {}, tags::ettUnknown});
                same = given_.end() - 1;
            }
            same->values.push_back(value);
        }
    }

    TagWrite writeInto(tags::FilePin& output, std::span<const tags::TTagType> tagTypes) override {
        // A source with pictures alone still gives its cover to the output.
        if (tags_.Count() == 0 && tags_.CoverArtCount() == 0 && given_.empty())
            return TagWrite::Done;
        // How the source was encoded is false for the output.
        tags_.Clear(u"iTunSMPB");
        tags_.Clear(u"ENCODERTOOL");
        const tags::ScopedFilePin pinned(output);
        const std::u16string name = text::pathToUtf16(output.path());
        keepEncoderFacts(tags_, name);
        // Formats without picture types show the first picture: the front cover leads.
        std::stable_partition(tags_.CoverArts.begin(), tags_.CoverArts.end(),
                              [](const auto& c) { return c->CoverType == 3; });
        std::vector<tagmap::NeutralField> fields =
            mapFields_ ? tagmap::ReadFields(tags_) : std::vector<tagmap::NeutralField>{};
        // The given fields take the place of the source's.
        std::erase_if(fields, [&](const tagmap::NeutralField& f) {
            return std::any_of(given_.begin(), given_.end(),
                               [&](const tagmap::NeutralField& g) { return g.row == f.row; });
        });
        fields.insert(fields.end(), given_.begin(), given_.end());
        bool failed = false;
        for (const tags::TTagType type : tagTypes) {
            if (mapFields_) {
                tagmap::Output target;
                target.scheme = tagmap::SchemeOfTagType(type, name);
                target.opus = target.scheme == tagmap::Scheme::Vorbis && isOpusFile(output.path());
                target.id3Version = std::max<int>(3, tags_.ID3v2Tag->MajorVersion);
                const tagmap::Rendering rendering = tagmap::WriteFields(fields, target);
                applyRendering(tags_, rendering);
                if (target.scheme == tagmap::Scheme::ID3v2)
                    setID3v2Frames(*tags_.ID3v2Tag, rendering);
            } else if (!given_.empty()) {
                // Verbatim names for the source's fields; the given ones
                // still under the output's names, in place of any there.
                tagmap::Output target;
                target.scheme = tagmap::SchemeOfTagType(type, name);
                target.opus = target.scheme == tagmap::Scheme::Vorbis && isOpusFile(output.path());
                target.id3Version = std::max<int>(3, tags_.ID3v2Tag->MajorVersion);
                const tagmap::Rendering rendering = tagmap::WriteFields(given_, target);
                for (const auto& f : rendering.fields)
                    for (int i = tags_.Count() - 1; i >= 0; --i)
                        if (tags::sameText(tags_.Tags[static_cast<size_t>(i)]->Name, f.name))
                            tags_.Delete(i);
                for (const auto& f : rendering.fields)
                    tags_.Add(f.name)->Value = f.value;
            }
            failed = tags::result::IsWriteFailure(tags_.SaveToFile(name, type)) || failed;
            if (output.replaced()) return TagWrite::OutputReplaced;
        }
        return failed ? TagWrite::WriteFailed : TagWrite::Done;
    }

    uint64_t bytesNeeded() const override {
        if (tags_.Count() == 0 && tags_.CoverArtCount() == 0 && given_.empty()) return 0;
        uint64_t text = 64, pictures = 0; // with the format's own (an encoder's name)
        for (const auto& tag : tags_.Tags)
            text += 8 + tags::toUtf8(tag->Name).size() + tags::toUtf8(tag->Value).size();
        for (const tagmap::NeutralField& field : given_)
            for (const std::u16string& value : field.values)
                text += 8 + field.name.size() + tags::toUtf8(value).size();
        for (const auto& picture : tags_.CoverArts)
            pictures += 64 + picture->Stream.Bytes().size() + picture->MIMEType.size() +
                        tags::toUtf8(picture->Description).size();
        return 2 * text + pictures;
    }

private:
    tags::TTags tags_;
    bool mapFields_;
    std::vector<tagmap::NeutralField> given_; // by the caller, one per row
};

} // namespace

std::unique_ptr<CollectedTags> collectTags(const std::u16string& sourceFileName, bool mapFields,
                                           const TagValues& values) {
    try {
        return std::make_unique<ContainerTags>(sourceFileName, mapFields, values);
    } catch (...) {
        return nullptr; // no tags is better than no output
    }
}

} // namespace wavorin
