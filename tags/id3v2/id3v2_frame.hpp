// TID3v2Frame: one frame of an ID3v2 tag, kept as its identifier, flags and
// raw data bytes, so frames nobody interprets pass through a save unchanged.
#pragma once

#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tags {

class TID3v2Frames;

using FrameID = std::array<char, 4>;
FrameID MakeFrameID(const char* id); // four characters, or three and a zero byte
std::string FrameIDText(const FrameID& id);

// Whether the identifier is `four`, a four-letter literal such as "APIC".
inline bool FrameIDIs(const FrameID& id, const char* four) {
    return std::memcmp(id.data(), four, 4) == 0;
}

// Four (three for version 2.2) upper-case ASCII letters or digits.
bool ValidFrameID(const FrameID& id, int majorVersion);

// ID3v2 unsynchronisation: removing drops every zero byte that directly
// follows 0xFF; applying inserts a zero after every 0xFF followed by a zero
// or by a byte above 0x1F (or standing last).
std::vector<uint8_t> RemoveUnsynchronisation(std::span<const uint8_t> data);
std::vector<uint8_t> ApplyUnsynchronisation(std::span<const uint8_t> data);

class TID3v2Frame {
public:
    TID3v2Frame(const FrameID& id, TID3v2Frames* parent) : ID(id), Parent(parent) {}
    virtual ~TID3v2Frame() = default;
    TID3v2Frame(const TID3v2Frame&) = delete;
    TID3v2Frame& operator=(const TID3v2Frame&) = delete;

    FrameID ID;
    TID3v2Frames* Parent;
    uint32_t Size = 0; // data size as read
    TMemoryStream Stream;
    uint16_t Flags = 0;
    bool TagAlterPreservation = false, FileAlterPreservation = false, ReadOnly = false;
    bool Compressed = false, Encrypted = false, GroupingIdentity = false;
    bool Unsynchronised = false, DataLengthIndicator = false;
    uint8_t GroupIdentifier = 0, EncryptionMethod = 0;
    uint32_t DataLengthIndicatorValue = 0; // the uncompressed size
    bool WasUnsynchronised = false;
    bool AlreadyParsed = false;

    std::vector<uint8_t>& Data() { return Stream.Bytes(); }
    const std::vector<uint8_t>& Data() const { return Stream.Bytes(); }
    void SetDataBytes(std::vector<uint8_t> bytes);

    // Decodes the 16-bit flags of a version 2.3 or 2.4 frame header.
    void DecodeFlags(uint16_t flags, int majorVersion);
    // The flags for a header of that version, from the decoded fields.
    uint16_t EncodeFlags(int majorVersion) const;

    // Deflates the data at zlib's highest level; an empty frame is left alone.
    bool Compress();
    // Inflates frames of more than 4 bytes (capped output); a failure leaves
    // the frame as it was.
    bool DeCompress();
    void RemoveUnsynchronisationOfData();
    void ApplyUnsynchronisationOfData();

    // Chapter frames rebuild their data from their fields before a save.
    virtual void SetData() {}
    // Copies identifier, flags and data (sub-frames too, for chapters).
    virtual void AssignFrom(const TID3v2Frame& source);
};

} // namespace tags
