/*
 * Holds one tag frame's raw bytes and translates its header flags between the bit layouts of
 * version 2.4 and of the other versions. The byte transforms (deflate, inflate, unsynchronisation)
 * build a new buffer from the frame's data and hand it to SetDataBytes, which replaces the stream
 * contents. They then update the matching boolean fields, from which EncodeFlags later builds the
 * header word, so data and booleans must change together.
 */
#include "id3v2/id3v2_frame.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tags {

namespace {

// Inflated frame data is capped: a tiny hostile frame must not expand into
// gigabytes. Pictures of 64 MiB are already far beyond what tags carry.
constexpr size_t kMaxInflatedFrameBytes = 64u << 20;

} // namespace

// Stops at a zero byte, so "PIC" gives 'P', 'I', 'C', 0; the pointer must not be null.
FrameID MakeFrameID(const char* id) {
    FrameID f{};
    for (size_t i = 0; i < 4 && id[i]; ++i)
        f[i] = id[i];
    return f;
}

std::string FrameIDText(const FrameID& id) {
    std::string s(id.data(), 4);
    const auto zero = s.find('\0');
    return zero == std::string::npos ? s : s.substr(0, zero);
}

// With version 2 the fourth byte is not looked at, so the zero padding of a three-character
// identifier passes.
bool ValidFrameID(const FrameID& id, int majorVersion) {
    const size_t length = majorVersion == 2 ? 3 : 4;
    for (size_t i = 0; i < length; ++i) {
        const char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::vector<uint8_t> RemoveUnsynchronisation(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        // Skips one zero only: FF 00 00 becomes FF 00, which undoes what ApplyUnsynchronisation
        // did to FF 00.
        if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
    }
    return out;
}

std::vector<uint8_t> ApplyUnsynchronisation(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 64);
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        // A zero already following 0xFF needs another one in front, or removal would drop a real
        // data byte. FF FF at the end becomes FF 00 FF 00.
        if (data[i] == 0xFF && (i + 1 == data.size() || data[i + 1] == 0 || data[i + 1] > 0x1F))
            out.push_back(0);
    }
    return out;
}

// Rewinds the stream and refreshes Size, so readers start at the first new byte.
void TID3v2Frame::SetDataBytes(std::vector<uint8_t> bytes) {
    Stream.Bytes() = std::move(bytes);
    Stream.Seek(0, SeekOrigin::Begin);
    Size = static_cast<uint32_t>(Stream.Bytes().size());
}

// The same bit means different things by version: 0x4000 is TagAlterPreservation in version 4 but
// FileAlterPreservation otherwise. Outside version 4, Unsynchronised keeps its earlier value.
void TID3v2Frame::DecodeFlags(uint16_t flags, int majorVersion) {
    Flags = flags;
    if (majorVersion == 4) {
        TagAlterPreservation = flags & 0x4000;
        FileAlterPreservation = flags & 0x2000;
        ReadOnly = flags & 0x1000;
        GroupingIdentity = flags & 0x0040;
        Compressed = flags & 0x0008;
        Encrypted = flags & 0x0004;
        Unsynchronised = flags & 0x0002;
        DataLengthIndicator = flags & 0x0001;
    } else {
        TagAlterPreservation = flags & 0x8000;
        FileAlterPreservation = flags & 0x4000;
        ReadOnly = flags & 0x2000;
        Compressed = flags & 0x0080;
        Encrypted = flags & 0x0040;
        GroupingIdentity = flags & 0x0020;
        // Version 2.3 carries the uncompressed size with compressed frames.
        DataLengthIndicator = Compressed;
    }
}

