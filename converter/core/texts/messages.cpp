/*
 * Turns result codes, durations and progress into sentences, passing the wording through Translate
 * and filling numbers in with FormatText. RemainingTimeText builds on the other two time
 * functions: RemainingSeconds makes the estimate and TimeSpanText prints it.
 */
#include "texts/messages.hpp"

#include "texts/translation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace klangor {

std::string ErrorCode2String(int32_t error) {
    switch (error) {
    case 0:
        return Translate("klangor", "Success.");
    case 1:
        return Translate("klangor", "Unknown error occured or catastrophic failure.");
    case 2:
        return Translate("klangor", "liblame_enc.so could not be loaded.");
    case 3:
        return Translate("klangor", "libbass.so could not be loaded.");
    case 4:
        return Translate("klangor", "libbassmix.so could not be loaded.");
    case 5:
        return Translate("klangor", "libbassenc_opus.so could not be loaded.");
    case 6:
        return Translate("klangor", "libbassenc_flac.so could not be loaded.");
    case 7:
        return Translate("klangor", "libbassenc_ogg.so could not be loaded.");
    case 8:
        return Translate("klangor", "libbass_fx.so could not be loaded.");
    case 9:
        return Translate("klangor", "Input file could not be opened.");
    case 10:
        return Translate("klangor", "Output file could not be created.");
    // The argument is signed, so 0x80070057 arrives as this negative number.
    case -2147024809: // 0x80070057
        return Translate("klangor", "Parameters specified are invalid.");
    default:
        return {};
    }
}

std::string TimeSpanText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // Days are split off first, which keeps the hours below 24: 90061 seconds give 1 day and
    // 01:01:01.
    const int64_t days = seconds / 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(seconds % 86400 / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    if (days == 0) return clock;
    return FormatText(days == 1 ? Translate("klangor", "%1 day %2")
                                : Translate("klangor", "%1 days %2"),
                      {std::to_string(days), clock});
}

std::optional<int64_t> RemainingSeconds(double elapsedSeconds, double percent) {
    // Written as a negated comparison so that a NaN percentage is refused too; zero would divide
    // by zero below.
    if (!(percent > 0) || !std::isfinite(elapsedSeconds) || elapsedSeconds < 0) return std::nullopt;
    // With 10 seconds spent at 25 percent the total is 40, leaving 30. Above 100 percent the
    // difference turns negative and the clamp makes it 0.
    const double total = elapsedSeconds * 100 / percent;
    // A tiny percentage would overflow the count; a thousand years is plenty.
    const double remaining = std::clamp(total - elapsedSeconds, 0.0, 3.2e10);
    return static_cast<int64_t>(remaining);
}

std::string RemainingTimeText(double elapsedSeconds, double percent) {
    const std::optional<int64_t> remaining = RemainingSeconds(elapsedSeconds, percent);
    // Converting NaN or infinity to int is undefined, so those show as 0.
    const int shown = percent > 0 && std::isfinite(percent) ? static_cast<int>(percent) : 0;
    // The last "%" has no digit after it, so FormatText prints it as the percent sign.
    return FormatText(Translate("klangor", "Estimated remaining time: %1, %2%"),
                      {remaining ? TimeSpanText(*remaining) : "...", std::to_string(shown)});
}

} // namespace klangor
