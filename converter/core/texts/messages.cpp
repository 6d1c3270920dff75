#include "texts/messages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace klangor {

std::string ErrorCode2String(int32_t error) {
    switch (error) {
    case 0:
        return "Success.";
    case 1:
        return "Unknown error occured or catastrophic failure.";
    case 2:
        return "liblame_enc.so could not be loaded.";
    case 3:
        return "libbass.so could not be loaded.";
    case 4:
        return "libbassmix.so could not be loaded.";
    case 5:
        return "libbassenc_opus.so could not be loaded.";
    case 6:
        return "libbassenc_flac.so could not be loaded.";
    case 7:
        return "libbassenc_ogg.so could not be loaded.";
    case 8:
        return "libbass_fx.so could not be loaded.";
    case 9:
        return "Input file could not be opened.";
    case 10:
        return "Output file could not be created.";
    case -2147024809: // 0x80070057
        return "Parameters specified are invalid.";
    default:
        return {};
    }
}

std::string TimeSpanText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t days = seconds / 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(seconds % 86400 / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 ? " day " : " days ") + clock;
}

std::optional<int64_t> RemainingSeconds(double elapsedSeconds, double percent) {
    if (!(percent > 0) || !std::isfinite(elapsedSeconds) || elapsedSeconds < 0) return std::nullopt;
    const double total = elapsedSeconds * 100 / percent;
    // A tiny percentage would overflow the count; a thousand years is plenty.
    const double remaining = std::clamp(total - elapsedSeconds, 0.0, 3.2e10);
    return static_cast<int64_t>(remaining);
}

std::string RemainingTimeText(double elapsedSeconds, double percent) {
    const std::optional<int64_t> remaining = RemainingSeconds(elapsedSeconds, percent);
    const int shown = percent > 0 && std::isfinite(percent) ? static_cast<int>(percent) : 0;
    return "Estimated remaining time: " + (remaining ? TimeSpanText(*remaining) : "...") + ", " +
           std::to_string(shown) + "%";
}

} // namespace klangor
