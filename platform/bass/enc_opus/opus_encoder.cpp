// libbassenc_opus.so: Ogg Opus files through libopusenc, which writes the
// pre-skip and the end granule itself.
#include "bassenc_opus.h"

#include "../enc/add_on_start.hpp"
#include "bass_internal.hpp"
#include "vorbis_channel_order.hpp"

#include "../enc/command_line.hpp"

#include <opus/opusenc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace bass {

namespace {

// libopus takes 6 to 256 kbit/s per channel; requests outside are brought in.
constexpr double kMinKbpsPerChannel = 6, kMaxKbpsPerChannel = 256;

struct OpusSettings {
    double kbps = 0; // 0: libopusenc's own choice
    enum { Vbr, ConstrainedVbr, HardCbr } mode = Vbr;
    int complexity = 10;
};

// An empty text needs its own test: strtod gives 0 for it, which --comp would accept as a
// complexity.
bool number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// A later option replaces an earlier one of its kind, so of --vbr, --cvbr and --hard-cbr the last
// one stands. Anything unknown refuses the whole text.
bool parse(const std::string& options, OpusSettings& s) {
    const std::vector<std::string> args = splitCommandLine(options);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        double v = 0;
        if (a == "--bitrate") {
            // Rates beyond what libopus takes still pass here, because the limits depend on the
            // channel count, known only later: 0.5 for a stereo stream ends up as 12 kbit/s.
            if (i + 1 >= args.size() || !number(args[++i], 0.5, 10000, v)) return false;
            s.kbps = v;
        } else if (a == "--vbr") {
            s.mode = OpusSettings::Vbr;
        } else if (a == "--cvbr") {
            s.mode = OpusSettings::ConstrainedVbr;
        } else if (a == "--hard-cbr") {
            s.mode = OpusSettings::HardCbr;
        } else if (a == "--comp") {
            if (i + 1 >= args.size() || !number(args[++i], 0, 10, v)) return false;
            s.complexity = static_cast<int>(v);
        } else {
            return false;
        }
    }
    return true;
}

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
            OpusSettings settings;
            // Settings are checked before the encoder exists, because creating it already opens
            // the output file.
            if (!parse(r.options, settings)) return refused(BASS_ERROR_ILLPARAM);
            if (!r.hasFile || r.format.channels > 8) return refused(BASS_ERROR_FORMAT);
            std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
            if (!comments) return refused(BASS_ERROR_MEM);
            int error = 0;
            errno = 0;
            // Mapping family 1 (Vorbis order) carries 3 to 8 channels.
            std::unique_ptr<OggOpusEnc, EncDeleter> enc(ope_encoder_create_file(
                r.path.c_str(), comments.get(), static_cast<opus_int32>(r.format.rate),
                static_cast<int>(r.format.channels), r.format.channels > 2 ? 1 : 0, &error));
            // Opening the file and setting up the encoder fail in the same call. OPE_CANNOT_OPEN
            // concerns the path and is passed on with the system's reason; any other error is
            // reported as an unsupported format.
            if (!enc)
                return error == OPE_CANNOT_OPEN ? refusedBySystem(BASS_ERROR_CREATE)
                                                : refused(BASS_ERROR_FORMAT);
            // At 0 no rate is set, which leaves the choice to libopusenc. The limits grow with the
            // channels: stereo allows 12 to 512 kbit/s, so 600 becomes 512 and is sent as 512000
            // bit/s.
            if (settings.kbps > 0) {
                const double kbps =
                    std::clamp(settings.kbps, kMinKbpsPerChannel * r.format.channels,
                               kMaxKbpsPerChannel * r.format.channels);
                ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(kbps * 1000)));
            }
            // Two switches make the three modes: plain VBR is 1 and 0, constrained VBR 1 and 1,
            // and hard CBR 0, where the constraint has no effect.
            ope_encoder_ctl(enc.get(),
                            OPUS_SET_VBR(settings.mode == OpusSettings::HardCbr ? 0 : 1));
            ope_encoder_ctl(enc.get(), OPUS_SET_VBR_CONSTRAINT(
                                           settings.mode == OpusSettings::ConstrainedVbr ? 1 : 0));
            ope_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(settings.complexity));
            return std::make_unique<OggOpusFileEncoder>(std::move(enc), r.format);
        });
}
