/*
 * Gives files, memory and a small buffer the same read, write and seek behaviour, with seekTarget
 * doing the position arithmetic wherever the kernel doesn't. Regular files are read and written at
 * offsets kept in the object, other descriptors through the kernel's own offset. TBufferedStream
 * collects small transfers and seeks the wrapped stream before each transfer, so it relies on its
 * own position and size staying right. Its written bytes may exist only in the buffer until a
 * Flush, a mode change, a full buffer, a resize or a distant seek passes them on.
 */
#include "stream.hpp"

#include "file_pin.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tags {

namespace {

constexpr size_t kCopyBlock = 1 << 20; // streams are copied in 1 MiB blocks

// The absolute target of a seek, or -1 when it falls before the start.
int64_t seekTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t size) {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = position;
    if (origin == SeekOrigin::End) base = size;
    // Base is never negative, so only a positive offset can overflow, and it is tested before the
    // addition because signed overflow is undefined.
    if ((offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t target = base + offset;
    return target < 0 ? -1 : target;
}

} // namespace

// The vector is cut down to what was read, so a short read shows in its size and not as trailing
// zeros.
std::vector<uint8_t> TStream::ReadBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    bytes.resize(Read(bytes.data(), count));
    return bytes;
}

bool TStream::CopyFrom(TStream& source, int64_t count) {
    // Between two files the kernel copies without the bytes passing through
    // here; what it can't copy goes the long way.
    auto* to = dynamic_cast<TFileStream*>(this);
    auto* from = dynamic_cast<TFileStream*>(&source);
    // CopyInKernel has moved both positions by what it copied, so the loop below carries on with
    // the rest. If it copied nothing, the loop does the whole count.
    if (to && from && count > 0) count -= to->CopyInKernel(*from, count);
    // A count of 0 succeeds without touching either stream; a negative one fails.
    if (count <= 0) return count == 0;
    std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(count, kCopyBlock)));
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, kCopyBlock));
        // A failure part way leaves the blocks already copied in place, and the positions stay
        // where the last transfers left them.
        if (!source.ReadExact(block.data(), n) || !WriteExact(block.data(), n)) return false;
        count -= static_cast<int64_t>(n);
    }
    return true;
}

// --- TFileStream

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    // A pinned file is opened as itself or not at all; it always exists, so
    // creating it only empties it.
    FilePin* pin = PinFor(path);
    // For a pinned path the creation flag and the mode have no effect, because FilePin::open
    // removes O_CREAT. Otherwise the umask narrows 0666.
    const int fd = pin ? pin->open(flags) : ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) { // a folder is no stream
        ::close(fd);
        // Set after the close, which could change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    // Opening puts the offset at the start, also for a file opened to be
    // emptied (the size was taken after that).
    return std::unique_ptr<TFileStream>(
        new TFileStream(fd, S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size), 0));
}

// A tracked file continues from the descriptor's current offset, so bytes handled before the
// takeover are not read or written again. The zeros passed for an untracked one are placeholders:
// its size and position are asked from the kernel.
std::unique_ptr<TFileStream> TFileStream::Adopt(int fd) {
    // Writes to explicit offsets would still append on a descriptor opened
    // for appending, so such a file goes through its offset like a pipe.
    struct stat st {};
    const int status = ::fcntl(fd, F_GETFL);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    const bool tracked = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status >= 0 &&
                         !(status & O_APPEND) && position >= 0;
    return std::unique_ptr<TFileStream>(
        new TFileStream(fd, tracked, tracked ? static_cast<int64_t>(st.st_size) : 0,
                        tracked ? static_cast<int64_t>(position) : 0));
}

