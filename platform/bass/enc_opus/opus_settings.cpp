/*
 * Turns the add-on's option string into a Settings value, then applies that value to a libopusenc
 * encoder. Parse checks each number's range; Configure fits the bit rate to the channel count,
 * which Parse doesn't know.
 */
#include "opus_settings.hpp"

#include "../enc/command_line.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace bass::opus {

namespace {

// libopus takes 6 to 256 kbit/s per channel; requests outside are brought in.
constexpr double kMinKbpsPerChannel = 6, kMaxKbpsPerChannel = 256;

// NaN fails both comparisons and is refused, as is trailing text such as "128k"; `value` is
// overwritten even then.
bool number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

} // namespace

// Options take effect as they are read, so a later one overrides an earlier one and a false return
// can leave `s` partly changed.
bool Parse(const std::string& options, Settings& s) {
    const std::vector<std::string> args = splitCommandLine(options);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        double v = 0;
        if (a == "--bitrate") {
            if (i + 1 >= args.size() || !number(args[++i], 0.5, 10000, v)) return false;
            s.kbps = v;
        } else if (a == "--vbr") {
            s.mode = Settings::Vbr;
        } else if (a == "--cvbr") {
            s.mode = Settings::ConstrainedVbr;
        } else if (a == "--hard-cbr") {
            s.mode = Settings::HardCbr;
        } else if (a == "--comp") {
            if (i + 1 >= args.size() || !number(args[++i], 0, 10, v)) return false;
            // The fraction is dropped: 7.9 gives 7.
            s.complexity = static_cast<int>(v);
        } else {
            return false;
        }
    }
    return true;
}

void Configure(OggOpusEnc* encoder, const Settings& settings, unsigned channels) {
    if (settings.kbps > 0) {
        // Stereo is held to 12 to 512 kbit/s, so 600 becomes 512000 bit/s.
        const double kbps =
            std::clamp(settings.kbps, kMinKbpsPerChannel * channels, kMaxKbpsPerChannel * channels);
        ope_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(kbps * 1000)));
    }
    ope_encoder_ctl(encoder, OPUS_SET_VBR(settings.mode == Settings::HardCbr ? 0 : 1));
    // libopus constrains VBR by default, so plain VBR must turn that off explicitly.
    ope_encoder_ctl(encoder,
                    OPUS_SET_VBR_CONSTRAINT(settings.mode == Settings::ConstrainedVbr ? 1 : 0));
    ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(settings.complexity));
}

} // namespace bass::opus
