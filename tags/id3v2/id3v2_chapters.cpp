/*
 * Turns the data of chapter and table-of-contents frames into fields and back. Parse reads a
 * zero-terminated identifier and the fields behind it, then hands the remaining bytes to the root
 * tag, which loads them into SubFrames. SetData writes the same order and ends with the embedded
 * frames, so a change to the fields reaches the frame's bytes only once SetData runs. Both
 * directions look for the root tag through Parent and cope without one.
 */
#include "id3v2/id3v2_chapters.hpp"

#include "id3v2/id3v2_tag.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

namespace tags {

namespace {

// A zero-terminated ISO-8859-1 identifier; nothing when there is no zero.
std::optional<std::u16string> elementID(ByteReader& r) {
    std::u16string id;
    while (true) {
        const auto b = r.u8();
        if (!b) return std::nullopt;
        if (*b == 0) return id;
        id += static_cast<char16_t>(*b);
    }
}

void appendID(std::vector<uint8_t>& out, const std::u16string& id) {
    const std::string bytes = toLatin1(id);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
}

// The embedded frames of a chapter as a version `major` tag would write
// them; the same writer as the tag's own.
void appendSubFrames(std::vector<uint8_t>& out, TID3v2Frames& frames, int major);

} // namespace

TID3v2FrameWithSubFrames::TID3v2FrameWithSubFrames(const FrameID& id, TID3v2Frames* parent)
    : TID3v2Frame(id, parent),
      SubFrames(std::make_unique<TID3v2Frames>(parent ? parent->Root : nullptr)) {}

void TID3v2FrameWithSubFrames::AssignFrom(const TID3v2Frame& source) {
    TID3v2Frame::AssignFrom(source);
    // A source without embedded frames leaves the ones already here as they are.
    if (const auto* s = dynamic_cast<const TID3v2FrameWithSubFrames*>(&source))
        SubFrames->AssignFrames(*s->SubFrames);
}

bool TID3v2FrameCHAP::Parse(int majorVersion) {
    ByteReader r(Data());
    const auto id = elementID(r);
    // Declarators are evaluated from left to right, so the four reads take the fields in their
    // stored order; as arguments of one call they would have no fixed order.
    const auto start = r.u32be(), end = r.u32be(), startOffset = r.u32be(), endOffset = r.u32be();
    // Checking the last read covers all four: they have the same width, so an earlier one that ran
    // short leaves too little for the last.
    if (!id || !endOffset) return false;
    ElementID = *id;
    StartTime = *start;
    EndTime = *end;
    StartOffset = *startOffset;
    EndOffset = *endOffset;
    SubFrames->DeleteAllFrames();
    // Without a root tag the embedded frames are not loaded: SubFrames stays empty and the parse
    // still succeeds.
    if (Parent && Parent->Root)
        Parent->Root->LoadEmbeddedFrames(*SubFrames, r.rest(), majorVersion);
    return true;
}

void TID3v2FrameCHAP::SetData() {
    std::vector<uint8_t> d;
    appendID(d, ElementID);
    ByteWriter w;
    w.u32be(StartTime).u32be(EndTime).u32be(StartOffset).u32be(EndOffset);
    d.insert(d.end(), w.data().begin(), w.data().end());
    const int major = Parent && Parent->Root ? Parent->Root->MajorVersion : 3;
    // Any major version other than 4 is written as 3, so a version 2 tag gets version 3 embedded
    // frames.
    appendSubFrames(d, *SubFrames, major == 4 ? 4 : 3);
    SetDataBytes(std::move(d));
}

void TID3v2FrameCHAP::AssignFrom(const TID3v2Frame& source) {
    TID3v2FrameWithSubFrames::AssignFrom(source);
    if (const auto* s = dynamic_cast<const TID3v2FrameCHAP*>(&source)) {
        ElementID = s->ElementID;
        StartTime = s->StartTime;
        EndTime = s->EndTime;
        StartOffset = s->StartOffset;
        EndOffset = s->EndOffset;
    }
}

bool TID3v2FrameCTOC::Parse(int majorVersion) {
    ByteReader r(Data());
    const auto id = elementID(r);
    const auto flags = r.u8(), count = r.u8();
    if (!id || !count) return false;
    ElementID = *id;
    CTOCFlags = *flags;
    ChildElementIDs.clear();
    for (unsigned i = 0; i < *count; ++i) {
        const auto child = elementID(r);
        // The count is a promise: with a count of 3 and only two terminated identifiers, the third
        // read fails the frame.
        if (!child) return false;
        ChildElementIDs.push_back(*child);
    }
    SubFrames->DeleteAllFrames();
    if (Parent && Parent->Root)
        Parent->Root->LoadEmbeddedFrames(*SubFrames, r.rest(), majorVersion);
    return true;
}

void TID3v2FrameCTOC::SetData() {
    std::vector<uint8_t> d;
    appendID(d, ElementID);
    d.push_back(CTOCFlags);
    // The same capped count drives the loop below. With 300 children, 255 are written; more would
    // be read back as embedded frames.
    const size_t count = std::min<size_t>(ChildElementIDs.size(), 255); // a one-byte count
    d.push_back(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i)
        appendID(d, ChildElementIDs[i]);
    const int major = Parent && Parent->Root ? Parent->Root->MajorVersion : 3;
    appendSubFrames(d, *SubFrames, major == 4 ? 4 : 3);
    SetDataBytes(std::move(d));
}

void TID3v2FrameCTOC::AssignFrom(const TID3v2Frame& source) {
    TID3v2FrameWithSubFrames::AssignFrom(source);
    if (const auto* s = dynamic_cast<const TID3v2FrameCTOC*>(&source)) {
        ElementID = s->ElementID;
        CTOCFlags = s->CTOCFlags;
        ChildElementIDs = s->ChildElementIDs;
    }
}

// Only the entry in this table goes; a CHAP frame with that identifier is not touched.
bool TID3v2FrameCTOC::DeleteChapter(int index) {
    if (index < 0 || index >= static_cast<int>(ChildElementIDs.size())) return false;
    ChildElementIDs.erase(ChildElementIDs.begin() + index);
    return true;
}

namespace {
void appendSubFrames(std::vector<uint8_t>& out, TID3v2Frames& frames, int major) {
    for (const auto& f : frames.Frames) {
        // A buffer for each frame, so one that AppendFrame turns down leaves no partial bytes in
        // the output.
        std::vector<uint8_t> frame;
        if (AppendFrame(frame, *f, major)) out.insert(out.end(), frame.begin(), frame.end());
    }
}
} // namespace

} // namespace tags
