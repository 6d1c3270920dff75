// liblame_enc.so: the chunked MP3 stream interface over libmp3lame.
#include "lame_enc.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

#define LAME_ENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LameDeleter {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};

struct Stream {
    std::mutex lock; // one call at a time on a stream
    std::unique_ptr<lame_global_flags, LameDeleter> lame;
    int channels = 0;
    uint32_t chunkSamples = 0; // over all channels
    uint32_t bufferSize = 0;
};

// Open streams by handle, so a stale or made-up handle is refused rather than
// followed. Handles are addresses of live streams.
struct Registry {
    std::mutex lock;
    std::map<HBE_STREAM, std::shared_ptr<Stream>> streams;
    std::vector<uint8_t> lastVbrFrame; // of the last flushed stream that wrote one
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Stream> find(HBE_STREAM handle) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.streams.find(handle);
    return it == r.streams.end() ? nullptr : it->second;
}

bool flag(int32_t value) {
    return value != 0;
}

// Applies the record to a fresh LAME; false when a value has no meaning.
bool configure(lame_global_flags* lame, const BE_CONFIG& c) {
    if (c.nPreset != BE_NO_PRESET || c.dwMpegVersion > 1 || c.dwEmphasis > 3 ||
        c.nMode < BE_MP3_MODE_STEREO || c.nMode > BE_MP3_MODE_MONO || c.nVBRQuality < 0 ||
        c.nVBRQuality > 9 || c.nVbrMethod < BE_VBR_METHOD_NONE || c.nVbrMethod > BE_VBR_METHOD_ABR)
        return false;
    const int channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    lame_set_in_samplerate(lame, static_cast<int>(c.dwSampleRate));
    if (c.dwReSampleRate) lame_set_out_samplerate(lame, static_cast<int>(c.dwReSampleRate));
    lame_set_num_channels(lame, channels);
    static constexpr MPEG_mode modes[] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};
    lame_set_mode(lame, modes[c.nMode]);
    lame_set_emphasis(lame, static_cast<int>(c.dwEmphasis));
    lame_set_extension(lame, flag(c.bPrivate));
    lame_set_error_protection(lame, flag(c.bCRC));
    lame_set_copyright(lame, flag(c.bCopyright));
    lame_set_original(lame, flag(c.bOriginal));
    lame_set_bWriteVbrTag(lame, flag(c.bWriteVBRHeader));
    lame_set_disable_reservoir(lame, flag(c.bNoRes));
    lame_set_strict_ISO(lame, flag(c.bStrictIso));
    if (c.nQuality <= 9) lame_set_quality(lame, c.nQuality);

    const bool vbr = flag(c.bEnableVBR) && c.nVbrMethod != BE_VBR_METHOD_NONE;
    if (!vbr) {
        lame_set_VBR(lame, vbr_off);
        if (c.dwBitrate) lame_set_brate(lame, static_cast<int>(c.dwBitrate));
    } else if (c.nVbrMethod == BE_VBR_METHOD_ABR) {
        lame_set_VBR(lame, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>((c.dwVbrAbr_bps + 500) / 1000));
    } else {
        lame_set_VBR(lame, c.nVbrMethod == BE_VBR_METHOD_OLD ? vbr_rh : vbr_mtrh);
        lame_set_VBR_quality(lame, static_cast<float>(c.nVBRQuality));
        if (c.dwBitrate) lame_set_VBR_min_bitrate_kbps(lame, static_cast<int>(c.dwBitrate));
        if (c.dwMaxBitrate > c.dwBitrate)
            lame_set_VBR_max_bitrate_kbps(lame, static_cast<int>(c.dwMaxBitrate));
    }
    return lame_init_params(lame) >= 0;
}

// Offset of the first MPEG frame: past an ID3v2 tag when there is one; -1
// when the file can't be read.
off_t firstFrameOffset(int fd) {
    uint8_t h[10];
    if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return -1;
    if (std::memcmp(h, "ID3", 3) != 0) return 0;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return -1; // not a synch-safe size
    const off_t size = (off_t{h[6]} << 21) | (off_t{h[7]} << 14) | (off_t{h[8]} << 7) | h[9];
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// Where "Xing" or "Info" starts inside the first bytes of a frame; -1 if nowhere.
int vbrMagicOffset(const uint8_t* frame, size_t size) {
    const size_t limit = std::min<size_t>(size, 64);
    for (size_t i = 4; i + 4 <= limit; ++i)
        if (std::memcmp(frame + i, "Xing", 4) == 0 || std::memcmp(frame + i, "Info", 4) == 0)
            return static_cast<int>(i);
    return -1;
}

// Whether `existing` is the frame the VBR header `frame` belongs in: the same
// frame header (so the same size) and, after it, the encoder's zeros or an
// earlier VBR header at the same place.
bool isPlaceholderFor(const std::vector<uint8_t>& existing, const std::vector<uint8_t>& frame) {
    if (existing.size() != frame.size() || frame.size() < 4 || existing[0] != 0xFF ||
        existing[1] != frame[1] || existing[2] != frame[2])
        return false;
    const bool zeros =
        std::all_of(existing.begin() + 4, existing.end(), [](uint8_t b) { return b == 0; });
    const int magic = vbrMagicOffset(frame.data(), frame.size());
    return zeros || (magic >= 0 && vbrMagicOffset(existing.data(), existing.size()) == magic);
}

} // namespace

