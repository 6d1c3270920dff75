#include "m4a_writer.hpp"

#include "../enc/write_all.hpp"
#include "bytes/byte_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <new>
#include <unistd.h>

namespace bass::m4a {

namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxPacketBytes = 0xFFFFFF;

// Boxes written into one byte vector: open() leaves room for the size,
// close() fills it in once the box's contents are there.
class Boxes {
public:
    bytes::ByteWriter& out() { return out_; }

    void open(const char* type) {
        open_.push_back(out_.size());
        out_.u32be(0).fourcc(type);
    }
    // A full box: version and 24 bits of flags follow the type.
    void openFull(const char* type, uint8_t version, uint32_t flags) {
        open(type);
        out_.u8(version).u24be(flags);
    }
    void close() {
        const size_t at = open_.back();
        open_.pop_back();
        const uint64_t size = out_.size() - at;
        if (size > kMax32)
            tooLarge_ = true;
        else
            bytes::BytePatch(out_.data()).u32be(at, static_cast<uint32_t>(size));
    }
    bool tooLarge() const { return tooLarge_; }
    std::vector<uint8_t> take() { return out_.take(); }

private:
    bytes::ByteWriter out_;
    std::vector<size_t> open_;
    bool tooLarge_ = false;
};

// The unity transformation of mvhd and tkhd (16.16 and 2.30 fixed point).
void unityMatrix(bytes::ByteWriter& w) {
    constexpr uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        w.u32be(v);
}

// A field of 32 bits, or of 64 where `wide` (version 1 of the boxes with
// times and durations, co64).
void field(bytes::ByteWriter& w, bool wide, uint64_t v) {
    if (wide)
        w.u64be(v);
    else
        w.u32be(static_cast<uint32_t>(v));
}

// An MPEG-4 descriptor (ISO/IEC 14496-1): a tag, the payload's length in
// 7-bit groups (high bit: more follow), the payload.
void descriptor(bytes::ByteWriter& w, uint8_t tag, std::span<const uint8_t> payload) {
    w.u8(tag);
    int groups = 1;
    while (groups < 4 && payload.size() >> (7 * groups) != 0)
        ++groups;
    for (int g = groups - 1; g >= 0; --g)
        w.u8(static_cast<uint8_t>((payload.size() >> (7 * g) & 0x7F) | (g > 0 ? 0x80 : 0)));
    w.bytes(payload);
}

// `data` written at `at`, tried again when interrupted. For the 16 bytes of
// the media data's header, so a short write only comes with an error.
uint32_t clamp32(uint64_t v) {
    return static_cast<uint32_t>(std::min(v, kMax32));
}

// The most bits in any one-second window of packets, and the average, in bit/s.
std::pair<uint32_t, uint32_t> bitRates(const SampleTable& t, uint32_t rate) {
    const std::vector<uint32_t>& sizes = t.sizes();
    if (sizes.empty() || t.totalDuration() == 0) return {0, 0};
    const uint64_t average = t.totalBytes() * 8 * rate / t.totalDuration();
    // A window of as many packets as make a second (1024 samples each),
    // all of them when the file is shorter.
    const size_t window = std::clamp<size_t>(rate / 1024, 1, sizes.size());
    uint64_t sum = 0, most = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        if (i >= window) sum -= sizes[i - window];
        most = std::max(most, sum);
    }
    const uint64_t peak = most * 8 * rate / (uint64_t{window} * 1024);
    return {clamp32(std::max(peak, average)), clamp32(average)};
}

