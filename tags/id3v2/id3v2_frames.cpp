#include "id3v2/id3v2_frames.hpp"

#include "id3v2/id3v2_chapters.hpp"
#include "id3v2/id3v2_tag.hpp"

#include <cstring>

namespace tags {

namespace {

bool is(const FrameID& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

} // namespace

FrameContent FrameContentOf(const FrameID& id) {
    if (is(id, "PRIV")) return FrameContent::Private;
    if (is(id, "PCNT")) return FrameContent::Counter;
    if (is(id, "SESC") || is(id, "SEBR") || is(id, "SEFC") || is(id, "GEOB") || is(id, "APIC"))
        return FrameContent::Binary;
    if (is(id, "WXXX")) return FrameContent::UserURL;
    if (id[0] == 'W') return FrameContent::URL;
    if (is(id, "TIPL") || is(id, "TMCL")) return FrameContent::List;
    if (is(id, "COMM") || is(id, "USLT")) return FrameContent::Language;
    if (is(id, "CHAP")) return FrameContent::Chapter;
    if (is(id, "CTOC")) return FrameContent::TableOfContents;
    if (is(id, "TXXX")) return FrameContent::UserText;
    if (id[0] == 'T') return FrameContent::Text;
    return FrameContent::Binary;
}

int TID3v2Frames::AddFrame(const FrameID& id) {
    std::unique_ptr<TID3v2Frame> frame;
    if (is(id, "CHAP"))
        frame = std::make_unique<TID3v2FrameCHAP>(id, this);
    else if (is(id, "CTOC"))
        frame = std::make_unique<TID3v2FrameCTOC>(id, this);
    else
        frame = std::make_unique<TID3v2Frame>(id, this);
    Frames.push_back(std::move(frame));
    return FrameCount() - 1;
}

bool TID3v2Frames::DeleteFrame(int index) {
    if (!ValidIndex(index)) return false;
    Frames.erase(Frames.begin() + index);
    return true;
}

bool TID3v2Frames::DeleteFrame(const FrameID& id) {
    return DeleteFrame(FrameExists(id));
}

void TID3v2Frames::DeleteAllFrames() {
    Frames.clear();
}

void TID3v2Frames::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& f) { return is(f->ID, "APIC"); });
}

int TID3v2Frames::FrameExists(const FrameID& id) const {
    for (int i = 0; i < FrameCount(); ++i)
        if (Frames[static_cast<size_t>(i)]->ID == id) return i;
    return -1;
}

int TID3v2Frames::FrameTypeCount(const FrameID& id) const {
    int n = 0;
    for (const auto& f : Frames)
        n += f->ID == id;
    return n;
}

int TID3v2Frames::CoverArtCount() const {
    return FrameTypeCount(MakeFrameID("APIC"));
}

int TID3v2Frames::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
    int seen = 0;
    for (int i = 0; i < FrameCount(); ++i)
        if (is(Frames[static_cast<size_t>(i)]->ID, "APIC") && seen++ == coverArtIndex) return i;
    return -1;
}

void TID3v2Frames::AssignFrames(const TID3v2Frames& source) {
    DeleteAllFrames();
    for (const auto& f : source.Frames) {
        const int i = AddFrame(f->ID);
        Frames[static_cast<size_t>(i)]->AssignFrom(*f);
    }
}

void TID3v2Frames::SetAllFrameDataStreams() {
    for (const auto& f : Frames) {
        if (auto* sub = dynamic_cast<TID3v2FrameWithSubFrames*>(f.get()))
            sub->SubFrames->SetAllFrameDataStreams();
        f->SetData();
    }
}

TID3v2Frame* TID3v2Frames::FrameAt(int index) const {
    return ValidIndex(index) ? Frames[static_cast<size_t>(index)].get() : nullptr;
}

bool TID3v2Frames::TrimText() const {
    return Root ? Root->TrimText : true;
}

TAPICTextEncoding TID3v2Frames::PictureTextEncoding() const {
    return Root ? Root->APICTextEncodingToWrite : ateUnicode;
}

} // namespace tags
