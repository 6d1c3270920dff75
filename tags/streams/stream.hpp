// The stream abstraction every tag module reads and writes through: files,
// memory blocks and the buffer in front of them. Failures are results, never
// exceptions: a short read or write tells the caller how far it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tags {

enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Bytes read: fewer than asked at the end of the stream or on an error.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Bytes written: fewer than asked when writing failed.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    // The new position from the start, or -1 when the stream can't seek there.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t GetSize() = 0;
    virtual bool SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    bool SeekTo(int64_t position) {
        return position >= 0 && Seek(position, SeekOrigin::Begin) == position;
    }
    bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }
    bool WriteExact(const void* buffer, size_t count) { return Write(buffer, count) == count; }
    bool WriteBytes(const std::vector<uint8_t>& bytes) {
        return WriteExact(bytes.data(), bytes.size());
    }
    // Reads up to `count` bytes from the position into a new vector.
    std::vector<uint8_t> ReadBytes(size_t count);
    // Copies `count` bytes from `source`'s position to this one's, in 1 MiB
    // blocks; false when either side fell short.
    bool CopyFrom(TStream& source, int64_t count);
};

// A file opened through its UTF-8 path; closed by the destructor.
//
// A regular file's size and position are kept here, taken when it is opened
// and moved by this stream's own reads, writes and size changes, and reads
// and writes go to explicit offsets: a tag load asks the kernel for nothing
// but the bytes. So the size doesn't follow changes other programs make while
// the stream is open, and the descriptor's own offset stays where it was.
// Anything else (a pipe, a device) goes through the descriptor as it is.
class TFileStream final : public TStream {
public:
    enum class Mode { Read, ReadWrite, Create };
    // Nothing when the file can't be opened in that mode (errno tells why).
    static std::unique_ptr<TFileStream> Open(const std::string& path, Mode mode);
    // Takes over an open descriptor.
    static std::unique_ptr<TFileStream> Adopt(int fd);
    ~TFileStream() override;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override;
    bool SetSize(int64_t size) override;
    // Writes the file's data to the disk; false on failure.
    bool Sync();
    // Copies `count` bytes from `source`'s position to this one's inside the
    // kernel (both regular files); moves both positions by what was copied,
    // which is less than `count` where the kernel can't copy between them.
    int64_t CopyInKernel(TFileStream& source, int64_t count);
    // Closes the file; false when the close reported a failure.
    bool Close();
    int Descriptor() const { return fd_; }

private:
    TFileStream(int fd, bool tracked, int64_t size, int64_t position)
        : fd_(fd), tracked_(tracked), size_(size), pos_(position) {}
    int fd_;
    bool tracked_; // a regular file: size and position kept here
    int64_t size_, pos_;
};

// A growing block of memory the stream owns.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    bool SetSize(int64_t size) override;

    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::vector<uint8_t>& Bytes() { return data_; }
    void Clear() {
        data_.clear();
        pos_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

// A read-only view of memory that belongs to the caller: nothing is copied
// or freed. Writing fails and leaves LastError() set.
class TReadMemoryStream final : public TStream {
public:
    TReadMemoryStream(const void* address, size_t size)
        : data_(static_cast<const uint8_t*>(address)), size_(size) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(size_); }
    bool SetSize(int64_t) override { return false; }
    const std::string& LastError() const { return lastError_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    std::string lastError_;
};

// A 1024-byte read and write buffer in front of another stream, for the many
// small header reads and writes of the tag modules. It does not own the
// stream. Flush() writes pending bytes and reports failure; the destructor
// flushes too but can't report, so every save flushes explicitly.
class TBufferedStream final : public TStream {
public:
    static constexpr size_t kBufferSize = 1024;

    explicit TBufferedStream(TStream& stream);
    ~TBufferedStream() override;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override { return FStreamSize; }
    bool SetSize(int64_t size) override;
    bool Flush();

private:
    bool WritePending();
    void EnterReadMode();
    void EnterWriteMode();

    TStream& FStream;
    uint8_t FBuf[kBufferSize] = {};
    size_t FBufPos = 0, FBufSize = 0;
    int64_t FStreamPos = 0, FStreamSize = 0;
    bool FWriting = false;
    bool FFailed = false; // a pending write was lost
};

} // namespace tags