// Works from the booleans and not from Flags, so bits that DecodeFlags has no field for are
// dropped.
uint16_t TID3v2Frame::EncodeFlags(int majorVersion) const {
    uint16_t f = 0;
    if (majorVersion == 4) {
        f |= TagAlterPreservation ? 0x4000 : 0;
        f |= FileAlterPreservation ? 0x2000 : 0;
        f |= ReadOnly ? 0x1000 : 0;
        f |= GroupingIdentity ? 0x0040 : 0;
        f |= Compressed ? 0x0008 : 0;
        f |= Encrypted ? 0x0004 : 0;
        f |= Unsynchronised ? 0x0002 : 0;
        // A compressed version 4 frame gets the length bit even if DataLengthIndicator is false;
        // compressed and unsynchronised together give 0x000B.
        f |= (DataLengthIndicator || Compressed) ? 0x0001 : 0;
    } else {
        f |= TagAlterPreservation ? 0x8000 : 0;
        f |= FileAlterPreservation ? 0x4000 : 0;
        f |= ReadOnly ? 0x2000 : 0;
        f |= Compressed ? 0x0080 : 0;
        f |= Encrypted ? 0x0040 : 0;
        f |= GroupingIdentity ? 0x0020 : 0;
    }
    return f;
}

bool TID3v2Frame::Compress() {
    const std::vector<uint8_t>& in = Data();
    if (in.empty()) return true;
    // compressBound gives the worst-case output size, so one compress2 call is enough; size then
    // receives the actual length.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    out.resize(size);
    // Must come before SetDataBytes, because `in` refers to the frame's own buffer, which that
    // call replaces.
    DataLengthIndicatorValue = static_cast<uint32_t>(in.size());
    SetDataBytes(std::move(out));
    Compressed = DataLengthIndicator = true;
    return true;
}

// Inflates block by block into a separate buffer and replaces the frame's data only once the end
// of the stream was reached.
bool TID3v2Frame::DeCompress() {
    const std::vector<uint8_t>& in = Data();
    if (!Compressed || in.size() <= 4) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<uint8_t> out;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    uint8_t block[16384];
    while (r == Z_OK) {
        z.next_out = block;
        z.avail_out = sizeof block;
        r = inflate(&z, Z_NO_FLUSH);
        // Any other result, such as corrupt data or a needed dictionary, ends the loop and is
        // rejected after cleanup.
        if (r != Z_OK && r != Z_STREAM_END) break;
        const size_t n = sizeof block - z.avail_out;
        // Tested before the block is appended, so `out` never grows past the cap.
        if (out.size() + n > kMaxInflatedFrameBytes) {
            r = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), block, block + n);
        if (n == 0 && z.avail_in == 0 && r == Z_OK) r = Z_DATA_ERROR; // truncated stream
    }
    // Reached from every exit of the loop, so zlib's internal state is released on failure too.
    inflateEnd(&z);
    if (r != Z_STREAM_END) return false;
    SetDataBytes(std::move(out));
    Compressed = DataLengthIndicator = false;
    DataLengthIndicatorValue = 0;
    return true;
}

void TID3v2Frame::RemoveUnsynchronisationOfData() {
    SetDataBytes(RemoveUnsynchronisation(Data()));
    Unsynchronised = false;
}

void TID3v2Frame::ApplyUnsynchronisationOfData() {
    SetDataBytes(ApplyUnsynchronisation(Data()));
    Unsynchronised = true;
}

// Parent is not copied: the frame stays attached to the list that owns it.
void TID3v2Frame::AssignFrom(const TID3v2Frame& source) {
    ID = source.ID;
    Size = source.Size;
    // Passes a copy of the source bytes, so the two frames share no buffer.
    SetDataBytes(source.Data());
    Flags = source.Flags;
    TagAlterPreservation = source.TagAlterPreservation;
    FileAlterPreservation = source.FileAlterPreservation;
    ReadOnly = source.ReadOnly;
    Compressed = source.Compressed;
    Encrypted = source.Encrypted;
    GroupingIdentity = source.GroupingIdentity;
    Unsynchronised = source.Unsynchronised;
    DataLengthIndicator = source.DataLengthIndicator;
    GroupIdentifier = source.GroupIdentifier;
    EncryptionMethod = source.EncryptionMethod;
    DataLengthIndicatorValue = source.DataLengthIndicatorValue;
    WasUnsynchronised = source.WasUnsynchronised;
}

} // namespace tags
