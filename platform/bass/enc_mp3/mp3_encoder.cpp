// libbassenc_mp3.so: MP3 files through libmp3lame, with the LAME info frame
// written at the start when the file is finished, so players trim the
// encoder's delay and padding.
#include "bassenc_mp3.h"

#include "../enc/add_on_start.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "sample_convert.hpp"

#include "../enc/command_line.hpp"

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

struct LameDeleter {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};
using Lame = std::unique_ptr<lame_global_flags, LameDeleter>;

// The whole text must be a number: "192k" stops strtod at the k and fails. The empty test is
// needed because strtod leaves end on the terminator there, so "" would pass as 0 where the range
// includes it. NaN fails both comparisons.
bool parseNumber(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

// Applies an option text in lame's syntax; false on anything it doesn't know.
bool applyOptions(lame_global_flags* lame, const std::string& options) {
    const std::vector<std::string> args = splitCommandLine(options);
    // The rate mode is gathered here and settled after the loop, while --abr and --preset act on
    // lame at once. So "-b 192 --preset medium" ends at a constant 192 kbit/s, whichever of the
    // two comes first.
    bool vbr = false, vbrQualitySet = false;
    int bitrate = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the option's value and parses it; a missing value fails just as an
        // unreadable one does.
        auto next = [&](double low, double high, double& value) {
            return i + 1 < args.size() && parseNumber(args[++i], low, high, value);
        };
        double v = 0;
        if (a == "-b") {
            if (!next(8, 640, v)) return false;
            bitrate = static_cast<int>(v);
        } else if (a == "-v") {
            vbr = true;
        } else if (a == "-V") {
            if (!next(0, 9.999, v)) return false;
            vbr = vbrQualitySet = true;
            lame_set_VBR_quality(lame, static_cast<float>(v));
        } else if (a == "--abr") {
            if (!next(8, 640, v)) return false;
            lame_set_VBR(lame, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>(v));
        } else if (a == "--preset") {
            if (i + 1 >= args.size()) return false;
            const std::string p = args[++i];
            if (p == "medium")
                lame_set_preset(lame, MEDIUM);
            else if (p == "standard")
                lame_set_preset(lame, STANDARD);
            else if (p == "extreme")
                lame_set_preset(lame, EXTREME);
            else if (p == "insane")
                lame_set_preset(lame, INSANE);
            else if (parseNumber(p, 8, 640, v))
                lame_set_preset(lame, static_cast<int>(v)); // ABR at that rate
            else
                return false;
        } else if (a == "-q") {
            if (!next(0, 9, v)) return false;
            lame_set_quality(lame, static_cast<int>(v));
        } else if (a == "-m") {
            if (i + 1 >= args.size()) return false;
            const std::string m = args[++i];
            if (m == "s")
                lame_set_mode(lame, STEREO);
            else if (m == "j")
                lame_set_mode(lame, JOINT_STEREO);
            else if (m == "f")
                lame_set_mode(lame, JOINT_STEREO), lame_set_force_ms(lame, 1);
            else if (m == "d")
                lame_set_mode(lame, DUAL_CHANNEL);
            else if (m == "m")
                lame_set_mode(lame, MONO);
            else
                return false;
        } else {
            return false; // --resample among them: the engine decides the rate
        }
    }
    // VBR wins over -b and --abr. With "-v -b 128" the 128 becomes the lowest VBR rate, with "-b
    // 128" alone the rate is constant, and with none of -v, -V and -b the mode left by --abr or
    // --preset stands.
    if (vbr) {
        lame_set_VBR(lame, vbr_default);
        // -V has already set its own quality in the loop; setting 4 regardless would undo it.
        if (!vbrQualitySet) lame_set_VBR_quality(lame, 4);
        if (bitrate) lame_set_VBR_min_bitrate_kbps(lame, bitrate); // as lame's -b with -v
    } else if (bitrate) {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, bitrate); // lame brings it to the nearest the rate allows
    }
    return true;
}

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

// MPEG Layer III has just these nine rates. 96000 gives false, and LAME then picks the output
// rate.
bool mpegRate(uint32_t rate) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (r == rate) return true;
    return false;
}

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const void* options, DWORD flags,
                                             const void* filename) {
    return startAddOn(
        handle, options, flags, filename, [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
            if (r.format.channels > 2) return refused(BASS_ERROR_FORMAT); // MP3 holds one or two
            if (!r.hasFile) return refused(BASS_ERROR_FILEOPEN);
            Lame lame(lame_init());
            if (!lame) return refused(BASS_ERROR_MEM);
            lame_set_num_channels(lame.get(), static_cast<int>(r.format.channels));
            lame_set_in_samplerate(lame.get(), static_cast<int>(r.format.rate));
            // The engine chose the rate: keep it where MPEG has it, else let LAME pick.
            lame_set_out_samplerate(lame.get(),
                                    mpegRate(r.format.rate) ? static_cast<int>(r.format.rate) : 0);
            // Set before the options are applied, so an -m among them overrides it.
            if (r.format.channels == 1) lame_set_mode(lame.get(), MONO);
            // lame_init_params puts the settings into effect, so it follows every setter and
            // precedes the first encode call.
            if (!applyOptions(lame.get(), r.options) || lame_init_params(lame.get()) < 0)
                return refused(BASS_ERROR_ILLPARAM);
            // Opened last, so a refused format or option never touches the path.
            const int fd = openForWriting(r.path);
            if (fd < 0) return refused(BASS_ERROR_CREATE);
            return std::make_unique<Mp3Encoder>(std::move(lame), fd, r.format);
        });
}
