// libbassenc_flac.so: FLAC files through libFLAC. STREAMINFO gets its MD5
// signature and total sample count when the file is finished.
#include "bassenc_flac.h"

#include "../enc/add_on_start.hpp"
#include "bass_internal.hpp"
#include "sample_convert.hpp"

#include "../enc/command_line.hpp"

#include <FLAC/stream_encoder.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace bass {

namespace {

constexpr unsigned kDefaultLevel = 5; // the flac tool's default
constexpr unsigned kMaxChannels = 8;  // FLAC's limit

// The compression level an option text asks for; nothing when it holds an
// option this encoder doesn't know.
std::optional<unsigned> compressionLevel(const std::string& options) {
    unsigned level = kDefaultLevel;
    for (const std::string& option : splitCommandLine(options)) {
        if (option == "--best")
            level = 8;
        else if (option == "--fast")
            level = 0;
        else if (option.size() == 2 && option[0] == '-' && option[1] >= '0' && option[1] <= '8')
            level = static_cast<unsigned>(option[1] - '0');
        else if (option.rfind("--compression-level-", 0) == 0 && option.size() == 21 &&
                 option[20] >= '0' && option[20] <= '8')
            level = static_cast<unsigned>(option[20] - '0');
        else
            return std::nullopt;
    }
    return level;
}

unsigned bitsFor(DWORD flags) {
    switch (flags & 0xE) {
    case BASS_ENCODE_FP_8BIT:
        return 8;
    case BASS_ENCODE_FP_24BIT:
    case BASS_ENCODE_FP_32BIT:
        return 24;
    default:
        return 16;
    }
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

class FlacEncoder final : public Encoder {
public:
    FlacEncoder(std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder,
                const SampleFormat& in, unsigned bits)
        : encoder_(std::move(encoder)), in_(in), bits_(bits) {}

    void write(const void* data, uint32_t bytes) override {
        if (failed_ || finished_) return;
        const size_t samples = bytes / in_.bytesPerSample();
        buffer_.resize(samples);
        if (in_.isFloat) {
            const auto* f = static_cast<const float*>(data);
            const FloatToInt24 toInt(static_cast<int>(bits_)); // FLAC here: 8, 16 or 24 bits
            for (size_t i = 0; i < samples; ++i)
                buffer_[i] = toInt(f[i]);
        } else {
            const auto* s = static_cast<const int16_t*>(data);
            for (size_t i = 0; i < samples; ++i)
                buffer_[i] =
                    bits_ >= 16 ? static_cast<FLAC__int32>(s[i]) << (bits_ - 16) : s[i] >> 8;
        }
        errno = 0;
        if (!FLAC__stream_encoder_process_interleaved(
                encoder_.get(), buffer_.data(), static_cast<unsigned>(samples / in_.channels))) {
            setSystemReason(errno);
            failed_ = true;
        }
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        finished_ = true;
        // Flushes the last block and rewrites STREAMINFO (MD5, total samples).
        errno = 0;
        const bool finished = FLAC__stream_encoder_finish(encoder_.get());
        if (!finished) setSystemReason(errno);
        const bool ok = finished && !failed_;
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder_;
    SampleFormat in_;
    unsigned bits_;
    std::vector<FLAC__int32> buffer_;
    std::atomic<bool> failed_ = false;
    bool finished_ = false;
};

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_FLAC_StartFile(DWORD handle, const void* options, DWORD flags,
                                              const void* filename) {
    return startAddOn(
        handle, options, flags, filename, [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
            const std::optional<unsigned> level = compressionLevel(r.options);
            if (!level) return refused(BASS_ERROR_ILLPARAM);
            if (!r.hasFile || r.format.channels > kMaxChannels) return refused(BASS_ERROR_FORMAT);
            const unsigned bits = bitsFor(r.flags);
            std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(
                FLAC__stream_encoder_new());
            if (!encoder) return refused(BASS_ERROR_MEM);
            FLAC__stream_encoder_set_channels(encoder.get(), r.format.channels);
            FLAC__stream_encoder_set_bits_per_sample(encoder.get(), bits);
            FLAC__stream_encoder_set_sample_rate(encoder.get(), r.format.rate);
            FLAC__stream_encoder_set_compression_level(encoder.get(), *level);
            errno = 0;
            const FLAC__StreamEncoderInitStatus status =
                FLAC__stream_encoder_init_file(encoder.get(), r.path.c_str(), nullptr, nullptr);
            if (status == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE ||
                status == FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE) {
                // The streamable subset, which every player decodes.
                setReason("FLAC takes rates up to 655350 Hz, above 65535 Hz in steps of 10 Hz");
                return refused(BASS_ERROR_FORMAT);
            }
            if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
                return refusedBySystem(BASS_ERROR_CREATE);
            return std::make_unique<FlacEncoder>(std::move(encoder), r.format, bits);
        });
}
