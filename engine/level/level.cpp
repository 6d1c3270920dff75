/*
 * Measures the peak of a stretch of audio and applies a gain, both through callbacks that see the
 * channel's float samples. detectLevel hangs peakCallback on the channel and reads data only to
 * discard it, since reading a decoding channel is what runs its callbacks.
 */
#include "level.hpp"

#include "audio_layer.hpp"

#include <cmath>
#include <vector>

namespace wavorin {

namespace {
constexpr DWORD kMeasureChunk = 10240; // bytes per read of the measurement pass
}

void peakCallback(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user) {
    if (handle == 0 || channel == 0 || length == 0 || !user) return;
    const auto* samples = static_cast<const float*>(buffer);
    float m = 0.0f;
    // length is in bytes and a float has four, so 10240 bytes are 2560 samples. fmax passes over a
    // NaN sample.
    for (DWORD i = 0; i < length / 4; ++i)
        m = std::fmax(m, std::fabs(samples[i]));
    auto* peak = static_cast<float*>(user);
    if (!(*peak >= m)) *peak = m; // the peak only grows
}

void gainCallback(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user) {
    if (handle == 0 || channel == 0 || length == 0 || !user) return;
    const float gain = *static_cast<const float*>(user);
    auto* samples = static_cast<float*>(buffer);
    for (DWORD i = 0; i < length / 4; ++i)
        samples[i] *= gain;
}

std::optional<float> detectLevel(DWORD channel, uint64_t start, uint64_t length,
                                 const std::function<bool()>& stop) {
    const Bass& b = *bass();
    const QWORD saved = b.BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
    b.BASS_ChannelSetPosition(channel, start, BASS_POS_BYTE);
    float peak = 0.0f;
    const HDSP dsp = b.BASS_ChannelSetDSP(channel, &peakCallback, &peak, 0);
    std::vector<char> buffer(kMeasureChunk);
    uint64_t done = 0;
    bool stopped = false;
    while (done < length && b.BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
        if (stop()) {
            stopped = true;
            break;
        }
        // The last read is cut to what is left: 25000 bytes are read as 10240, 10240 and 4520.
        const auto chunk = static_cast<DWORD>(std::min<uint64_t>(kMeasureChunk, length - done));
        const DWORD n = b.BASS_ChannelGetData(channel, buffer.data(), chunk);
        // An error or the end of the data ends the loop, and the peak found so far still counts.
        if (n == static_cast<DWORD>(-1) || n == 0) break;
        done += n;
    }
    // The callback holds the address of the local peak, so it has to go before this function
    // returns.
    b.BASS_ChannelRemoveDSP(channel, dsp);
    b.BASS_ChannelSetPosition(channel, saved, BASS_POS_BYTE);
    if (stopped) return std::nullopt;
    return peak;
}

} // namespace wavorin
