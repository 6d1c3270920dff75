#include "failure_reason.hpp"

#include "Wavorin.h"
#include "audio_layer.hpp"

#include <cstring>
#include <system_error>

namespace wavorin {

namespace {
// A plain array: a thread-local with a destructor would be run at thread exit
// from a library the program may have unloaded by then.
constexpr size_t kReasonSize = 512;
thread_local char tlsReason[kReasonSize];

void keep(const char* text) {
    std::strncpy(tlsReason, text, kReasonSize - 1);
    tlsReason[kReasonSize - 1] = '\0';
}
} // namespace

void clearFailureReason() {
    tlsReason[0] = '\0';
}

void setFailureReasonFromSystem(int systemError) {
    if (systemError != 0)
        keep(std::error_code(systemError, std::generic_category()).message().c_str());
}

void setFailureReason(const std::string& text) {
    keep(text.c_str());
}

void takeLayerReason() {
    const Bass* b = bass();
    if (!b || !b->BASS_ErrorGetReason) return;
    const char* reason = b->BASS_ErrorGetReason();
    if (reason && *reason) keep(reason);
}

const char* failureReason() {
    return tlsReason;
}

} // namespace wavorin

const char* WavorinFailureReason(void) {
    return wavorin::failureReason();
}
