// Output files of the writers: created fresh, written in full (interrupted
// writes are resumed) or reported as failed, with the system's reason kept
// for BASS_ErrorGetReason.
#pragma once

#include "bass_internal.hpp"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace bass {

inline bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            setSystemReason(errno);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `size` bytes at `offset` of an output (a header filled in at the
// end); false with the system's reason kept when not all of them went.
inline bool writeAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    ssize_t n;
    do
        n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(size)) return true;
    setSystemReason(n < 0 ? errno : EIO);
    return false;
}

// A new or emptied output file; -1 when it can't be created.
inline int openForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) setSystemReason(errno);
    return fd;
}

// Closes a written file; false (with the reason kept) when a delayed write
// failed, as on a full disk or a network share that went away.
inline bool closeOutput(int fd) {
    if (::close(fd) == 0) return true;
    setSystemReason(errno);
    return false;
}

} // namespace bass
