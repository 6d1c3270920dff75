#include "file_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace bass {

namespace {

// The demuxer's buffer: large enough that reading a file costs few calls.
constexpr int kBufferSize = 1 << 16;
// How often a running open asks its cancel check.
constexpr auto kAskEvery = std::chrono::milliseconds(50);

} // namespace

OpenCancel& threadOpenCancel() {
    thread_local OpenCancel cancel;
    return cancel;
}

std::unique_ptr<FileReader> FileReader::open(const std::string& path) {
    // Non-blocking, so that a pipe without a writer can't hold the open up;
    // it is refused below like every other file that is not a regular one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    return std::unique_ptr<FileReader>(new FileReader(fd, st.st_size));
}

FileReader::~FileReader() {
    ::close(fd_);
}

void FileReader::setCancel(const OpenCancel& cancel) {
    cancel_ = cancel;
    lastAsked_ = {}; // the first read asks at once
}

bool FileReader::shouldStop() {
    if (cancelled_) return true;
    if (!cancel_.proc) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAsked_ < kAskEvery) return false;
    lastAsked_ = now;
    cancelled_ = cancel_.proc(cancel_.user) != 0;
    return cancelled_;
}

int FileReader::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto& self = *static_cast<FileReader*>(opaque);
    if (self.shouldStop()) return AVERROR_EXIT;
    if (size <= kWholeReadSize && self.budgetActive_) {
        // Scanning: past the budget the data ends here, as at a damaged tail.
        if (self.scanned_ >= kScanBudget) return AVERROR_EOF;
        self.scanned_ += static_cast<uint64_t>(size);
    }
    for (;;) {
        const ssize_t n = ::pread(self.fd_, buffer, static_cast<size_t>(size), self.position_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        self.position_ += n;
        return static_cast<int>(n);
    }
}

int64_t FileReader::seek(void* opaque, int64_t offset, int whence) {
    auto& self = *static_cast<FileReader*>(opaque);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return self.size_;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = self.position_;
        break;
    case SEEK_END:
        base = self.size_;
        break;
    default:
        return AVERROR(EINVAL);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
    self.position_ = target;
    return target;
}

size_t FileReader::readHead(uint8_t* buffer, size_t count) const {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd_, buffer + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int FileReader::interrupt(void* opaque) {
    return static_cast<FileReader*>(opaque)->shouldStop() ? 1 : 0;
}

AVFormatContext* FileReader::newFormat() {
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return nullptr;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, this, &readPacket, nullptr, &seek)
               : nullptr;
    if (!io) {
        av_free(buffer);
        avformat_free_context(format);
        return nullptr;
    }
    position_ = 0;
    scanned_ = 0;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = AVIOInterruptCB{&interrupt, this};
    return format;
}

void FileReader::closeFormat(AVFormatContext** format) {
    if (!*format) return;
    AVIOContext* io = (*format)->pb;
    avformat_close_input(format); // leaves an I/O context of our own alone
    freeIo(&io);
}

void FileReader::freeIo(AVIOContext** io) {
    if (!*io) return;
    av_freep(&(*io)->buffer); // FFmpeg may have replaced the buffer it was given
    avio_context_free(io);
}

} // namespace bass
