/*
 * Reads Ogg pages and the packets spread over them, lays packets out as new pages, and renumbers
 * the pages that follow. Reading goes through readHeaderAt, which accepts a page only if it lies
 * whole inside the stream. TOGGStream steps page by page from the source's current position, while
 * OggPacketReader keeps its own position and joins the segments of one serial number into packets.
 * For writing, planPages alone decides the layout, so OggPagesSize and OggPagesForPackets agree.
 * When the page count changes, the Copy or InPlace function shifts later page numbers and sets
 * their CRCs anew.
 */
#include "ogg/ogg_stream.hpp"

#include "bytes/ogg_page.hpp"
#include "streams/byte_io.hpp"

#include <array>
#include <cstring>

namespace tags {

namespace {

// Each entry is the CRC of one byte, worked out with the highest bit first. For i = 1 the bit
// reaches the top after seven shifts and the eighth replaces it with the polynomial, so table[1]
// is 0x04C11DB7.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

constexpr size_t kChecksumOffset = 22;
// Both offsets must match the field order in TOggHeader::Bytes: 4 + 1 + 1 + 8 + 4 bytes come
// before the page number, and the checksum follows it.
constexpr size_t kSequenceOffset = 18;
constexpr int64_t kFixedBytes = bytes::kOggFixedHeaderBytes;

// Reads the header of the page at `position` and checks that the whole page
// lies inside the stream.
std::optional<TOggHeader> readHeaderAt(TStream& s, int64_t position, int64_t size) {
    // Room for the largest header, as the segment count is one byte. On success the stream stands
    // at the payload's first byte, which ReadPage and NextPage rely on.
    uint8_t head[kFixedBytes + 255];
    if (position < 0 || size - position < kFixedBytes || !s.SeekTo(position) ||
        !s.ReadExact(head, kFixedBytes))
        return std::nullopt;
    const auto segments = bytes::oggSegmentCount({head, kFixedBytes});
    if (!segments || size - position - kFixedBytes < static_cast<int64_t>(*segments) ||
        !s.ReadExact(head + kFixedBytes, *segments))
        return std::nullopt;
    const auto header = ParseOggHeader({head, kFixedBytes + *segments});
    if (!header || size - position < header->PageSize()) return std::nullopt;
    return header;
}

} // namespace

// Starts from `crc` and applies no final inversion, so a page can be summed in pieces by passing
// the previous result on.
uint32_t OggCrc(std::span<const uint8_t> bytes, uint32_t crc) {
    for (const uint8_t b : bytes)
        crc = crc << 8 ^ kCrcTable[(crc >> 24 ^ b) & 0xFF];
    return crc;
}

size_t TOggHeader::PayloadSize() const {
    size_t n = 0;
    for (size_t i = 0; i < Segments; ++i)
        n += LacingValues[i];
    return n;
}

std::vector<uint8_t> TOggHeader::Bytes() const {
    ByteWriter w;
    w.fourcc("OggS").u8(StreamVersion).u8(TypeFlag);
    w.u64le(static_cast<uint64_t>(AbsolutePosition)).u32le(Serial).u32le(PageNumber);
    w.u32le(Checksum).u8(Segments).bytes({LacingValues, Segments});
    return w.take();
}

std::optional<TOggHeader> ParseOggHeader(std::span<const uint8_t> header) {
    const auto page = bytes::parseOggPageHeader(header);
    if (!page) return std::nullopt;
    TOggHeader h;
    h.StreamVersion = page->version;
    h.TypeFlag = page->flags;
    h.AbsolutePosition = static_cast<int64_t>(page->granule);
    h.Serial = page->serial;
    h.PageNumber = page->sequence;
    h.Checksum = page->checksum;
    h.Segments = static_cast<uint8_t>(page->lacing.size());
    std::memcpy(h.LacingValues, page->lacing.data(), page->lacing.size());
    return h;
}

void SetOggPageCrc(std::span<uint8_t> page) {
    if (page.size() < kFixedBytes) return;
    BytePatch patch(page);
    // The checksum is defined over the page with this field zero, so the old value must be cleared
    // before summing.
    patch.u32le(kChecksumOffset, 0);
    patch.u32le(kChecksumOffset, OggCrc(page));
}

// --- TOGGStream

TOGGStream::TOGGStream(TStream& SourceStream) : FStream(SourceStream) {
    // Looks at the source's current position, not its start, and puts the position back, so
    // building this object moves nothing for the caller.
    const int64_t position = FStream.Position();
    if (const auto h = readHeaderAt(FStream, position, FStream.GetSize())) {
        FirstOGGHeader = *h;
        HasFirstHeader = true;
    }
    FStream.SeekTo(position);
}

// The one step behind the page getters: to `whole` goes the header with the payload, to `payload`
// the payload alone, and with neither the page is skipped. Success leaves the source at the next
// page. Where no page is found the position is restored, but a failed copy leaves it wherever the
// copy stopped.
bool TOGGStream::ReadPage(TOggHeader& header, TStream* whole, TStream* payload) {
    const int64_t position = FStream.Position();
    const auto h = readHeaderAt(FStream, position, FStream.GetSize());
    if (!h) {
        FStream.SeekTo(position);
        return false;
    }
    header = *h;
    if (whole && !whole->WriteBytes(h->Bytes())) return false;
    const auto size = static_cast<int64_t>(h->PayloadSize());
    bool ok = true;
    if (whole)
        ok = whole->CopyFrom(FStream, size);
    else if (payload)
        ok = payload->CopyFrom(FStream, size);
    else
        ok = FStream.SeekTo(position + h->PageSize());
    if (ok) ++LastPageQueried;
    return ok;
}

bool TOGGStream::GetNextPageHeader(TOggHeader& OggHeader, TStream* Stream) {
    return ReadPage(OggHeader, Stream, nullptr);
}

bool TOGGStream::GetNextPage(TStream& Stream) {
    TOggHeader h;
    return ReadPage(h, &Stream, nullptr);
}

bool TOGGStream::GetNextPageData(TStream& Stream) {
    TOggHeader h;
    return ReadPage(h, nullptr, &Stream);
}

// Counts from 0 at the start of the stream, over pages of every serial number, and reads each
// header on the way, so the cost grows with the number.
bool TOGGStream::GetPage(int64_t PageNumber, TStream& Stream) {
    if (PageNumber < 0 || !FStream.SeekTo(0)) return false;
    TOggHeader h;
    for (int64_t i = 0; i < PageNumber; ++i)
        if (!ReadPage(h, nullptr, nullptr)) return false;
    const bool ok = ReadPage(h, &Stream, nullptr);
    // Overwrites what the skipped pages added to the counter; the next sequential read then counts
    // on from here.
    LastPageQueried = PageNumber;
    return ok;
}

bool TOGGStream::GetPageData(int64_t PageNumber, TStream& Stream) {
    if (PageNumber < 0 || !FStream.SeekTo(0)) return false;
    TOggHeader h;
    for (int64_t i = 0; i < PageNumber; ++i)
        if (!ReadPage(h, nullptr, nullptr)) return false;
    const bool ok = ReadPage(h, nullptr, &Stream);
    LastPageQueried = PageNumber;
    return ok;
}

// --- packets

OggPacketReader::OggPacketReader(TStream& stream, int64_t position, uint32_t serial)
    : stream_(stream), serial_(serial), position_(position), pageEnd_(position) {}

bool OggPacketReader::NextPage() {
    const int64_t size = stream_.GetSize();
    while (true) {
        const auto h = readHeaderAt(stream_, position_, size);
        if (!h) return false;
        const int64_t start = position_;
        // Moved on before the serial is compared, so a page of another stream is passed over once
        // and not met again.
        position_ += h->PageSize();
        if (h->Serial != serial_) {
            ++foreignPages_;
            continue;
        }
        header_ = *h;
        payload_.resize(h->PayloadSize());
        if (!stream_.ReadExact(payload_.data(), payload_.size())) return false;
        segment_ = offset_ = 0;
        pageEnd_ = position_;
        pageStart_ = start;
        ++pagesRead_;
        if (firstStart_ < 0) {
            first_ = *h;
            firstStart_ = start;
        }
        return true;
    }
}

// Joins segments until one is shorter than 255, which ends the packet: 600 bytes arrive as 255,
// 255 and 90, and 510 bytes as 255, 255 and 0. The position inside the page is kept between calls,
// as one page may hold several packets.
std::optional<std::vector<uint8_t>> OggPacketReader::Next() {
    std::vector<uint8_t> packet;
    bool beginning = true;
    while (true) {
        if (segment_ >= header_.Segments || !started_) {
            // Bytes already gathered mean that the last segment was a 255, so the packet must go
            // on in the next page.
            const bool continuing = started_ && !packet.empty();
            if (!NextPage()) {
                // The stream ended inside a packet or before one; what was gathered is kept apart
                // from a complete packet.
                partial_ = std::move(packet);
                return std::nullopt;
            }
            started_ = true;
            // A page that goes on with a packet must follow one that stopped
            // inside it, and the other way round.
            if (((header_.TypeFlag & kOggContinued) != 0) != continuing) return std::nullopt;
        }
        // Recorded only after a page change above, so it names the page where the packet's first
        // segment lies, not the one that merely ended the packet before.
        if (beginning) {
            packetPageStart_ = pageStart_;
            packetPage_ = header_;
            beginning = false;
        }
        const uint8_t lacing = header_.LacingValues[segment_++];
        packet.insert(packet.end(), payload_.begin() + static_cast<ptrdiff_t>(offset_),
                      payload_.begin() + static_cast<ptrdiff_t>(offset_ + lacing));
        offset_ += lacing;
        if (lacing < 255) return packet;
    }
}

// --- laying packets out as pages

namespace {

// One page of a layout: how many segments, and whether the first goes on
// with a packet from the page before.
struct PagePlan {
    std::vector<uint8_t> lacing;
    size_t bytes = 0;
    bool continued = false;
    // Set when at least one packet ends on the page; it decides whether the page gets a granule
    // position.
    bool packetEnds = false;
};

std::vector<PagePlan> planPages(std::span<const size_t> sizes, OggLayout layout) {
    std::vector<PagePlan> pages;
    bool open = false; // the last page may take more segments
    bool inPacket = false;
    auto newPage = [&] {
        pages.emplace_back();
        pages.back().continued = inPacket;
        open = true;
    };
    for (size_t p = 0; p < sizes.size(); ++p) {
        // The first packet has no page to share, so a lone packet is laid out on its own pages
        // under either layout.
        const bool shares = layout == OggLayout::LastPacketShares && p + 1 == sizes.size() && p > 0;
        if (!shares) open = false; // every packet but a sharing one starts a fresh page
        size_t rest = sizes[p];
        inPacket = false;
        while (true) {
            if (!open || pages.back().lacing.size() == 255) newPage();
            PagePlan& page = pages.back();
            // Full pages of 17 segments while more than that remains of a
            // packet laid out on its own pages.
            if (!shares && rest > kOggHeaderPageBytes && page.lacing.empty()) {
                // 17 segments of 255 are 4335 bytes, and kOggHeaderPageBytes must stay equal to
                // that, since the payload is later cut by the lacing values. A packet of 10000
                // bytes takes two such pages and a third with 1330, as five 255s and a 55.
                page.lacing.assign(17, 255);
                page.bytes += kOggHeaderPageBytes;
                rest -= kOggHeaderPageBytes;
                inPacket = true;
                open = false;
                continue;
            }
            // The rest as 255s and the closing value, as far as the page holds.
            while (rest >= 255 && page.lacing.size() < 255) {
                page.lacing.push_back(255);
                page.bytes += 255;
                rest -= 255;
            }
            // A page full of segments can't take the closing value, so the packet goes on, even if
            // only a closing 0 is left. Just a sharing packet gets this far, as the others have at
            // most 18 segments here.
            if (page.lacing.size() == 255) {
                inPacket = true;
                continue;
            }
            page.lacing.push_back(static_cast<uint8_t>(rest));
            page.bytes += rest;
            page.packetEnds = true;
            inPacket = false;
            break;
        }
    }
    return pages;
}

} // namespace

int64_t OggPagesSize(std::span<const size_t> PacketSizes, OggLayout Layout, uint32_t* PageCount) {
    const std::vector<PagePlan> pages = planPages(PacketSizes, Layout);
    int64_t total = 0;
    // 27 fixed header bytes, one byte per segment, then the payload: a single packet of 600 bytes
    // takes 27 + 3 + 600 = 630.
    for (const PagePlan& p : pages)
        total += static_cast<int64_t>(27 + p.lacing.size() + p.bytes);
    if (PageCount) *PageCount = static_cast<uint32_t>(pages.size());
    return total;
}

std::vector<uint8_t> OggPagesForPackets(const TOggHeader& Template,
                                        const std::vector<std::vector<uint8_t>>& Packets,
                                        uint32_t FirstPageNumber, OggLayout Layout,
                                        uint32_t* PageCount) {
    std::vector<size_t> sizes;
    for (const auto& p : Packets)
        sizes.push_back(p.size());
    const std::vector<PagePlan> pages = planPages(sizes, Layout);
    std::vector<uint8_t> out;
    size_t packet = 0, offset = 0; // where the next payload byte comes from
    uint32_t number = FirstPageNumber;
    for (const PagePlan& plan : pages) {
        TOggHeader h = Template;
        h.TypeFlag = static_cast<uint8_t>((Template.TypeFlag & ~(kOggContinued | kOggLastPage)) |
                                          (plan.continued ? kOggContinued : 0));
        // These pages are never marked as a stream's first, whatever the template says; its
        // version and serial are kept.
        h.TypeFlag &= static_cast<uint8_t>(~kOggFirstPage);
        // A page on which no packet ends carries the "no granule" value, and the others get 0.
        h.AbsolutePosition = plan.packetEnds ? 0 : kOggNoGranule;
        h.PageNumber = number++;
        h.Checksum = 0;
        h.Segments = static_cast<uint8_t>(plan.lacing.size());
        std::memcpy(h.LacingValues, plan.lacing.data(), plan.lacing.size());
        // Kept as an index, because `out` may move in memory while the page is appended.
        const size_t start = out.size();
        const std::vector<uint8_t> header = h.Bytes();
        out.insert(out.end(), header.begin(), header.end());
        for (const uint8_t lacing : plan.lacing) {
            const auto& bytes = Packets[packet];
            out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
                       bytes.begin() + static_cast<ptrdiff_t>(offset + lacing));
            offset += lacing;
            // A closing 0 copies nothing but still moves on to the next packet.
            if (lacing < 255) {
                ++packet;
                offset = 0;
            }
        }
        SetOggPageCrc({out.data() + start, out.size() - start});
    }
    if (PageCount) *PageCount = static_cast<uint32_t>(pages.size());
    return out;
}

