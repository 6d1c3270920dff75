// libbassenc_mp3.so: MP3 files through libmp3lame, with the LAME info frame
// written at the start when the file is finished, so players trim the
// encoder's delay and padding. At the rates MPEG has, the input is encoded
// in segments on every core (mp3_segments.hpp).
#include "bassenc_mp3.h"

#include "../enc/add_on_start.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "lame_setup.hpp"
#include "mp3_segments.hpp"
#include "sample_convert.hpp"

#include <lame/lame.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace bass {

namespace {

using mp3::Lame;

// Owns the LAME handle and the file descriptor. After a first failure failed_ stays set: write
// drops what it is given, and finish skips the encoding steps, closes the file and reports the
// failure.
class Mp3Encoder final : public Encoder {
public:
    Mp3Encoder(Lame lame, int fd, const SampleFormat& in)
        : lame_(std::move(lame)), fd_(fd), in_(in) {}
    // Closes the file only if finish has not, since finish leaves fd_ at -1.
    ~Mp3Encoder() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const void* data, uint32_t bytes) override {
        if (failed_ || fd_ < 0) return;
        // Whole frames only: with 4-byte frames, 4610 bytes give 1152 frames and the last 2 bytes
        // are dropped.
        const int frames = static_cast<int>(bytes / in_.frameBytes());
        left_.resize(static_cast<size_t>(frames));
        right_.resize(static_cast<size_t>(frames));
        // LAME takes separate channels; floats are full scale at 1.0.
        for (int i = 0; i < frames; ++i) {
            const size_t at = static_cast<size_t>(i) * in_.channels;
            const float l = in_.isFloat ? static_cast<const float*>(data)[at]
                                        : shortToFloat(static_cast<const int16_t*>(data)[at]);
            // Mono feeds both LAME inputs. Reading at + 1 there would take the next frame's
            // sample, and on the last frame run past the end of the data.
            const float r = in_.channels < 2 ? l
                            : in_.isFloat    ? static_cast<const float*>(data)[at + 1]
                                          : shortToFloat(static_cast<const int16_t*>(data)[at + 1]);
            left_[static_cast<size_t>(i)] = l;
            right_[static_cast<size_t>(i)] = r;
        }
        // LAME's worst case for one call is 1.25 bytes a sample plus 7200, so 1152 frames get 1440
        // + 7200 = 8640 bytes.
        out_.resize(static_cast<size_t>(frames) * 5 / 4 + 7200);
        const int n =
            lame_encode_buffer_ieee_float(lame_.get(), left_.data(), right_.data(), frames,
                                          out_.data(), static_cast<int>(out_.size()));
        // n is 0 while LAME is still filling a frame, which is no failure. A negative n must be
        // caught first, as the cast would turn it into a huge length.
        if (n < 0 || !writeAll(fd_, out_.data(), static_cast<size_t>(n))) failed_ = true;
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        bool ok = !failed_;
        if (ok) {
            out_.resize(7200);
            const int n =
                lame_encode_flush(lame_.get(), out_.data(), static_cast<int>(out_.size()));
            ok = n >= 0 && writeAll(fd_, out_.data(), static_cast<size_t>(n));
        }
        if (ok) {
            // The info frame LAME reserved as the first frame: delay, padding, length.
            unsigned char tag[2880];
            // Asked for after the flush, when the totals are final. A size of 0 means there is no
            // info frame, and one above the buffer's size is the room needed with nothing copied,
            // so neither is written.
            const size_t size = lame_get_lametag_frame(lame_.get(), tag, sizeof tag);
            if (size > 0 && size <= sizeof tag)
                ok = ::pwrite(fd_, tag, size, 0) == static_cast<ssize_t>(size);
        }
        // The file is closed after a failure too, and a failed close turns success into failure.
        if (!closeOutput(fd_)) ok = false;
        fd_ = -1;
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    Lame lame_;
    int fd_;
    SampleFormat in_;
    std::vector<float> left_, right_;
    std::vector<unsigned char> out_;
    // Atomic, so isActive can be asked from a thread other than the encoding one.
    std::atomic<bool> failed_ = false;
};

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const void* options, DWORD flags,
                                             const void* filename) {
    return startAddOn(handle, options, flags, filename,
                      [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
                          if (r.format.channels > 2)
                              return refused(BASS_ERROR_FORMAT); // MP3 holds one or two
                          if (!r.hasFile) return refused(BASS_ERROR_FILEOPEN);
                          const mp3::LameRecipe recipe{r.format, r.options};
                          Lame lame = mp3::MakeLame(recipe, true);
                          if (!lame) return refused(BASS_ERROR_ILLPARAM);
                          const int fd = openForWriting(r.path);
                          if (fd < 0) return refused(BASS_ERROR_CREATE);
                          // Where LAME encodes the rate as it comes, the input is cut into
                          // segments encoded on every core; a rate it resamples goes
                          // through one encoder.
                          if (mp3::MpegRate(r.format.rate))
                              return mp3::MakeSegmentedEncoder(
                                  fd, recipe, static_cast<uint32_t>(lame_get_framesize(lame.get())),
                                  r.expectedFrames,
                                  lame_get_VBR(lame.get()) == vbr_off
                                      ? static_cast<uint32_t>(lame_get_brate(lame.get()))
                                      : 0);
                          return std::make_unique<Mp3Encoder>(std::move(lame), fd, r.format);
                      });
}
