/*
 * Packs paths into one length-prefixed record and puts such a record together again from the
 * pieces a connection delivers. EncodeCopyDataRecord doesn't check its paths, so each has to pass
 * PathFitsRecord first: a line break would split one path into two. On the receiving side Feed is
 * called with each piece until the state is no longer NeedMore, and the identifier and text are
 * set only on Complete. IntakeSocketPath depends only on the environment and the user id, so two
 * processes that share both get the same socket.
 */
#include "intake/copy_data.hpp"

#include "bytes/byte_reader.hpp"
#include "utf.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace klangor {

namespace {

// A folder that only its owner, this user, can enter.
bool privateFolder(const std::string& folder) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder is refused; 077 covers the group and
    // other bits, so mode 0700 passes and 0750 does not.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string IntakeSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && privateFolder(runtime))
        return std::string(runtime) + "/TFormMainKlangor";
    const std::string folder = "/tmp/klangor-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700); // fails harmlessly when it exists
    // The folder may have existed before mkdir with another owner or mode, so it is checked here
    // whatever mkdir returned.
    return privateFolder(folder) ? folder + "/TFormMainKlangor" : std::string();
}

bool PathFitsRecord(const std::string& path, std::string& why) {
    if (path.find_first_of("\r\n") != std::string::npos) {
        why = "the name holds a line break";
        return false;
    }
    // A path that changes on the way to UTF-16 and back would arrive naming a different file.
    if (text::toUtf8(text::fromUtf8(path)) != path) {
        why = "the name holds bytes that are not UTF-8";
        return false;
    }
    return true;
}

std::vector<uint8_t> EncodeCopyDataRecord(uint64_t identifier,
                                          const std::vector<std::string>& paths) {
    std::string joined;
    for (size_t i = 0; i < paths.size(); ++i)
        joined += (i ? "\r\n" : "") + paths[i];
    const std::u16string text = text::fromUtf8(joined);
    bytes::ByteWriter record;
    record.data().reserve(kCopyDataHeaderSize + text.size() * 2);
    // The length counts bytes, not code units: the text "ab" gives length 4 and a record of 16
    // bytes.
    record.u64le(identifier).u32le(static_cast<uint32_t>(text.size() * 2));
    for (const char16_t c : text)
        record.u16le(c);
    return record.take();
}

CopyDataReader::State CopyDataReader::Feed(const uint8_t* data, size_t size) {
    if (state_ != State::NeedMore) return state_; // one record per connection
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() < kCopyDataHeaderSize) return state_;
    bytes::ByteReader r(buffer_);
    const uint64_t identifier = *r.u64le();
    const uint32_t length = *r.u32le();
    // Refused on the header alone, before any waiting for a text of that size.
    if (length > kCopyDataMaxBytes) return state_ = State::Invalid;
    if (r.remaining() < length) return state_;
    // Bytes beyond the announced length make the whole record invalid, since a connection carries
    // just one.
    if (r.remaining() > length) return state_ = State::Invalid;
    identifier_ = identifier;
    text_.clear();
    while (const auto unit = r.u16le())
        text_ += static_cast<char16_t>(*unit);
    buffer_.clear();
    return state_ = State::Complete;
}

} // namespace klangor
