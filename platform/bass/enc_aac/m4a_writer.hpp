// An M4A file of one AAC track, written as the packets come: `ftyp`, then
// the media data (`mdat`) streamed to the file, then the movie box (`moov`)
// with the sample tables, the edit list that trims the encoder's delay and
// padding, and the iTunes items (iTunSMPB, ©too) once the length is known.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bass::m4a {

// What the movie box says about the track beyond its sample tables.
struct AudioTrack {
    uint32_t sampleRate = 0; // also the movie's and the media's time scale
    uint16_t channels = 0;
    std::vector<uint8_t> decoderConfig; // the encoder's AudioSpecificConfig
    uint32_t delay = 0;                 // priming samples ahead of the first real one
    std::string encoder;                // the ©too text
};

// The sample tables, grown packet by packet: sizes, durations (in runs),
// and chunks. A chunk is a run of packets stored back to back; a new one
// starts after `packetsPerChunk` packets or where a packet does not follow
// the one before it in the file.
class SampleTable {
public:
    explicit SampleTable(uint32_t packetsPerChunk);

    // A packet of `size` bytes and `duration` samples stored at `offset`.
    // False, and nothing added, when the tables can't hold another packet.
    bool add(uint64_t offset, uint32_t size, uint32_t duration);

    struct Run {
        uint32_t count;
        uint32_t duration;
    };
    struct Chunk {
        uint64_t offset;
        uint32_t packets;
    };
    const std::vector<uint32_t>& sizes() const { return sizes_; }
    const std::vector<Run>& durations() const { return durations_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }
    uint64_t totalDuration() const { return totalDuration_; }
    uint64_t totalBytes() const { return totalBytes_; }

private:
    uint32_t packetsPerChunk_;
    std::vector<uint32_t> sizes_;
    std::vector<Run> durations_;
    std::vector<Chunk> chunks_;
    uint64_t nextOffset_ = 0; // where a packet continuing the last chunk would start
    uint64_t totalDuration_ = 0;
    uint64_t totalBytes_ = 0;
};

// The `ftyp` box: M4A with mp42 and isom compatibility.
std::vector<uint8_t> fileTypeBox();

// The 16 bytes ahead of the media data. Up to 4 GiB they are an empty `free`
// box and a `mdat` header with a 32-bit size, beyond that one `mdat` header
// with the 64-bit size; both the same length, so the data's position never
// depends on a size known only at the end.
constexpr size_t kMediaDataHeaderBytes = 16;
std::array<uint8_t, kMediaDataHeaderBytes> mediaDataHeader(uint64_t payloadBytes);

// The whole `moov` box for a source of `length` samples; nothing when the
// numbers don't fit the format (the edit running past the media, a box
// beyond 4 GiB).
std::optional<std::vector<uint8_t>> movieBox(const AudioTrack& track, const SampleTable& table,
                                             uint64_t length);

// The iTunSMPB text: delay, end padding and length in hexadecimal, as iTunes
// writes them.
std::string itunSmpb(uint32_t delay, uint64_t padding, uint64_t length);

// Streams an M4A file to a file descriptor it owns (closed when the writer
// goes). The bytes go out in blocks of 64 KiB, the first block with `ftyp`
// and the room for the media data's header. Every write error is kept: once
// one happened, addPacket and finish give false.
class M4aWriter {
public:
    M4aWriter(int fd, AudioTrack track);
    ~M4aWriter();
    M4aWriter(const M4aWriter&) = delete;
    M4aWriter& operator=(const M4aWriter&) = delete;

    bool addPacket(std::span<const uint8_t> packet, uint32_t duration);
    // Appends the movie box for a source of `length` samples, fills in the
    // media data's size and closes the file.
    bool finish(uint64_t length);

private:
    bool flush();
    void closeFile();

    int fd_;
    AudioTrack track_;
    SampleTable table_;
    std::vector<uint8_t> buffer_; // bytes not yet handed to the file
    uint64_t end_ = 0;            // the file's length with the buffer written
    uint64_t dataStart_ = 0;      // where the media data's payload begins
    bool ok_ = true;
};

} // namespace bass::m4a
