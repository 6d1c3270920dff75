// libbassenc_opus.so: Ogg Opus files. At 48 kHz the input is encoded in
// segments on every core (opus_segments); at other rates one libopusenc
// encoder resamples and encodes it, writing the pre-skip and the end granule
// itself.
#include "bassenc_opus.h"

#include "../enc/add_on_start.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "opus_segments.hpp"
#include "opus_settings.hpp"
#include "vorbis_channel_order.hpp"

#include <opus/opusenc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace bass {

namespace {

struct EncDeleter {
    void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
};
struct CommentsDeleter {
    void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};

// libopusenc both encodes and writes the file, so a full disk shows up only as a failed library
// call, with errno as the hint to its cause. After finish enc_ is null, and finished_ keeps write
// from using it.
class OggOpusFileEncoder final : public Encoder {
public:
    OggOpusFileEncoder(std::unique_ptr<OggOpusEnc, EncDeleter> enc, const SampleFormat& in)
        : enc_(std::move(enc)), in_(in) {}

    void write(const void* data, uint32_t bytes) override {
        if (failed_ || finished_) return;
        const uint32_t frames = bytes / in_.frameBytes();
        // Gives interleaved floats in Vorbis channel order, which mapping family 1 expects.
        vorbisOrderedFloats(data, frames, in_.channels, in_.isFloat, buffer_);
        // Cleared first, so that a value left by some earlier call isn't reported as the cause
        // when this one fails.
        errno = 0;
        if (ope_encoder_write_float(enc_.get(), buffer_.data(), static_cast<int>(frames)) !=
            OPE_OK) {
            setSystemReason(errno);
            failed_ = true;
        }
        wroteAny_ = true;
    }
    bool isActive() const override { return !failed_; }
    bool finish() override {
        finished_ = true;
        // libopusenc asserts when drained before any write: an empty stream
        // gets a write of no samples first.
        const float none[8] = {};
        // With a length of 0 no sample is read; the array only supplies a valid pointer, with room
        // for one frame of 8 channels.
        if (!wroteAny_ && !failed_) ope_encoder_write_float(enc_.get(), none, 0);
        errno = 0;
        // Draining encodes what is still buffered and ends the stream. It is skipped after a
        // failure, but the encoder is released below either way.
        const bool drained = !failed_ && ope_encoder_drain(enc_.get()) == OPE_OK;
        if (!failed_ && !drained) setSystemReason(errno);
        const bool ok = drained;
        enc_.reset(); // closes the file
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    std::unique_ptr<OggOpusEnc, EncDeleter> enc_;
    SampleFormat in_;
    std::vector<float> buffer_;
    std::atomic<bool> failed_ = false;
    bool finished_ = false;
    bool wroteAny_ = false;
};

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_OPUS_StartFile(DWORD handle, const void* options, DWORD flags,
                                              const void* filename) {
    return startAddOn(
        handle, options, flags, filename, [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
            opus::Settings settings;
            if (!opus::Parse(r.options, settings)) return refused(BASS_ERROR_ILLPARAM);
            if (!r.hasFile || r.format.channels > 8) return refused(BASS_ERROR_FORMAT);
            // At Opus's own rate the input is cut into segments encoded on
            // every core; other rates go through libopusenc's resampler.
            if (r.format.rate == opus::kRate) {
                const int fd = openForWriting(r.path);
                if (fd < 0) return refused(BASS_ERROR_CREATE);
                return opus::MakeSegmentedEncoder(fd, r.format, settings, r.expectedFrames);
            }
            std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
            if (!comments) return refused(BASS_ERROR_MEM);
            int error = 0;
            errno = 0;
            // Mapping family 1 (Vorbis order) carries 3 to 8 channels.
            std::unique_ptr<OggOpusEnc, EncDeleter> enc(ope_encoder_create_file(
                r.path.c_str(), comments.get(), static_cast<opus_int32>(r.format.rate),
                static_cast<int>(r.format.channels), r.format.channels > 2 ? 1 : 0, &error));
            if (!enc)
                return error == OPE_CANNOT_OPEN ? refusedBySystem(BASS_ERROR_CREATE)
                                                : refused(BASS_ERROR_FORMAT);
            opus::Configure(enc.get(), settings, r.format.channels);
            return std::make_unique<OggOpusFileEncoder>(std::move(enc), r.format);
        });
}
