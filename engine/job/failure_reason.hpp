// Why the calling thread's last encode job failed, in words: the system's
// message for a source that could not be opened or an output that could not
// be created or written, or what the encoder takes when a job asked it for
// something else. Kept per thread, as jobs run on their callers' threads,
// and offered through WavorinFailureReason.
#pragma once

#include <string>

namespace wavorin {

// Starts a job with no reason.
void clearFailureReason();
// The system's message for errno value `systemError` (0 leaves the reason).
void setFailureReasonFromSystem(int systemError);
void setFailureReason(const std::string& text);
// The audio layer's reason for its last failed open, write or encoder start,
// when the layer gives one (an older layer doesn't); the reason is left as
// it was when the layer has none.
void takeLayerReason();
// Valid until the thread's next job.
const char* failureReason();

} // namespace wavorin
