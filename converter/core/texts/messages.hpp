// The converter's texts that come from numbers: result codes and time spans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klangor {

// The message of an engine result code; empty for a code it doesn't know.
std::string ErrorCode2String(int32_t error);

// "HH:MM:SS", "1 day HH:MM:SS" or "N days HH:MM:SS"; negative spans count
// as 0.
std::string TimeSpanText(int64_t seconds);

// Whole seconds still to go when `percent` of a task took `elapsedSeconds`;
// nothing while no progress is known yet.
std::optional<int64_t> RemainingSeconds(double elapsedSeconds, double percent);

// "Estimated remaining time: 00:00:30, 25%" (the percentage truncated), or
// "Estimated remaining time: ..., 0%" while nothing can be estimated.
std::string RemainingTimeText(double elapsedSeconds, double percent);

} // namespace klangor
