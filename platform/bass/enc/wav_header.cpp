#include "wav_header.hpp"

#include <algorithm>

namespace bass {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kDs64Size = 28; // RIFF size, data size, sample count (64-bit each), table length

class Writer {
public:
    void tag(const char* fourcc) { out_.append(fourcc, 4); }
    void u16(uint16_t v) {
        out_ += static_cast<char>(v & 0xFF);
        out_ += static_cast<char>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void zeros(size_t n) { out_.append(n, '\0'); }
    void bytes(const unsigned char* p, size_t n) {
        out_.append(reinterpret_cast<const char*>(p), n);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

uint32_t clamp32(uint64_t v) {
    return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

uint32_t fmtChunkSize(const WavLayout& l) {
    if (l.extensible) return 40;
    return l.sample.isFloat ? 18 : 16;
}

void writeFmt(Writer& w, const WavLayout& l) {
    const uint16_t tag = l.extensible       ? kFormatExtensible
                         : l.sample.isFloat ? kFormatFloat
                                            : kFormatPcm;
    w.tag("fmt ");
    w.u32(fmtChunkSize(l));
    w.u16(tag);
    w.u16(static_cast<uint16_t>(l.channels));
    w.u32(l.rate);
    w.u32(l.rate * l.blockAlign());
    w.u16(static_cast<uint16_t>(l.blockAlign()));
    w.u16(l.sample.bits);
    if (l.extensible) {
        w.u16(22);
        w.u16(l.sample.bits); // valid bits
        w.u32(static_cast<uint32_t>(l.channelMask));
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}
        w.u32(l.sample.isFloat ? kFormatFloat : kFormatPcm);
        w.u16(0x0000);
        w.u16(0x0010);
        const unsigned char tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        w.bytes(tail, sizeof tail);
    } else if (l.sample.isFloat) {
        w.u16(0);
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
    const uint64_t riffSize = headerSize(l) - 8 + dataBytes + (dataBytes & 1);
    Writer w;
    w.tag(rf64 ? "RF64" : "RIFF");
    w.u32(streaming || rf64 ? 0xFFFFFFFFu : clamp32(riffSize));
    w.tag("WAVE");
    if (l.rf64Ready) {
        w.tag(rf64 ? "ds64" : "JUNK");
        w.u32(kDs64Size);
        if (rf64) {
            w.u64(riffSize);
            w.u64(dataBytes);
            w.u64(frames);
            w.u32(0);
        } else {
            w.zeros(kDs64Size);
        }
    }
    writeFmt(w, l);
    if (l.factChunk) {
        w.tag("fact");
        w.u32(4);
        w.u32(streaming || rf64 ? 0xFFFFFFFFu : clamp32(frames));
    }
    w.tag("data");
    w.u32(streaming || rf64 ? 0xFFFFFFFFu : clamp32(dataBytes));
    return w.take();
}

} // namespace

bool needsExtensible(uint32_t channels, const OutputSampleFormat& sample) {
    return channels > 2 || (!sample.isFloat && sample.bits > 16);
}

std::string buildWavHeader(const WavLayout& layout, uint64_t dataBytes, bool streaming) {
    return build(layout, dataBytes, streaming, false);
}

std::string buildRf64Header(const WavLayout& layout, uint64_t dataBytes) {
    return build(layout, dataBytes, false, true);
}

} // namespace bass