// `esds`: the ES descriptor with the decoder configuration (MPEG-4 audio,
// the AudioSpecificConfig) and the MP4 sync-layer setting.
void elementaryStream(Boxes& b, const AudioTrack& track, const SampleTable& table) {
    const auto [maxRate, averageRate] = bitRates(table, track.sampleRate);
    const uint32_t largest =
        table.sizes().empty() ? 0 : *std::max_element(table.sizes().begin(), table.sizes().end());

    bytes::ByteWriter config;
    config
        .u8(0x40)                            // objectTypeIndication: MPEG-4 audio
        .u8(0x05 << 2 | 1)                   // streamType audio, upStream 0, reserved 1
        .u24be(std::min(largest, 0xFFFFFFu)) // bufferSizeDB: the largest packet
        .u32be(maxRate)
        .u32be(averageRate);
    descriptor(config, 0x05, track.decoderConfig); // DecoderSpecificInfo

    bytes::ByteWriter es;
    es.u16be(0).u8(0); // ES_ID 0 (the track says which stream), no flags
    descriptor(es, 0x04, config.data());
    const uint8_t mp4SyncLayer = 0x02; // SLConfigDescriptor predefined 2: MP4 files
    descriptor(es, 0x06, std::span(&mp4SyncLayer, 1));

    b.openFull("esds", 0, 0);
    descriptor(b.out(), 0x03, es.data());
    b.close();
}

void sampleDescription(Boxes& b, const AudioTrack& track, const SampleTable& table) {
    b.openFull("stsd", 0, 0);
    b.out().u32be(1);
    b.open("mp4a");
    b.out().zeros(6).u16be(1); // reserved, data_reference_index
    b.out().zeros(8);          // reserved
    b.out().u16be(track.channels).u16be(16).u16be(0).u16be(0);
    // The rate as 16.16 fixed point; 88.2 and 96 kHz don't fit and give 0,
    // which readers take from the AudioSpecificConfig instead.
    b.out().u32be(track.sampleRate <= 0xFFFF ? track.sampleRate << 16 : 0);
    elementaryStream(b, track, table);
    b.close();
    b.close();
}

void sampleTables(Boxes& b, const AudioTrack& track, const SampleTable& table) {
    b.open("stbl");
    sampleDescription(b, track, table);

    b.openFull("stts", 0, 0);
    b.out().u32be(static_cast<uint32_t>(table.durations().size()));
    for (const SampleTable::Run& r : table.durations())
        b.out().u32be(r.count).u32be(r.duration);
    b.close();

    // Sample-to-chunk: one entry per change in the packets a chunk holds.
    bytes::ByteWriter runs;
    uint32_t entries = 0, last = 0;
    for (size_t i = 0; i < table.chunks().size(); ++i) {
        const uint32_t packets = table.chunks()[i].packets;
        if (i > 0 && packets == last) continue;
        runs.u32be(static_cast<uint32_t>(i + 1)).u32be(packets).u32be(1);
        last = packets;
        ++entries;
    }
    b.openFull("stsc", 0, 0);
    b.out().u32be(entries).bytes(runs.data());
    b.close();

    b.openFull("stsz", 0, 0);
    b.out().u32be(0).u32be(static_cast<uint32_t>(table.sizes().size()));
    for (uint32_t size : table.sizes())
        b.out().u32be(size);
    b.close();

    const bool wide = std::any_of(table.chunks().begin(), table.chunks().end(),
                                  [](const SampleTable::Chunk& c) { return c.offset > kMax32; });
    b.openFull(wide ? "co64" : "stco", 0, 0);
    b.out().u32be(static_cast<uint32_t>(table.chunks().size()));
    for (const SampleTable::Chunk& c : table.chunks())
        field(b.out(), wide, c.offset);
    b.close();

    b.close();
}

// `hdlr` with a handler type; `manufacturer` is the QuickTime field iTunes
// fills with "appl" in its metadata handler.
void handler(Boxes& b, const char* type, const char* manufacturer, const std::string& name) {
    b.openFull("hdlr", 0, 0);
    b.out().u32be(0).fourcc(type);
    if (manufacturer)
        b.out().fourcc(manufacturer);
    else
        b.out().u32be(0);
    b.out().zeros(8).text(name).u8(0);
    b.close();
}

// An ilst `data` box of UTF-8 text (type 1, no locale).
void textData(Boxes& b, const std::string& text) {
    b.open("data");
    b.out().u32be(1).u32be(0).text(text);
    b.close();
}

void itunesItems(Boxes& b, const AudioTrack& track, uint64_t padding, uint64_t length) {
    b.open("udta");
    b.openFull("meta", 0, 0);
    handler(b, "mdir", "appl", "");
    b.open("ilst");

    b.open("\xA9too");
    textData(b, track.encoder);
    b.close();

    b.open("----");
    b.openFull("mean", 0, 0);
    b.out().text("com.apple.iTunes");
    b.close();
    b.openFull("name", 0, 0);
    b.out().text("iTunSMPB");
    b.close();
    textData(b, itunSmpb(track.delay, padding, length));
    b.close();

    b.close(); // ilst
    b.close(); // meta
    b.close(); // udta
}

} // namespace

