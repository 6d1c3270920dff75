// libbassenc_ogg.so: Ogg Vorbis files through libvorbisenc and libogg. The
// last packet's granule position is the exact sample count.
#include "bassenc_ogg.h"

#include "../enc/add_on_start.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "vorbis_channel_order.hpp"

#include "../enc/command_line.hpp"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace bass {

namespace {

constexpr double kDefaultQuality = 3; // oggenc's default
constexpr long kLowestKbps = 8, kHighestKbps = 500;

// A kbps of 0 means that no bit rate was asked for; -1 is libvorbis's own value for an unset
// limit.
struct VorbisSettings {
    double quality = kDefaultQuality;
    long kbps = 0, minKbps = -1, maxKbps = -1;
    bool managed = false;
};

// The number must fill the whole text: "6" passes, while "6x" leaves end on the x and fails. An
// empty text is refused separately, since strtod gives 0 for it, a valid quality.
bool number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Only collects; configure weighs the settings afterwards, so a bit rate or --managed outranks -q
// wherever each stands. Of a repeated option the last value counts, and an unknown or incomplete
// one refuses the whole text.
bool parse(const std::string& options, VorbisSettings& s) {
    const std::vector<std::string> args = splitCommandLine(options);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        double v = 0;
        auto next = [&](double low, double high) {
            return i + 1 < args.size() && number(args[++i], low, high, v);
        };
        if (a == "--bitrate" || a == "-b") {
            if (!next(1, 10000)) return false;
            s.kbps = static_cast<long>(v);
        } else if (a == "-q" || a == "--quality") {
            if (!next(-1, 10)) return false;
            s.quality = v;
        } else if (a == "--managed") {
            s.managed = true;
        } else if (a == "-m" || a == "--min-bitrate") {
            if (!next(1, 10000)) return false;
            s.minKbps = static_cast<long>(v);
        } else if (a == "-M" || a == "--max-bitrate") {
            if (!next(1, 10000)) return false;
            s.maxKbps = static_cast<long>(v);
        } else {
            return false;
        }
    }
    return true;
}

// Sets up `vi` for a bit rate; false when libvorbis has no mode for it.
bool setupBitrate(vorbis_info& vi, const SampleFormat& f, const VorbisSettings& s, long kbps) {
    // libvorbis takes bits per second and -1 for no limit, so "-M 192" becomes 192000. Both limits
    // take effect only together with --managed.
    const long maxRate = s.maxKbps > 0 ? s.maxKbps * 1000 : -1,
               minRate = s.minKbps > 0 ? s.minKbps * 1000 : -1;
    if (vorbis_encode_setup_managed(&vi, static_cast<long>(f.channels), static_cast<long>(f.rate),
                                    s.managed ? maxRate : -1, kbps * 1000,
                                    s.managed ? minRate : -1) != 0)
        return false;
    // Has to sit between the managed setup and vorbis_encode_setup_init, after which the mode can
    // no longer be changed. The null argument switches rate management off.
    if (!s.managed)
        vorbis_encode_ctl(&vi, OV_ECTL_RATEMANAGE2_SET,
                          nullptr); // average bit rate, no hard limits
    return vorbis_encode_setup_init(&vi) == 0;
}

// libvorbis has encoding modes up to this rate.
constexpr uint32_t kHighestRate = 200000;

// Configures `vi`; a bit rate out of reach becomes the nearest one in reach,
// and where no bit rate is (8 kHz) the default quality is used.
bool configure(vorbis_info& vi, const SampleFormat& f, const VorbisSettings& s) {
    if (s.kbps > 0 || s.managed) {
        const long asked = s.kbps > 0 ? s.kbps : 128;
        // Tries rates outwards from the one asked for, the lower first: 64 leads to 64, 63, 65,
        // 62, 66 and so on. The first that libvorbis accepts is therefore the nearest, and the
        // lower one wins a tie.
        for (long distance = 0; distance <= kHighestKbps; ++distance) {
            for (long kbps : {asked - distance, asked + distance}) {
                if (kbps < kLowestKbps || kbps > kHighestKbps) continue;
                // A failed setup can leave `vi` partly filled, so each attempt starts from a
                // cleared and initialised one.
                vorbis_info_clear(&vi);
                vorbis_info_init(&vi);
                if (setupBitrate(vi, f, s, kbps)) return true;
            }
        }
    }
    vorbis_info_clear(&vi);
    vorbis_info_init(&vi);
    // When the bit rate search found nothing, a -q given beside it is still ignored. libvorbis
    // counts quality from -0.1 to 1, hence the division below: 3 becomes 0.3.
    const double quality = s.kbps > 0 || s.managed ? kDefaultQuality : s.quality;
    return vorbis_encode_init_vbr(&vi, static_cast<long>(f.channels), static_cast<long>(f.rate),
                                  static_cast<float>(quality / 10.0)) == 0;
}

