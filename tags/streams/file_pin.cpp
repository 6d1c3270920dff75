#include "file_pin.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tags {

namespace {

thread_local FilePin* activePin = nullptr;

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryAttempts = 100;

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        // Without the kernel's randomness the exclusive creation still keeps
        // names apart; only guessing them gets easier.
        static thread_local unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string suffix = ".";
    for (unsigned char b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace

bool FilePin::isPinned(const struct stat& st) {
    if (S_ISREG(st.st_mode) && FileIdentity::of(st) == identity_) return true;
    replaced_ = true;
    return false;
}

int FilePin::open(int flags) {
    // Non-blocking, so that a pipe put in the file's place can't hold the
    // save up; it is refused by its identity like anything else. Emptying
    // waits until the identity is known.
    const bool truncate = flags & O_TRUNC;
    flags &= ~(O_TRUNC | O_CREAT);
    const int fd = ::openat(folder_, name_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO) replaced_ = true;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isPinned(st)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FilePin::exists() {
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        replaced_ = true;
        return false;
    }
    return isPinned(st);
}

int FilePin::createTemporary(std::string& name) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        name = TemporaryName(name_, randomSuffix());
        const int fd = ::openat(folder_, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool FilePin::swapIn(const std::string& temporary) {
    // Exchanging the two names is one step: afterwards the temporary name
    // holds what the real name held, and that must be the pinned file.
    if (::renameat2(folder_, temporary.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat st {};
        if (::fstatat(folder_, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isPinned(st)) {
            ::unlinkat(folder_, temporary.c_str(), 0); // the old file, under the temporary name
            return true;
        }
        replaced_ = true;
        // Whatever took the name gets it back; the new content goes.
        ::renameat2(folder_, temporary.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems that can't exchange names: check, then rename over it.
    return exists() && ::renameat(folder_, temporary.c_str(), folder_, name_.c_str()) == 0;
}

RewriteResult FilePin::rewrite(const std::function<bool(TStream&)>& fill) {
    struct stat original {};
    {
        const int fd = open(O_RDONLY);
        if (fd < 0) return RewriteResult::ReplaceFailed;
        const bool known = ::fstat(fd, &original) == 0;
        ::close(fd);
        if (!known) return RewriteResult::ReplaceFailed;
    }
    std::string temporary;
    const int fd = createTemporary(temporary);
    if (fd < 0) return RewriteResult::CannotCreate;
    std::unique_ptr<TFileStream> out = TFileStream::Adopt(fd);
    auto discard = [&](RewriteResult r) {
        ::unlinkat(folder_, temporary.c_str(), 0);
        return r;
    };
    // Not synced: a pinned file is an encoder's output, whose own bytes were
    // written without syncing either, and waiting for the disk here would
    // only hold the conversion up.
    if (!fill(*out) || ::fchmod(out->Descriptor(), original.st_mode & 07777) != 0)
        return discard(RewriteResult::FillFailed);
    struct stat written {};
    if (::fstat(out->Descriptor(), &written) != 0 || !out->Close())
        return discard(RewriteResult::FillFailed);
    if (!swapIn(temporary)) return discard(RewriteResult::ReplaceFailed);
    identity_ = FileIdentity::of(written);
    return RewriteResult::Ok;
}

FilePin* PinFor(const std::string& path) {
    return activePin && activePin->path() == path ? activePin : nullptr;
}

ScopedFilePin::ScopedFilePin(FilePin& pin) : previous_(activePin) {
    activePin = &pin;
}

ScopedFilePin::~ScopedFilePin() {
    activePin = previous_;
}

} // namespace tags
