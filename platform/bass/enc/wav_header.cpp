/*
 * Builds the bytes of a WAVE header, up to and including the data chunk's size field. Both public
 * builders go through build(), which lays out RIFF, an optional JUNK or ds64 chunk, fmt, an
 * optional fact chunk and data, in that order. The length depends on the layout alone, not on the
 * data size or the streaming and RF64 choice, so a header written early can be overwritten in
 * place. headerSize() computes that length apart from the code that writes the chunks, so the two
 * must change together.
 */
#include "wav_header.hpp"

#include "bytes/byte_reader.hpp"

#include <algorithm>

namespace bass {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kDs64Size = 28; // RIFF size, data size, sample count (64-bit each), table length

uint32_t clamp32(uint64_t v) {
    return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

// 18 is the 16 basic bytes plus a 2-byte extension size; 40 is 16 + 2 + the 22 bytes of the
// extension.
uint32_t fmtChunkSize(const WavLayout& l) {
    if (l.extensible) return 40;
    return l.sample.isFloat ? 18 : 16;
}

void writeFmt(bytes::ByteWriter& w, const WavLayout& l) {
    const uint16_t tag = l.extensible       ? kFormatExtensible
                         : l.sample.isFloat ? kFormatFloat
                                            : kFormatPcm;
    w.fourcc("fmt ");
    w.u32le(fmtChunkSize(l));
    w.u16le(tag);
    w.u16le(static_cast<uint16_t>(l.channels));
    w.u32le(l.rate);
    w.u32le(l.rate * l.blockAlign());
    w.u16le(static_cast<uint16_t>(l.blockAlign()));
    w.u16le(l.sample.bits);
    if (l.extensible) {
        w.u16le(22);
        w.u16le(l.sample.bits); // valid bits
        w.u32le(static_cast<uint32_t>(l.channelMask));
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}
        w.u32le(l.sample.isFloat ? kFormatFloat : kFormatPcm);
        w.u16le(0x0000);
        w.u16le(0x0010);
        const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        w.bytes(tail);
    } else if (l.sample.isFloat) {
        w.u16le(0);
    }
}

size_t headerSize(const WavLayout& l) {
    size_t size = 12 + 8 + fmtChunkSize(l) + 8;
    if (l.rf64Ready) size += 8 + kDs64Size;
    if (l.factChunk) size += 12;
    return size;
}

std::string build(const WavLayout& l, uint64_t dataBytes, bool streaming, bool rf64) {
    const uint64_t frames = l.blockAlign() ? dataBytes / l.blockAlign() : 0;
    // Counts what follows the first 8 bytes, with the pad byte of odd data: 3 bytes behind a
    // 44-byte header give 44 - 8 + 3 + 1 = 40.
    const uint64_t riffSize = headerSize(l) - 8 + dataBytes + (dataBytes & 1);
    bytes::ByteWriter w;
    w.fourcc(rf64 ? "RF64" : "RIFF");
    w.u32le(streaming || rf64 ? 0xFFFFFFFFu : clamp32(riffSize));
    w.fourcc("WAVE");
    if (l.rf64Ready) {
        w.fourcc(rf64 ? "ds64" : "JUNK");
        w.u32le(kDs64Size);
        // The 32-bit size fields hold 0xFFFFFFFF in RF64, so the real values stand here.
        if (rf64) {
            w.u64le(riffSize);
            w.u64le(dataBytes);
            w.u64le(frames);
            w.u32le(0);
        } else {
            w.zeros(kDs64Size);
        }
    }
    writeFmt(w, l);
    if (l.factChunk) {
        w.fourcc("fact");
        w.u32le(4);
        w.u32le(streaming || rf64 ? 0xFFFFFFFFu : clamp32(frames));
    }
    w.fourcc("data");
    w.u32le(streaming || rf64 ? 0xFFFFFFFFu : clamp32(dataBytes));
    const std::vector<uint8_t> header = w.take();
    return std::string(header.begin(), header.end());
}

} // namespace

bool needsExtensible(uint32_t channels, const OutputSampleFormat& sample) {
    return channels > 2 || (!sample.isFloat && sample.bits > 16);
}

std::string buildWavHeader(const WavLayout& layout, uint64_t dataBytes, bool streaming) {
    return build(layout, dataBytes, streaming, false);
}

// Needs layout.rf64Ready, as the ds64 chunk is written only then.
std::string buildRf64Header(const WavLayout& layout, uint64_t dataBytes) {
    return build(layout, dataBytes, false, true);
}

} // namespace bass