SampleTable::SampleTable(uint32_t packetsPerChunk)
    : packetsPerChunk_(std::max(packetsPerChunk, 1u)) {}

bool SampleTable::add(uint64_t offset, uint32_t size, uint32_t duration) {
    // stsz and stco count in 32 bits.
    if (sizes_.size() >= kMax32 || chunks_.size() >= kMax32) return false;
    sizes_.push_back(size);
    if (!durations_.empty() && durations_.back().duration == duration)
        ++durations_.back().count;
    else
        durations_.push_back({1, duration});
    if (chunks_.empty() || offset != nextOffset_ || chunks_.back().packets >= packetsPerChunk_)
        chunks_.push_back({offset, 1});
    else
        ++chunks_.back().packets;
    nextOffset_ = offset + size;
    totalDuration_ += duration;
    totalBytes_ += size;
    return true;
}

std::vector<uint8_t> fileTypeBox() {
    Boxes b;
    b.open("ftyp");
    b.out().fourcc("M4A ").u32be(0x200).fourcc("M4A ").fourcc("mp42").fourcc("isom");
    b.close();
    return b.take();
}

std::array<uint8_t, kMediaDataHeaderBytes> mediaDataHeader(uint64_t payloadBytes) {
    bytes::ByteWriter w;
    if (payloadBytes <= kMax32 - 8)
        w.u32be(8).fourcc("free").u32be(static_cast<uint32_t>(payloadBytes + 8)).fourcc("mdat");
    else
        w.u32be(1).fourcc("mdat").u64be(payloadBytes + kMediaDataHeaderBytes);
    std::array<uint8_t, kMediaDataHeaderBytes> header{};
    std::copy(w.data().begin(), w.data().end(), header.begin());
    return header;
}

std::string itunSmpb(uint32_t delay, uint64_t padding, uint64_t length) {
    char text[128];
    std::snprintf(text, sizeof text, " 00000000 %08" PRIX32 " %08" PRIX32 " %016" PRIX64, delay,
                  clamp32(padding), length);
    std::string out = text;
    for (int i = 0; i < 8; ++i)
        out += " 00000000";
    return out;
}

