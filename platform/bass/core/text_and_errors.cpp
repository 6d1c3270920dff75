// Per-thread error codes, name conversion and speaker masks shared by the layer.
#include "bass_internal.hpp"
#include "utf.hpp"

#include <cstring>
#include <system_error>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace bass {

namespace {
thread_local int tlsError = BASS_OK;
// A plain array: a thread-local with a destructor would be run at thread exit
// from a library the program may have unloaded by then.
constexpr size_t kReasonSize = 512;
thread_local char tlsReason[kReasonSize];

// FFmpeg takes some sizes from the file and allocates them before it reads
// anything: its APE tag reader asks for whatever an item claims, up to 2 GB,
// in a file of a few hundred bytes, and does so again on every open. No block
// a real file needs comes near this; the largest is the MP4 packet index, 24
// bytes a packet, about 170 MB for a 40-hour audio book.
constexpr size_t kMaxFfmpegBlock = size_t{256} << 20;

// FFmpeg reports damaged input on standard error; our callers get result codes
// instead, and a library has no business printing.
[[gnu::constructor]] void configureFfmpeg() {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxFfmpegBlock);
}
} // namespace

void setError(int code) {
    tlsError = code;
}
int currentError() {
    return tlsError;
}

void setReason(const std::string& text) {
    std::strncpy(tlsReason, text.c_str(), kReasonSize - 1);
    tlsReason[kReasonSize - 1] = '\0';
}
void setSystemReason(int systemError) {
    if (systemError != 0)
        setReason(std::error_code(systemError, std::generic_category()).message());
}
void clearReason() {
    tlsReason[0] = '\0';
}

uint64_t defaultLayoutMask(uint32_t channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(channels));
    uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

std::string toUtf8(const std::u16string& value) {
    return text::toUtf8(value);
}

std::u16string fromUtf8(const std::string& value) {
    return text::fromUtf8(value);
}

std::u16string nameFromArgument(const void* text, DWORD flags) {
    if (!text) return {};
    if (flags & BASS_UNICODE) return std::u16string(static_cast<const char16_t*>(text));
    // An 8-bit name is the file system's bytes, UTF-8 or not.
    return text::pathToUtf16(static_cast<const char*>(text));
}

} // namespace bass

const char* BASS_ErrorGetReason() {
    return bass::tlsReason;
}