// --- copying the pages that follow

namespace {

// Reads the whole page at `position` into `page`; its header too.
bool readPage(TStream& s, int64_t position, int64_t size, TOggHeader& header,
              std::vector<uint8_t>& page) {
    const auto h = readHeaderAt(s, position, size);
    if (!h) return false;
    header = *h;
    page.resize(static_cast<size_t>(h->PageSize()));
    // Seeks back because reading the header left the stream at the payload, and the CRC needs the
    // whole page.
    return s.SeekTo(position) && s.ReadExact(page.data(), page.size());
}

// Moves the page's number by `delta` and sets its CRC; false when the page
// is left as it is.
bool renumber(std::vector<uint8_t>& page, const TOggHeader& h, uint32_t serial, int64_t delta,
              bool& chained) {
    // A first page of any serial starts another chained stream with numbers of its own, so it and
    // all that follows stay unchanged.
    if (h.TypeFlag & kOggFirstPage) chained = true;
    if (chained || h.Serial != serial || delta == 0) return false;
    // Unsigned arithmetic wraps, so a negative delta works too: page 5 with delta -2 becomes 3.
    const auto number = static_cast<uint32_t>(h.PageNumber + static_cast<uint32_t>(delta));
    BytePatch(page).u32le(kSequenceOffset, number);
    SetOggPageCrc(page);
    return true;
}

} // namespace