std::optional<std::vector<uint8_t>> movieBox(const AudioTrack& track, const SampleTable& table,
                                             uint64_t length) {
    const uint64_t media = table.totalDuration();
    // The edit shows `length` samples from `delay` on: they must be in the media.
    if (length > 0 && (track.delay > media || length > media - track.delay)) return std::nullopt;
    // Decoders give 1024 samples for every packet, the last one too.
    const uint64_t decoded = uint64_t{table.sizes().size()} * 1024;
    const uint64_t padding = decoded - std::min(decoded, uint64_t{track.delay} + length);

    // Times and durations in 32 bits where they fit (version 0 boxes), else
    // 64 (version 1). Creation and modification times stay 0, so the same
    // input always gives the same file.
    const bool wideMovie = length > kMax32;
    const bool wideMedia = media > kMax32;
    Boxes b;
    bytes::ByteWriter& w = b.out();
    b.open("moov");

    b.openFull("mvhd", wideMovie ? 1 : 0, 0);
    field(w, wideMovie, 0); // creation time
    field(w, wideMovie, 0); // modification time
    w.u32be(track.sampleRate);
    field(w, wideMovie, length);
    w.u32be(0x10000).u16be(0x100).zeros(10); // rate 1.0, volume 1.0, reserved
    unityMatrix(w);
    w.zeros(24).u32be(2); // pre_defined, next_track_ID
    b.close();

    b.open("trak");
    b.openFull("tkhd", wideMovie ? 1 : 0, 0x000003); // enabled, in the movie
    field(w, wideMovie, 0);
    field(w, wideMovie, 0);
    w.u32be(1).u32be(0); // track_ID, reserved
    field(w, wideMovie, length);
    w.zeros(8).u16be(0).u16be(0).u16be(0x100).u16be(0); // layer, group, volume 1.0
    unityMatrix(w);
    w.u32be(0).u32be(0); // width, height
    b.close();

    // One edit: `length` samples (movie time scale, the same rate) from the
    // first sample after the encoder's delay. An empty source has none.
    if (length > 0) {
        b.open("edts");
        b.openFull("elst", wideMovie ? 1 : 0, 0);
        w.u32be(1);
        field(w, wideMovie, length);
        field(w, wideMovie, track.delay);
        w.u16be(1).u16be(0); // media rate 1.0
        b.close();
        b.close();
    }

    b.open("mdia");
    b.openFull("mdhd", wideMedia ? 1 : 0, 0);
    field(w, wideMedia, 0);
    field(w, wideMedia, 0);
    w.u32be(track.sampleRate);
    field(w, wideMedia, media);
    // Language "und": three letters of 5 bits each, 'a' - 0x60 = 1.
    w.u16be(('u' - 0x60) << 10 | ('n' - 0x60) << 5 | ('d' - 0x60)).u16be(0);
    b.close();
    handler(b, "soun", nullptr, "SoundHandler");
    b.open("minf");
    b.openFull("smhd", 0, 0);
    w.u16be(0).u16be(0); // balance, reserved
    b.close();
    b.open("dinf");
    b.openFull("dref", 0, 0);
    w.u32be(1);
    b.openFull("url ", 0, 1); // flag 1: the data is in this file
    b.close();
    b.close();
    b.close();
    sampleTables(b, track, table);
    b.close(); // minf
    b.close(); // mdia
    b.close(); // trak

    itunesItems(b, track, padding, length);
    b.close(); // moov
    if (b.tooLarge()) return std::nullopt;
    return b.take();
}

M4aWriter::M4aWriter(int fd, AudioTrack track)
    : fd_(fd), track_(std::move(track)), table_(track_.sampleRate / 1024), // ~1 s a chunk
      buffer_(fileTypeBox()) {
    const auto header = mediaDataHeader(0);
    buffer_.insert(buffer_.end(), header.begin(), header.end());
    end_ = dataStart_ = buffer_.size();
}

M4aWriter::~M4aWriter() {
    closeFile();
}

void M4aWriter::closeFile() {
    if (fd_ >= 0 && !closeOutput(fd_)) ok_ = false;
    fd_ = -1;
}

bool M4aWriter::flush() {
    if (ok_ && !buffer_.empty() && !writeAll(fd_, buffer_.data(), buffer_.size())) ok_ = false;
    buffer_.clear();
    return ok_;
}

bool M4aWriter::addPacket(std::span<const uint8_t> packet, uint32_t duration) {
    // bufferSizeDB, the largest packet, has 24 bits. (AAC itself allows 6144
    // bits a channel, but FFmpeg's encoder goes past that at low rates.)
    if (!ok_ || packet.size() > kMaxPacketBytes) return ok_ = false;
    try {
        if (!table_.add(end_, static_cast<uint32_t>(packet.size()), duration)) return ok_ = false;
        buffer_.insert(buffer_.end(), packet.begin(), packet.end());
    } catch (const std::bad_alloc&) {
        return ok_ = false;
    }
    end_ += packet.size();
    constexpr size_t kFlushBytes = 64 * 1024;
    return buffer_.size() < kFlushBytes || flush();
}

bool M4aWriter::finish(uint64_t length) {
    if (ok_ && fd_ >= 0) {
        std::optional<std::vector<uint8_t>> moov;
        try {
            moov = movieBox(track_, table_, length);
        } catch (const std::bad_alloc&) {
        }
        // The movie box goes after the media data, then the media data's
        // header gets its size.
        const std::array<uint8_t, kMediaDataHeaderBytes> header =
            mediaDataHeader(end_ - dataStart_);
        ok_ = moov && flush() && writeAll(fd_, moov->data(), moov->size()) &&
              writeAllAt(fd_, header.data(), header.size(), dataStart_ - kMediaDataHeaderBytes);
    }
    closeFile();
    return ok_;
}

} // namespace bass::m4a
