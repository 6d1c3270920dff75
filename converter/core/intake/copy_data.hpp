// Paths sent to a running window: the copy-data record and the local
// socket it travels through. One record per connection: the identifier as
// 8 bytes little-endian (1675), the text's size in bytes as 4 bytes
// little-endian, then the text as UTF-16LE, one path per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klangor {

inline constexpr uint64_t kCopyDataIdentifier = 1675;
// Our own record, sent just before the paths: the desktop's activation
// token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of the sender), which
// lets the window come to the front when the paths arrive ("KLNGTOKN").
inline constexpr uint64_t kActivationTokenIdentifier = 0x4B4C4E47544F4B4EULL;
// A token is short; anything longer isn't one.
inline constexpr size_t kActivationTokenMaxBytes = 1024;
inline constexpr size_t kCopyDataHeaderSize = 12;
// More than any list of paths a user drops at once; a bigger record is refused.
inline constexpr uint32_t kCopyDataMaxBytes = 4u << 20;

// The socket of this user's window: "TFormMainKlangor" in
// $XDG_RUNTIME_DIR, or, without one, in /tmp/klangor-UID (made private to
// the user). Empty when no folder is private to the user.
std::string IntakeSocketPath();

// Whether `path` can travel in a record: it must be UTF-8 and hold no
// line break. `why` says what is wrong otherwise.
bool PathFitsRecord(const std::string& path, std::string& why);

// The record carrying `paths`, joined with CR LF.
std::vector<uint8_t> EncodeCopyDataRecord(uint64_t identifier,
                                          const std::vector<std::string>& paths);

// Gathers one record from the bytes of a connection as they come.
class CopyDataReader {
public:
    enum class State { NeedMore, Complete, Invalid };
    State Feed(const uint8_t* data, size_t size);

    uint64_t Identifier() const { return identifier_; }
    // The text's UTF-16 code units (an odd last byte is dropped).
    const std::u16string& Text() const { return text_; }

private:
    std::vector<uint8_t> buffer_;
    State state_ = State::NeedMore;
    uint64_t identifier_ = 0;
    std::u16string text_;
};

} // namespace klangor