LAME_ENC_EXPORT uint32_t beInitStream(const BE_CONFIG* config, uint32_t* dwSamples,
                                      uint32_t* dwBufferSize, HBE_STREAM* stream) {
    if (!config || !dwSamples || !dwBufferSize || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    BE_CONFIG c{};
    std::memcpy(&c, config, offsetof(BE_CONFIG, btReserved)); // fields only: callers may be older
    if (c.dwConfig != BE_CONFIG_LAME || c.dwStructVersion < 1 ||
        c.dwStructSize < offsetof(BE_CONFIG, btReserved))
        return BE_ERR_INVALID_FORMAT;
    try {
        auto s = std::make_shared<Stream>();
        s->lame.reset(lame_init());
        if (!s->lame) return BE_ERR_NO_MORE_HANDLES;
        if (!configure(s->lame.get(), c)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
        s->channels = lame_get_num_channels(s->lame.get());
        const int frame = lame_get_framesize(s->lame.get()); // samples per channel
        s->chunkSamples = static_cast<uint32_t>(frame * s->channels);
        // LAME's worst case for one frame of input, plus room for a flush.
        s->bufferSize = static_cast<uint32_t>(frame * 5 / 4 + 7200);
        const HBE_STREAM handle = reinterpret_cast<HBE_STREAM>(s.get());
        {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            r.streams.emplace(handle, s);
        }
        *dwSamples = s->chunkSamples;
        *dwBufferSize = s->bufferSize;
        *stream = handle;
        return BE_ERR_SUCCESSFUL;
    } catch (const std::bad_alloc&) {
        return BE_ERR_NO_MORE_HANDLES;
    }
}

LAME_ENC_EXPORT uint32_t beEncodeChunk(HBE_STREAM stream, uint32_t nSamples, const int16_t* samples,
                                       uint8_t* output, uint32_t* dwOutput) {
    const std::shared_ptr<Stream> s = find(stream);
    if (!s) return BE_ERR_INVALID_HANDLE;
    if (!output || !dwOutput || (nSamples && !samples)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (nSamples > s->chunkSamples) return BE_ERR_BUFFER_TOO_SMALL;
    std::lock_guard guard(s->lock);
    const int frames = static_cast<int>(nSamples) / s->channels;
    const int n =
        s->channels == 2
            ? lame_encode_buffer_interleaved(s->lame.get(), const_cast<short*>(samples), frames,
                                             output, static_cast<int>(s->bufferSize))
            : lame_encode_buffer(s->lame.get(), samples, samples, frames, output,
                                 static_cast<int>(s->bufferSize));
    if (n < 0) return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    *dwOutput = static_cast<uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT uint32_t beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* dwOutput) {
    const std::shared_ptr<Stream> s = find(stream);
    if (!s) return BE_ERR_INVALID_HANDLE;
    if (!output || !dwOutput) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard guard(s->lock);
    const int n = lame_encode_flush(s->lame.get(), output, static_cast<int>(s->bufferSize));
    if (n < 0) return BE_ERR_BUFFER_TOO_SMALL;
    *dwOutput = static_cast<uint32_t>(n);
    // The VBR header frame is known only now; beWriteVBRHeader puts it in the file.
    std::array<uint8_t, 2880> frame{}; // larger than any MPEG audio frame
    const size_t size = lame_get_lametag_frame(s->lame.get(), frame.data(), frame.size());
    if (size > 0 && size <= frame.size()) {
        Registry& r = registry();
        std::lock_guard registryGuard(r.lock);
        r.lastVbrFrame.assign(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
    }
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT uint32_t beCloseStream(HBE_STREAM stream) {
    std::shared_ptr<Stream> s;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto it = r.streams.find(stream);
        if (it == r.streams.end()) return BE_ERR_INVALID_HANDLE;
        s = std::move(it->second);
        r.streams.erase(it);
    }
    std::lock_guard guard(s->lock); // waits for a call still running on it
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT uint32_t beWriteVBRHeader(const char* fileName) {
    if (!fileName) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::vector<uint8_t> frame;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        frame = r.lastVbrFrame;
    }
    if (frame.empty()) return BE_ERR_INVALID_FORMAT;
    const int fd = ::open(fileName, O_RDWR | O_CLOEXEC);
    if (fd < 0) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    uint32_t result = BE_ERR_INVALID_FORMAT;
    // Only the placeholder frame this header belongs in is overwritten.
    const off_t at = firstFrameOffset(fd);
    std::vector<uint8_t> existing(frame.size());
    if (at >= 0 &&
        ::pread(fd, existing.data(), existing.size(), at) ==
            static_cast<ssize_t>(existing.size()) &&
        isPlaceholderFor(existing, frame)) {
        result = ::pwrite(fd, frame.data(), frame.size(), at) == static_cast<ssize_t>(frame.size())
                     ? BE_ERR_SUCCESSFUL
                     : BE_ERR_BUFFER_TOO_SMALL;
    }
    if (::close(fd) != 0 && result == BE_ERR_SUCCESSFUL) result = BE_ERR_BUFFER_TOO_SMALL;
    return result;
}
