/*
 * Manages an ordered list that owns its frames, and looks them up by identifier or by position.
 * Lookups return an index, or -1 for no match, which DeleteFrame and FrameAt accept and answer
 * with false or null. Indexes shift when an earlier frame is deleted. Copying and rebuilding go
 * through virtual frame methods, so AddFrame must pick the right class for chapter frames.
 */
#include "id3v2/id3v2_frames.hpp"

#include "id3v2/id3v2_chapters.hpp"
#include "id3v2/id3v2_tag.hpp"

namespace tags {

// Exact identifiers must be tested before the first-letter rules: WXXX would otherwise count as a
// URL, and TIPL, TMCL and TXXX as plain text.
FrameContent FrameContentOf(const FrameID& id) {
    if (FrameIDIs(id, "PRIV")) return FrameContent::Private;
    if (FrameIDIs(id, "PCNT")) return FrameContent::Counter;
    if (FrameIDIs(id, "SESC") || FrameIDIs(id, "SEBR") || FrameIDIs(id, "SEFC") ||
        FrameIDIs(id, "GEOB") || FrameIDIs(id, "APIC"))
        return FrameContent::Binary;
    if (FrameIDIs(id, "WXXX")) return FrameContent::UserURL;
    if (id[0] == 'W') return FrameContent::URL;
    if (FrameIDIs(id, "TIPL") || FrameIDIs(id, "TMCL")) return FrameContent::List;
    if (FrameIDIs(id, "COMM") || FrameIDIs(id, "USLT")) return FrameContent::Language;
    if (FrameIDIs(id, "CHAP")) return FrameContent::Chapter;
    if (FrameIDIs(id, "CTOC")) return FrameContent::TableOfContents;
    if (FrameIDIs(id, "TXXX")) return FrameContent::UserText;
    if (id[0] == 'T') return FrameContent::Text;
    return FrameContent::Binary;
}

int TID3v2Frames::AddFrame(const FrameID& id) {
    std::unique_ptr<TID3v2Frame> frame;
    if (FrameIDIs(id, "CHAP"))
        frame = std::make_unique<TID3v2FrameCHAP>(id, this);
    else if (FrameIDIs(id, "CTOC"))
        frame = std::make_unique<TID3v2FrameCTOC>(id, this);
    else
        frame = std::make_unique<TID3v2Frame>(id, this);
    // The list holds pointers, so growing it moves no frame and pointers from FrameAt stay usable
    // until their frame is deleted.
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
    std::erase_if(Frames, [](const auto& f) { return FrameIDIs(f->ID, "APIC"); });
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

// The counter advances only on APIC frames: in TIT2, APIC, APIC, cover art index 1 gives frame
// index 2.
int TID3v2Frames::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
    int seen = 0;
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameIDIs(Frames[static_cast<size_t>(i)]->ID, "APIC") && seen++ == coverArtIndex)
            return i;
    return -1;
}

// The source must be a different list, since this one is emptied first. Each frame is created from
// its identifier before AssignFrom fills it, so chapters get their own class.
void TID3v2Frames::AssignFrames(const TID3v2Frames& source) {
    DeleteAllFrames();
    for (const auto& f : source.Frames) {
        const int i = AddFrame(f->ID);
        Frames[static_cast<size_t>(i)]->AssignFrom(*f);
    }
}

// Embedded frames are rebuilt before the frame that contains them, at every nesting depth, so the
// outer SetData runs when its sub-frames are up to date.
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

// A list without a tag behind it falls back to trimming.
bool TID3v2Frames::TrimText() const {
    return Root ? Root->TrimText : true;
}

TAPICTextEncoding TID3v2Frames::PictureTextEncoding() const {
    return Root ? Root->APICTextEncodingToWrite : ateUnicode;
}

} // namespace tags
