// The Ogg page layer shared by the Ogg comment module and Ogg FLAC: the page
// header and its CRC, a page reader, header packets assembled by their
// lacing values, packets laid out as fresh pages, and copying the pages that
// follow with their sequence numbers moved.
//
// Every offset is a 64-bit file position. Nothing here trusts a length it
// read: a page must lie wholly inside its stream before its payload is read.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tags {

// The Ogg CRC-32: polynomial 0x04C11DB7, most significant bit first, start 0,
// no final inversion. `crc` continues an earlier run.
uint32_t OggCrc(std::span<const uint8_t> bytes, uint32_t crc = 0);

constexpr uint8_t kOggContinued = 0x01; // the page goes on with the previous page's packet
constexpr uint8_t kOggFirstPage = 0x02; // beginning of a logical stream
constexpr uint8_t kOggLastPage = 0x04;  // end of a logical stream
constexpr int64_t kOggNoGranule = -1;   // no packet ends on the page
// Header pages carry at most 17 full segments of a packet that goes on.
constexpr size_t kOggHeaderPageBytes = 17 * 255;

struct TOggHeader {
    uint8_t StreamVersion = 0;
    uint8_t TypeFlag = 0;
    int64_t AbsolutePosition = 0; // granule position
    uint32_t Serial = 0;
    uint32_t PageNumber = 0;
    uint32_t Checksum = 0;
    uint8_t Segments = 0;
    uint8_t LacingValues[255] = {};

    size_t HeaderSize() const { return 27 + size_t{Segments}; }
    size_t PayloadSize() const;
    int64_t PageSize() const { return static_cast<int64_t>(HeaderSize() + PayloadSize()); }
    // The header bytes as stored, with `Checksum` in place.
    std::vector<uint8_t> Bytes() const;
};

// A header from the bytes at the start of `header` (27 plus the lacing
// values); nothing when they are short or don't begin with "OggS".
std::optional<TOggHeader> ParseOggHeader(std::span<const uint8_t> header);

// Sets the checksum of a whole page held in memory (header, lacing values
// and payload) and writes it into the page's bytes.
void SetOggPageCrc(std::span<uint8_t> page);

// Reads pages one after another from a stream it does not own.
class TOGGStream {
public:
    // Reads the first page header at the stream's position and puts the
    // position back. `HasFirstHeader` tells whether one was there.
    explicit TOGGStream(TStream& SourceStream);

    TOggHeader FirstOGGHeader;
    bool HasFirstHeader = false;
    int64_t LastPageQueried = 0;

    int64_t GetSize() { return FStream.GetSize(); }
    int64_t GetPosition() { return FStream.Position(); }

    // Reads the header of the page at the position. A page that does not
    // begin with "OggS" or does not fit in the stream leaves the position
    // where it was and gives false. Otherwise the whole page is copied to
    // `Stream`, or skipped when there is none.
    bool GetNextPageHeader(TOggHeader& OggHeader, TStream* Stream);
    // The page at the position: all of it, or only its payload.
    bool GetNextPage(TStream& Stream);
    bool GetNextPageData(TStream& Stream);
    // Walks from the stream's start to the page with that ordinal (0 is the
    // first page) and copies it, or its payload.
    bool GetPage(int64_t PageNumber, TStream& Stream);
    bool GetPageData(int64_t PageNumber, TStream& Stream);

private:
    bool ReadPage(TOggHeader& header, TStream* whole, TStream* payload);
    TStream& FStream;
};

// The packets of one logical stream from a page boundary on, assembled by
// their lacing values: a packet ends at the first lacing value below 255,
// on whatever page that is. Pages of other streams are passed over (and
// counted in `ForeignPages`).
class OggPacketReader {
public:
    OggPacketReader(TStream& stream, int64_t position, uint32_t serial);

    // The next packet; nothing at the end of the stream, at bytes that are
    // not a page, or when the data ends inside the packet. A packet may not
    // outgrow what is left of the stream, so nothing huge is ever allocated.
    std::optional<std::vector<uint8_t>> Next();

    // Position after the last page read.
    int64_t PageEnd() const { return pageEnd_; }
    // Whether the last packet returned ended with its page's last segment.
    bool AtPageBoundary() const { return segment_ >= header_.Segments; }
    // The stream's own pages read so far.
    uint32_t PagesRead() const { return pagesRead_; }
    uint32_t LastPageNumber() const { return header_.PageNumber; }
    uint32_t ForeignPages() const { return foreignPages_; }
    // The first page a packet was taken from.
    const TOggHeader& FirstPage() const { return first_; }
    int64_t FirstPageStart() const { return firstStart_; }
    // Start of the page on which the last packet returned began, and that
    // page's header.
    int64_t PacketPageStart() const { return packetPageStart_; }
    const TOggHeader& PacketPage() const { return packetPage_; }
    // What `Next` had gathered when the data ended inside a packet.
    const std::vector<uint8_t>& Partial() const { return partial_; }

private:
    bool NextPage();

    TStream& stream_;
    uint32_t serial_;
    int64_t position_;
    int64_t pageEnd_;
    TOggHeader header_{};
    TOggHeader first_{};
    int64_t firstStart_ = -1;
    int64_t pageStart_ = -1, packetPageStart_ = -1;
    TOggHeader packetPage_{};
    std::vector<uint8_t> partial_;
    std::vector<uint8_t> payload_;
    size_t segment_ = 0, offset_ = 0;
    uint32_t pagesRead_ = 0, foreignPages_ = 0;
    bool started_ = false;
};

// How packets share pages when they are laid out.
enum class OggLayout {
    // Each packet starts a fresh page (Ogg FLAC metadata blocks).
    PagePerPacket,
    // The last packet starts on the page that ends the one before it
    // (the Vorbis setup header behind the comment packet).
    LastPacketShares,
};

// Lays packets out as pages: a copy of `Template` with the granule and
// checksum set, numbered from `FirstPageNumber`. While more than 4335 bytes
// of a packet remain, a page carries 17 segments of 255 bytes; the rest of a
// packet is laced as 255s and a closing value (0 when the rest is a multiple
// of 255, so no two packets merge). A page never holds more than 255
// segments: whatever does not fit goes on to further pages. The continued
// flag is set exactly on pages that go on with a packet; a page on which no
// packet ends has the granule -1, the others 0. Returns the pages' bytes.
std::vector<uint8_t> OggPagesForPackets(const TOggHeader& Template,
                                        const std::vector<std::vector<uint8_t>>& Packets,
                                        uint32_t FirstPageNumber, OggLayout Layout,
                                        uint32_t* PageCount = nullptr);
// The byte count and page count of that layout, from the packet sizes alone.
int64_t OggPagesSize(std::span<const size_t> PacketSizes, OggLayout Layout,
                     uint32_t* PageCount = nullptr);

// Copies the pages from `From` up to the end of `Source` to `Destination`'s
// position. Pages of stream `Serial` get `Delta` added to their sequence
// number and a fresh CRC; pages of other streams are copied as they are,
// and so is everything from a page that begins a new stream (a chained
// stream numbers its own pages). Bytes that are not a page are not copied.
// False when reading or writing fell short.
bool CopyOggPagesRenumbered(TStream& Source, int64_t From, TStream& Destination, uint32_t Serial,
                            int64_t Delta);
// The same within one stream, page by page in place, from `From` on.
bool RenumberOggPagesInPlace(TStream& Stream, int64_t From, uint32_t Serial, int64_t Delta);

} // namespace tags
