#include "file_rewrite.hpp"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tags {

namespace {

// The file a path finally names; the path itself when it can't be resolved.
std::string realFile(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

RewriteResult RewriteFile(const std::string& path, const std::function<bool(TStream&)>& fill) {
    const std::string target = realFile(path);
    struct stat original {};
    const bool exists = ::stat(target.c_str(), &original) == 0;
    // Only a regular file is replaced: a device or a pipe that took a
    // rename would be gone for every other program.
    if (exists && !S_ISREG(original.st_mode)) return RewriteResult::ReplaceFailed;
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return RewriteResult::CannotCreate;
    ::close(fd);
    auto discard = [&](RewriteResult r) {
        ::unlink(temporary.c_str());
        return r;
    };
    std::unique_ptr<TFileStream> out = TFileStream::Open(temporary, TFileStream::Mode::ReadWrite);
    if (!out) return discard(RewriteResult::CannotCreate);
    if (!fill(*out)) return discard(RewriteResult::FillFailed);
    if (!out->Sync()) return discard(RewriteResult::FillFailed);
    if (exists && ::fchmod(out->Descriptor(), original.st_mode & 07777) != 0)
        return discard(RewriteResult::FillFailed);
    if (!out->Close()) return discard(RewriteResult::FillFailed);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard(RewriteResult::ReplaceFailed);
    return RewriteResult::Ok;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<timespec> ModificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

void RestoreModificationTime(const std::string& path, const timespec& time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace tags
