// The encode job every output class runs, and the silence-trimmed variant.
#pragma once

#include "output_hooks.hpp"

namespace wavorin {

// Result codes of a job.
constexpr HRESULT kSourceUnreadable = 1;
constexpr HRESULT kBassMissing = 3;
constexpr HRESULT kMixerMissing = 4;
constexpr HRESULT kFxMissing = 8;
constexpr HRESULT kInputMissing = 9;
constexpr HRESULT kEncoderNotStarted = 10;

HRESULT runEncodeJob(OutputHooks& hooks, const ObjectSettings& settings, const JobArguments& job);

HRESULT runSilenceDetectedJob(OutputHooks& hooks, const ObjectSettings& settings, JobArguments job,
                              double maxSilenceVolume, double prependLength, double appendLength);

} // namespace wavorin
