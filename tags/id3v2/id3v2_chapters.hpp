// Chapter frames: CHAP (one chapter with its times and embedded frames) and
// CTOC (a table of contents naming its chapters), one level deep.
#pragma once

#include "id3v2/id3v2_frames.hpp"

namespace tags {

class TID3v2FrameWithSubFrames : public TID3v2Frame {
public:
    TID3v2FrameWithSubFrames(const FrameID& id, TID3v2Frames* parent);
    std::unique_ptr<TID3v2Frames> SubFrames;
    void AssignFrom(const TID3v2Frame& source) override;
};

class TID3v2FrameCHAP final : public TID3v2FrameWithSubFrames {
public:
    using TID3v2FrameWithSubFrames::TID3v2FrameWithSubFrames;

    std::u16string ElementID;
    uint32_t StartTime = 0, EndTime = 0;                       // milliseconds
    uint32_t StartOffset = 0xFFFFFFFF, EndOffset = 0xFFFFFFFF; // bytes; all ones: unused

    // Fields and embedded frames from the data; false when it is malformed.
    bool Parse(int majorVersion);
    void SetData() override;
    void AssignFrom(const TID3v2Frame& source) override;
};

class TID3v2FrameCTOC final : public TID3v2FrameWithSubFrames {
public:
    using TID3v2FrameWithSubFrames::TID3v2FrameWithSubFrames;

    std::u16string ElementID;
    uint8_t CTOCFlags = 0; // bit 1: top level; bit 0: ordered
    std::vector<std::u16string> ChildElementIDs;

    bool Parse(int majorVersion);
    void SetData() override;
    void AssignFrom(const TID3v2Frame& source) override;

    void SetFlagBits(bool topLevel, bool ordered) {
        CTOCFlags = static_cast<uint8_t>((topLevel ? 2 : 0) | (ordered ? 1 : 0));
    }
    bool TopLevelBit() const { return CTOCFlags & 2; }
    bool OrderedBit() const { return CTOCFlags & 1; }
    void AddChapter(const std::u16string& elementID) { ChildElementIDs.push_back(elementID); }
    bool DeleteChapter(int index);
};

} // namespace tags