// start must have returned true before write or finish is called, because it sets up the libvorbis
// and libogg state they work on. The descriptor belongs to the object from construction, so it is
// closed even when start fails.
class VorbisEncoder final : public Encoder {
public:
    VorbisEncoder(int fd, const SampleFormat& in) : fd_(fd), in_(in) {
        vorbis_info_init(&vi_);
        vorbis_comment_init(&vc_);
    }
    ~VorbisEncoder() override {
        // When configure failed, these three were never initialised and must be left alone. They
        // go before vi_, since the analysis state and its block refer to it.
        if (started_) {
            ogg_stream_clear(&os_);
            vorbis_block_clear(&vb_);
            vorbis_dsp_clear(&vd_);
        }
        vorbis_comment_clear(&vc_);
        vorbis_info_clear(&vi_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool start(const VorbisSettings& settings) {
        if (!configure(vi_, in_, settings)) return false;
        vorbis_analysis_init(&vd_, &vi_);
        vorbis_block_init(&vd_, &vb_);
        std::random_device random;
        // The serial number identifies this logical stream; a random one makes a clash unlikely
        // when files are chained. The mask keeps it non-negative.
        ogg_stream_init(&os_, static_cast<int>(random() & 0x7FFFFFFF));
        started_ = true;
        ogg_packet header, comments, codebooks;
        // Vorbis requires these three packets first and in this order. Their memory belongs to
        // vd_, and ogg_stream_packetin copies it, so nothing is freed here.
        vorbis_analysis_headerout(&vd_, &vc_, &header, &comments, &codebooks);
        ogg_stream_packetin(&os_, &header);
        ogg_stream_packetin(&os_, &comments);
        ogg_stream_packetin(&os_, &codebooks);
        // The headers end their own pages; audio starts on a fresh one.
        ogg_page page;
        while (ogg_stream_flush(&os_, &page))
            if (!writePage(page)) return false;
        return true;
    }

    void write(const void* data, uint32_t bytes) override {
        if (failed_ || finished_) return;
        const uint32_t frames = bytes / in_.frameBytes();
        // The result is interleaved in Vorbis channel order, but libvorbis wants one plane per
        // channel. In stereo, interleaved sample 7 is frame 3 of channel 1 and goes to
        // planes[1][3].
        vorbisOrderedFloats(data, frames, in_.channels, in_.isFloat, interleaved_);
        float** planes = vorbis_analysis_buffer(&vd_, static_cast<int>(frames));
        for (uint32_t c = 0; c < in_.channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                planes[c][i] = interleaved_[size_t{i} * in_.channels + c];
        vorbis_analysis_wrote(&vd_, static_cast<int>(frames));
        if (!drain(false)) failed_ = true;
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        finished_ = true;
        bool ok = !failed_;
        if (ok) {
            vorbis_analysis_wrote(&vd_, 0); // the end: the last packet gets the exact granule
            ok = drain(true);
        }
        if (!closeOutput(fd_)) ok = false;
        fd_ = -1;
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    bool writePage(const ogg_page& page) {
        return writeAll(fd_, page.header, page.header_len) &&
               writeAll(fd_, page.body, page.body_len);
    }
    // Moves audio from block to packet to page to file. A write may complete no block, and a block
    // may release no packet, hence the nested loops. ogg_stream_pageout holds back a page that
    // isn't full yet, so the rest waits in os_ for a later call unless flushAll forces it out.
    bool drain(bool flushAll) {
        ogg_packet packet;
        ogg_page page;
        while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
            // The packet argument is null because packets come from the bit rate engine instead,
            // through the two calls that follow.
            vorbis_analysis(&vb_, nullptr);
            vorbis_bitrate_addblock(&vb_);
            while (vorbis_bitrate_flushpacket(&vd_, &packet)) {
                ogg_stream_packetin(&os_, &packet);
                while (ogg_stream_pageout(&os_, &page))
                    if (!writePage(page)) return false;
            }
        }
        if (flushAll)
            while (ogg_stream_flush(&os_, &page))
                if (!writePage(page)) return false;
        return true;
    }

    int fd_;
    SampleFormat in_;
    vorbis_info vi_{};
    vorbis_comment vc_{};
    vorbis_dsp_state vd_{};
    vorbis_block vb_{};
    ogg_stream_state os_{};
    bool started_ = false;
    std::vector<float> interleaved_;
    std::atomic<bool> failed_ = false;
    bool finished_ = false;
};

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_OGG_StartFile(DWORD handle, const void* options, DWORD flags,
                                             const void* filename) {
    return startAddOn(handle, options, flags, filename,
                      [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
                          VorbisSettings settings;
                          if (!parse(r.options, settings)) return refused(BASS_ERROR_ILLPARAM);
                          if (!r.hasFile || r.format.channels > 8)
                              return refused(BASS_ERROR_FORMAT);
                          if (r.format.rate > kHighestRate) {
                              setReason("Vorbis takes rates up to 200000 Hz");
                              return refused(BASS_ERROR_FORMAT);
                          }
                          const int fd = openForWriting(r.path);
                          if (fd < 0) return refused(BASS_ERROR_CREATE);
                          auto encoder = std::make_unique<VorbisEncoder>(fd, r.format);
                          // On failure the encoder is destroyed here, which also closes fd.
                          if (!encoder->start(settings)) return refused(BASS_ERROR_FORMAT);
                          return encoder;
                      });
}
