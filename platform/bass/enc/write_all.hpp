// Writes every byte or reports failure; interrupted writes are resumed.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace bass {

inline bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace bass
