/*
 * Puts new content in place of old content only once the new content is complete. RewriteFile
 * fills a temporary file beside the target, syncs, adjusts and closes it, and renames it last;
 * RefillStream assembles in memory before it empties the stream. The functions that take a path
 * ask PinFor first and leave a pinned path to its FilePin, so the plain calls by name run only for
 * unpinned paths.
 */
#include "file_rewrite.hpp"

#include "file_pin.hpp"

#include <algorithm>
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

// Only the last path component is shortened, since NAME_MAX limits a component and not the path.
// With a limit of 255 and the 7 characters of ".XXXXXX", a 250-character leaf keeps its first 248.
std::string TemporaryName(const std::string& name, const std::string& suffix) {
    const size_t slash = name.rfind('/');
    const size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
    const size_t leaf = std::min(name.size() - leafStart, room);
    return name.substr(0, leafStart + leaf) + suffix;
}

// The order of the && chain matters: a failed fill returns before SetSize(0), so the stream still
// has its old content.
bool RefillStream(TStream& stream, const std::function<bool(TStream&)>& fill) {
    TMemoryStream assembled;
    return fill(assembled) && stream.SetSize(0) && stream.SeekTo(0) &&
           stream.WriteBytes(assembled.Bytes());
}

RewriteResult RewriteFile(const std::string& path, const std::function<bool(TStream&)>& fill) {
    if (FilePin* pin = PinFor(path)) return pin->rewrite(fill);
    // The rename must hit the file behind a link; renaming over the link itself would replace the
    // link and leave its target unchanged.
    const std::string target = realFile(path);
    struct stat original {};
    const bool exists = ::stat(target.c_str(), &original) == 0;
    // Only a regular file is replaced: a device or a pipe that took a
    // rename would be gone for every other program.
    if (exists && !S_ISREG(original.st_mode)) return RewriteResult::ReplaceFailed;
    // mkostemp needs the six X at the very end and overwrites them in place, so the string holds
    // the real name afterwards.
    std::string temporary = TemporaryName(target, ".XXXXXX");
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
    // Syncing before the rename keeps the real name from pointing at data that has not reached the
    // disk.
    if (!out->Sync()) return discard(RewriteResult::FillFailed);
    // mkostemp creates the file with mode 0600, which stays when there was no original to take the
    // bits from.
    if (exists && ::fchmod(out->Descriptor(), original.st_mode & 07777) != 0)
        return discard(RewriteResult::FillFailed);
    // A close can still report a failed write, so it has to succeed while the original is in
    // place.
    if (!out->Close()) return discard(RewriteResult::FillFailed);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard(RewriteResult::ReplaceFailed);
    return RewriteResult::Ok;
}

bool FileExists(const std::string& path) {
    if (FilePin* pin = PinFor(path)) return pin->exists();
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The pinned branch reads the time from the descriptor that passed the identity check, not from
// the name a second time.
std::optional<timespec> ModificationTime(const std::string& path) {
    struct stat st {};
    if (FilePin* pin = PinFor(path)) {
        const int fd = pin->open(O_RDONLY);
        const bool known = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) ::close(fd);
        if (!known) return std::nullopt;
    } else if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_mtim;
}

void RestoreModificationTime(const std::string& path, const timespec& time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    if (FilePin* pin = PinFor(path)) {
        // Setting times needs ownership or privilege, not a writable descriptor, so read-only
        // access is enough here.
        if (const int fd = pin->open(O_RDONLY); fd >= 0) {
            ::futimens(fd, times);
            ::close(fd);
        }
        return;
    }
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace tags
