#include "output_file.hpp"

#include "utf.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wavorin {

std::unique_ptr<OutputFile> OutputFile::create(const std::u16string& name) {
    std::unique_ptr<OutputFile> file(new OutputFile);
    // Exclusive first, so that the job knows whether the file is its own.
    if (file->open(name, O_WRONLY | O_CREAT | O_EXCL)) {
        file->created_ = true;
        return file;
    }
    if (errno != EEXIST || !file->open(name, O_WRONLY)) return nullptr;
    return file;
}

std::unique_ptr<OutputFile> OutputFile::adopt(const std::u16string& name) {
    std::unique_ptr<OutputFile> file(new OutputFile);
    if (!file->open(name, O_RDONLY) || !file->holdsAudio()) return nullptr;
    return file;
}

bool OutputFile::open(const std::u16string& name, int flags) {
    path_ = text::pathFromUtf16(name);
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return false;
    }
    if (folder_ < 0) folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;
    // Never through a link, and never waiting on a pipe without a reader.
    fd_ = ::openat(folder_, name_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    identity_ = tags::FileIdentity::of(st);
    return true;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
}

std::u16string OutputFile::encoderName() const {
    // The descriptor's entry under /proc opens the file it holds, not a name.
    // Without /proc (a bare container) the name is all there is; the check
    // after the encode still notices a file put in its place.
    static const bool haveProc = ::access("/proc/self/fd", X_OK) == 0;
    const std::string name = haveProc ? "/proc/self/fd/" + std::to_string(fd_) : path_;
    return haveProc ? std::u16string(name.begin(), name.end()) : text::pathToUtf16(name);
}

bool OutputFile::stillInPlace() const {
    struct stat held {
    }, named{};
    return ::fstat(fd_, &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           tags::FileIdentity::of(named) == identity_;
}

bool OutputFile::holdsAudio() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void OutputFile::removeIfCreated() {
    if (created_ && stillInPlace()) ::unlinkat(folder_, name_.c_str(), 0);
}

tags::FilePin OutputFile::pin() const {
    return tags::FilePin(path_, folder_, name_, identity_);
}

} // namespace wavorin