int64_t TFileStream::CopyInKernel(TFileStream& source, int64_t count) {
    if (!tracked_ || !source.tracked_) return 0;
    int64_t done = 0;
    while (done < count) {
        // The kernel advances the offsets it is given, so it gets copies; the members move only by
        // the count it reports.
        loff_t in = source.pos_, out = pos_;
        const ssize_t n =
            ::copy_file_range(source.fd_, &in, fd_, &out, static_cast<size_t>(count - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // not supported here, or the source ended
        source.pos_ += n;
        pos_ += n;
        // Overwriting inside the file leaves the size alone; only a copy that passes the old end
        // raises it.
        size_ = std::max(size_, pos_);
        done += n;
    }
    return done;
}

TFileStream::~TFileStream() {
    Close();
}

// Closing twice is harmless: the second call finds -1 and returns true. The descriptor is given up
// even when close reports a failure, since its number may already belong to another file.
bool TFileStream::Close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    tracked_ = false; // a closed stream answers size and seek with -1
    return ok;
}

// The kernel may return less than asked before the end, so the loop goes on until the count is
// reached, the data ends or an error occurs. The position moves once, by the total.
size_t TFileStream::Read(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = tracked_ ? ::pread(fd_, p + done, count - done,
                                             static_cast<off_t>(pos_ + static_cast<int64_t>(done)))
                                   : ::read(fd_, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (tracked_) pos_ += static_cast<int64_t>(done);
    return done;
}

// Partial writes are continued from where they stopped. After an error the position and size cover
// just the bytes that were accepted, matching the returned count.
size_t TFileStream::Write(const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = tracked_ ? ::pwrite(fd_, p + done, count - done,
                                              static_cast<off_t>(pos_ + static_cast<int64_t>(done)))
                                   : ::write(fd_, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (tracked_) {
        pos_ += static_cast<int64_t>(done);
        size_ = std::max(size_, pos_);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    if (tracked_) {
        // Past the end is allowed, as the kernel allows it: a write fills the gap.
        const int64_t target = seekTarget(offset, origin, pos_, size_);
        if (target >= 0) pos_ = target;
        return target;
    }
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    // A pipe can't seek, so lseek fails and the caller gets -1, from Position() too.
    const off_t r = ::lseek(fd_, offset, whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::GetSize() {
    // An untracked descriptor is asked every time, as nothing here follows its size.
    if (tracked_) return size_;
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// After shrinking, the position may lie past the new end: a read there returns 0, and a write
// fills the gap with zeros.
bool TFileStream::SetSize(int64_t size) {
    if (size < 0 || ::ftruncate(fd_, size) != 0) return false;
    size_ = size; // the position stays, as the descriptor's offset would
    return true;
}

bool TFileStream::Sync() {
    return ::fsync(fd_) == 0;
}

// --- TMemoryStream

size_t TMemoryStream::Read(void* buffer, size_t count) {
    // A seek may have put the position past the end; without the comparison the unsigned
    // subtraction would wrap to a huge count.
    const size_t n = pos_ < data_.size() ? std::min(count, data_.size() - pos_) : 0;
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
    // Returning early keeps an empty write past the end from growing the data, and keeps a
    // possibly null buffer away from memcpy.
    if (count == 0) return 0;
    // The resize zeroes any gap. With 4 bytes held and the position at 10, writing 2 bytes gives a
    // size of 12 with bytes 4 to 9 zero.
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t target =
        seekTarget(offset, origin, static_cast<int64_t>(pos_), static_cast<int64_t>(data_.size()));
    if (target < 0) return -1;
    pos_ = static_cast<size_t>(target); // past the end is allowed: a write fills the gap
    return target;
}

bool TMemoryStream::SetSize(int64_t size) {
    if (size < 0) return false;
    data_.resize(static_cast<size_t>(size));
    // Unlike in a file stream, the position is pulled back to the new end, so a later write
    // appends without a gap.
    pos_ = std::min(pos_, data_.size());
    return true;
}

// --- TReadMemoryStream

size_t TReadMemoryStream::Read(void* buffer, size_t count) {
    const size_t n = pos_ < size_ ? std::min(count, size_ - pos_) : 0;
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
}

// The error is set even for a count of 0, and it stays set, since no other method clears it.
size_t TReadMemoryStream::Write(const void*, size_t) {
    lastError_ = "TReadMemoryStream does not support Write().";
    return 0;
}

int64_t TReadMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t target =
        seekTarget(offset, origin, static_cast<int64_t>(pos_), static_cast<int64_t>(size_));
    if (target < 0) return -1;
    // A position past the end is accepted; reads from there return 0.
    pos_ = static_cast<size_t>(target);
    return target;
}

// --- TBufferedStream
//
// The logical position is FStreamPos + FBufPos. In read mode the buffer holds
// FBufSize bytes read from FStreamPos; in write mode it holds FBufSize bytes
// still to be written at FStreamPos.

TBufferedStream::TBufferedStream(TStream& stream) : FStream(stream) {
    // A stream that answers -1 for its position or size is treated as being at 0 or as empty.
    FStreamPos = std::max<int64_t>(0, stream.Position());
    FStreamSize = std::max<int64_t>(0, stream.GetSize());
}

TBufferedStream::~TBufferedStream() {
    Flush();
}

// Writes the whole buffer but leaves the positions and the mode alone, so each caller must settle
// those itself. A failure is remembered in FFailed, which is never cleared, so later Flush calls
// report it too.
bool TBufferedStream::WritePending() {
    if (!FWriting || FBufSize == 0) return true;
    const bool ok = FStream.SeekTo(FStreamPos) && FStream.WriteExact(FBuf, FBufSize);
    if (!ok) FFailed = true;
    return ok;
}

bool TBufferedStream::Flush() {
    const bool ok = WritePending();
    if (FWriting) {
        // Advances by FBufPos and not FBufSize, because a seek may have moved back inside the
        // pending bytes. After 100 bytes written at 0 and a seek to 40, all 100 go out and the
        // logical position stays 40.
        FStreamPos += static_cast<int64_t>(FBufPos);
        FBufPos = FBufSize = 0;
        FWriting = false;
    }
    return ok && !FFailed;
}

// Pending bytes must reach the stream before a read, or the read would return the old content. The
// result is not returned here, but FFailed keeps a failure for the next Flush.
void TBufferedStream::EnterReadMode() {
    if (!FWriting) return;
    WritePending();
    FWriting = false;
    FStreamPos += static_cast<int64_t>(FBufPos);
    FBufPos = FBufSize = 0;
}

void TBufferedStream::EnterWriteMode() {
    if (FWriting) return;
    FWriting = true;
    // Bytes read ahead are dropped and the buffer restarts at the logical position; otherwise they
    // would count as pending and be written back.
    FStreamPos += static_cast<int64_t>(FBufPos);
    FBufPos = FBufSize = 0;
}

size_t TBufferedStream::Read(void* buffer, size_t count) {
    EnterReadMode();
    auto* out = static_cast<uint8_t*>(buffer);
    if (count > kBufferSize) { // large reads bypass the buffer
        const int64_t logical = FStreamPos + static_cast<int64_t>(FBufPos);
        // Bytes still unread in the buffer are discarded and fetched again from the logical
        // position, so the result comes from one read.
        FBufPos = FBufSize = 0;
        if (!FStream.SeekTo(logical)) return 0;
        const size_t n = FStream.Read(out, count);
        FStreamPos = logical + static_cast<int64_t>(n);
        return n;
    }
    size_t done = 0;
    while (done < count) {
        if (FBufPos == FBufSize) { // refill
            // The buffer is used up, so its start moves past it: from 0 with 1024 bytes held, the
            // next block begins at 1024.
            FStreamPos += static_cast<int64_t>(FBufSize);
            FBufPos = FBufSize = 0;
            if (!FStream.SeekTo(FStreamPos)) break;
            FBufSize = FStream.Read(FBuf, kBufferSize);
            if (FBufSize == 0) break;
        }
        const size_t n = std::min(count - done, FBufSize - FBufPos);
        std::memcpy(out + done, FBuf + FBufPos, n);
        FBufPos += n;
        done += n;
    }
    return done;
}

size_t TBufferedStream::Write(const void* buffer, size_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (count > kBufferSize) { // large writes bypass the buffer
        // Earlier pending bytes go out first to keep the writes in order. Flush also fails after
        // any earlier lost write, and then nothing of this one is written.
        const bool pendingOk = Flush();
        // Flush keeps a read buffer as it is, so FBufPos may still be above 0 here and has to be
        // counted.
        const int64_t logical = FStreamPos + static_cast<int64_t>(FBufPos);
        FBufPos = FBufSize = 0;
        if (!pendingOk || !FStream.SeekTo(logical)) return 0;
        const size_t n = FStream.Write(in, count);
        FStreamPos = logical + static_cast<int64_t>(n);
        FStreamSize = std::max(FStreamSize, FStreamPos);
        return n;
    }
    EnterWriteMode();
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, kBufferSize - FBufPos);
        std::memcpy(FBuf + FBufPos, in + done, n);
        FBufPos += n;
        done += n;
        FBufSize = std::max(FBufSize, FBufPos);
        // Pending bytes count towards the size, so GetSize and seeks from the end are right before
        // anything is written.
        FStreamSize = std::max(FStreamSize, FStreamPos + static_cast<int64_t>(FBufSize));
        if (FBufSize == kBufferSize && FBufPos == kBufferSize) {
            // The piece just copied into the buffer is left out of the count, because its block
            // could not be written.
            if (!WritePending()) return done - n;
            FStreamPos += static_cast<int64_t>(kBufferSize);
            FBufPos = FBufSize = 0;
        }
    }
    return done;
}

int64_t TBufferedStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t logical = FStreamPos + static_cast<int64_t>(FBufPos);
    int64_t target = seekTarget(offset, origin, logical, FStreamSize);
    // Positions are held between 0 and the size, so this stream never leaves a gap. With a size of
    // 500, SeekTo(600) moves to 500 and returns false.
    target = std::clamp<int64_t>(target < 0 ? 0 : target, 0, FStreamSize);
    // Seeks within the buffer cost no transfer, and in write mode they let a pending header be
    // patched before it is written. With FStreamPos 1024 and 200 bytes held, targets 1024 to 1224
    // stay inside.
    if (target >= FStreamPos && target <= FStreamPos + static_cast<int64_t>(FBufSize)) {
        FBufPos = static_cast<size_t>(target - FStreamPos); // inside the buffer
        return target;
    }
    WritePending();
    FWriting = false;
    // The result isn't needed, as every later transfer seeks to FStreamPos again.
    FStream.SeekTo(target);
    FStreamPos = target;
    FBufPos = FBufSize = 0;
    return target;
}

bool TBufferedStream::SetSize(int64_t size) {
    // The compared size includes pending bytes; when it is equal, the buffer and the position stay
    // untouched.
    if (size == FStreamSize) return true;
    // Pending bytes go out before the resize, so those below the new size are kept and those above
    // it are cut off.
    const bool pendingOk = WritePending();
    FWriting = false;
    FBufPos = FBufSize = 0;
    const bool ok = FStream.SetSize(size);
    // The position moves to the new end, whereas TFileStream leaves it, so callers must seek
    // before they go on elsewhere.
    FStreamPos = FStreamSize = size;
    FStream.SeekTo(size);
    return pendingOk && ok;
}

} // namespace tags
