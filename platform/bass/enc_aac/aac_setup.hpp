// What every AAC encoder of the add-on is made from: the options in the
// add-on's syntax, the rates and channel layouts FFmpeg's native encoder
// takes, and an encoder opened for them.
#pragma once

#include "bass_internal.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bass::aac {

// Samples per channel in an AAC-LC frame.
constexpr int kFrame = 1024;

struct Settings {
    int vbr = 0;         // 0: constant bit rate; 1..5: quality steps
    int64_t bitrate = 0; // bit/s; 0: the default for the channel count
};

// `--vbr 0..5` and `--bitrate N`; nothing for anything else.
std::optional<Settings> Parse(const std::string& options);

// Whether `rate` has a sampling-frequency index of its own (the rates
// FFmpeg's encoder takes).
bool AacRate(uint32_t rate);

// FFmpeg's speaker mask for `channels` in the WAVE order, 1 to 8.
std::optional<uint64_t> ChannelMask(uint32_t channels);

// The ©too text: libavcodec's name for itself and the version in use.
std::string EncoderName();

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Context = std::unique_ptr<AVCodecContext, ContextDeleter>;

struct Recipe {
    const AVCodec* codec = nullptr;
    Settings settings;
    SampleFormat format;
    uint64_t mask = 0; // ChannelMask's
};

// An encoder opened for `recipe`, taking planar floats, with the
// AudioSpecificConfig as its extradata; nullptr when FFmpeg refuses.
Context OpenEncoder(const Recipe& recipe);

} // namespace bass::aac