bool CopyOggPagesRenumbered(TStream& Source, int64_t From, TStream& Destination, uint32_t Serial,
                            int64_t Delta) {
    const int64_t size = Source.GetSize();
    std::vector<uint8_t> page;
    TOggHeader h;
    bool chained = false;
    int64_t position = From;
    // Page by page while numbers move; the rest (a chained stream, or bytes
    // that are no page, such as a tag appended to the file) goes over as it is.
    while (position < size && Delta != 0 && !chained && readPage(Source, position, size, h, page)) {
        // The result doesn't matter here, as the page is written whether it was changed or not. A
        // page that starts a chained stream still goes out before the loop ends.
        renumber(page, h, Serial, Delta, chained);
        if (!Destination.WriteBytes(page)) return false;
        position += h.PageSize();
    }
    return position >= size ||
           (Source.SeekTo(position) && Destination.CopyFrom(Source, size - position));
}

bool RenumberOggPagesInPlace(TStream& Stream, int64_t From, uint32_t Serial, int64_t Delta) {
    if (Delta == 0) return true;
    const int64_t size = Stream.GetSize();
    std::vector<uint8_t> page;
    TOggHeader h;
    bool chained = false;
    for (int64_t position = From; position < size; position += h.PageSize()) {
        // Bytes that are no page end the work without being an error; false is kept for a failed
        // write, after which earlier pages are already renumbered.
        if (!readPage(Stream, position, size, h, page)) return true;
        if (renumber(page, h, Serial, Delta, chained)) {
            // The number and the checksum both lie in the first 27 bytes, so the payload needn't
            // be written back.
            if (!Stream.SeekTo(position) || !Stream.WriteExact(page.data(), 27)) return false;
        }
        if (chained) return true;
    }
    return true;
}

} // namespace tags
