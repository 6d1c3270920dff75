// The PCM file writer: samples are converted and buffered, the header is
// completed in finish() once the data size is known.
#include "bassenc.h"
#include "encoders.hpp"
#include "wav_header.hpp"
#include "write_all.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bass {

namespace {

constexpr size_t kWriteBuffer = 1 << 18;
constexpr size_t kDirectWrite = 1 << 15;

// Writes at a fixed offset and leaves the file position alone; a short write goes on from offset +
// done.
bool pwriteAll(int fd, const std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            setSystemReason(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

class WavFileWriter final : public Encoder {
public:
    WavFileWriter(int fd, const SampleFormat& in, const WavLayout& layout, DWORD flags)
        : fd_(fd), layout_(layout), header_(!(flags & BASS_ENCODE_NOHEAD)),
          converter_(in, layout_.sample) {
        buffer_.reserve(kWriteBuffer);
        if (header_) {
            // A placeholder with size 0. finish() writes over it using the same layout_, so the
            // length matches and no sample is touched.
            const std::string h = buildWavHeader(layout_, 0, false);
            headerBytes_ = h.size();
            buffer_ = h;
        }
    }
    ~WavFileWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const void* data, uint32_t bytes) override {
        if (failed_) return;
        const std::string& out = converter_.convert(data, bytes);
        // Counts converted bytes, not input bytes, since the header describes the output format.
        dataBytes_ += out.size();
        // Large blocks go straight to the file; small ones are gathered first.
        if (out.size() >= kDirectWrite) {
            // What is buffered came earlier, so it has to reach the file before this block.
            if (flush() && !writeAll(fd_, out.data(), out.size())) failed_ = true;
            return;
        }
        // A block that gets here is under 32 KiB, so after a flush it fits and the buffer stays
        // within 256 KiB.
        if (buffer_.size() + out.size() > kWriteBuffer && !flush()) return;
        buffer_ += out;
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        bool ok = !failed_ && flush();
        // The pad byte counts in the RIFF size but not in the data size, so dataBytes_ stays as it
        // is.
        if (ok && header_ && (dataBytes_ & 1)) ok = writeAll(fd_, "", 1); // RIFF pad byte
        if (ok && header_) {
            // Same sum as in build(), needed here to choose the header. With 44 header bytes,
            // 4294967258 data bytes still fit (36 more give 4294967294); one more also adds a pad
            // byte and gives 4294967296, which is too large.
            const uint64_t riffSize = headerBytes_ - 8 + dataBytes_ + (dataBytes_ & 1);
            const bool tooLarge = riffSize > 0xFFFFFFFFu;
            const std::string h = layout_.rf64Ready && tooLarge
                                      ? buildRf64Header(layout_, dataBytes_)
                                      : buildWavHeader(layout_, dataBytes_, false);
            ok = pwriteAll(fd_, h, 0);
            // Without room for RF64 a plain header can't hold the sizes: the
            // file is written, but it is not a valid WAV file.
            if (tooLarge && !layout_.rf64Ready) ok = false;
        }
        if (!closeOutput(fd_)) ok = false;
        // Keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
        failed_ = !ok;
        if (!ok) setError(BASS_ERROR_CREATE);
        return ok;
    }

private:
    // A failure sticks: failed_ makes later write() calls return at once and finish() skip the
    // header.
    bool flush() {
        if (!buffer_.empty() && !writeAll(fd_, buffer_.data(), buffer_.size())) {
            failed_ = true;
            return false;
        }
        buffer_.clear();
        return true;
    }

    int fd_;
    // Must stay declared before converter_, which is initialised from layout_.sample.
    WavLayout layout_;
    bool header_;
    PcmConverter converter_;
    std::string buffer_;
    uint64_t headerBytes_ = 0;
    uint64_t dataBytes_ = 0;
    std::atomic<bool> failed_ = false;
};

} // namespace

WavLayout wavLayoutFor(const SampleFormat& in, DWORD flags) {
    WavLayout layout;
    layout.rate = in.rate;
    layout.channels = in.channels;
    layout.channelMask = in.layoutMask ? in.layoutMask : defaultLayoutMask(in.channels);
    layout.sample = outputFormatFor(in, flags);
    // The flag alone is not enough: 16-bit stereo keeps the plain format even with
    // BASS_ENCODE_WFEXT.
    layout.extensible = (flags & BASS_ENCODE_WFEXT) && needsExtensible(in.channels, layout.sample);
    return layout;
}

std::unique_ptr<Encoder> createWavFileWriter(const std::string& path, const SampleFormat& in,
                                             DWORD flags) {
    const int fd = openForWriting(path);
    if (fd < 0) return fail(BASS_ERROR_CREATE, nullptr);
    WavLayout layout = wavLayoutFor(in, flags);
    // Both chunk choices have to be made before the writer is constructed, because its placeholder
    // fixes the header's length.
    layout.rf64Ready = flags & BASS_ENCODE_RF64;
    layout.factChunk = layout.sample.isFloat; // non-PCM data carries its sample count
    return std::make_unique<WavFileWriter>(fd, in, layout, flags);
}

} // namespace bass
