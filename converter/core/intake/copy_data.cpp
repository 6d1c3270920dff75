#include "intake/copy_data.hpp"

#include "utf.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace klangor {

namespace {

// A folder that only its owner, this user, can enter.
bool privateFolder(const std::string& folder) {
    struct stat st {};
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
    return privateFolder(folder) ? folder + "/TFormMainKlangor" : std::string();
}

bool PathFitsRecord(const std::string& path, std::string& why) {
    if (path.find_first_of("\r\n") != std::string::npos) {
        why = "the name holds a line break";
        return false;
    }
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
    std::vector<uint8_t> record;
    record.reserve(kCopyDataHeaderSize + text.size() * 2);
    for (int k = 0; k < 8; ++k)
        record.push_back(static_cast<uint8_t>(identifier >> (8 * k)));
    const auto size = static_cast<uint32_t>(text.size() * 2);
    for (int k = 0; k < 4; ++k)
        record.push_back(static_cast<uint8_t>(size >> (8 * k)));
    for (char16_t c : text) {
        record.push_back(static_cast<uint8_t>(c & 0xFF));
        record.push_back(static_cast<uint8_t>(c >> 8));
    }
    return record;
}

CopyDataReader::State CopyDataReader::Feed(const uint8_t* data, size_t size) {
    if (state_ != State::NeedMore) return state_; // one record per connection
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() < kCopyDataHeaderSize) return state_;
    uint64_t identifier = 0;
    uint32_t length = 0;
    for (int k = 0; k < 8; ++k)
        identifier |= static_cast<uint64_t>(buffer_[static_cast<size_t>(k)]) << (8 * k);
    for (int k = 0; k < 4; ++k)
        length |= static_cast<uint32_t>(buffer_[static_cast<size_t>(8 + k)]) << (8 * k);
    if (length > kCopyDataMaxBytes) return state_ = State::Invalid;
    if (buffer_.size() < kCopyDataHeaderSize + length) return state_;
    if (buffer_.size() > kCopyDataHeaderSize + length) return state_ = State::Invalid;
    identifier_ = identifier;
    text_.clear();
    for (size_t i = kCopyDataHeaderSize; i + 1 < buffer_.size(); i += 2)
        text_ += static_cast<char16_t>(buffer_[i] | (buffer_[i + 1] << 8));
    buffer_.clear();
    return state_ = State::Complete;
}

} // namespace klangor
