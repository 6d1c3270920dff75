/*
 * Reads and replaces small files with direct POSIX calls. A write goes to a uniquely named
 * temporary file in the target's folder, since rename can't cross file systems, and failures after
 * its creation remove it again.
 */
#include "settings/text_file.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klangor {

namespace {
constexpr size_t kLargest = 1 << 20;
} // namespace

std::optional<std::string> ReadTextFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kLargest)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // Zero means the end of the file, a negative count a read error, which discards what was
    // gathered.
    if (n < 0) return std::nullopt;
    return text;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // mkostemp creates the file readable by its owner alone, hence the fchmod; fsync comes before
    // the rename.
    const bool ok = written == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace klangor
