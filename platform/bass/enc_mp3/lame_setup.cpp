/*
 * Turns a sample format and an option text into an initialised LAME encoder. MakeLame sets the
 * format's values first, lets applyOptions change settings on the same handle, and calls
 * lame_init_params last. Failure at any of these checked steps gives nullptr, and the handle
 * closes itself.
 */
#include "lame_setup.hpp"

#include "../enc/command_line.hpp"

#include <cstdlib>
#include <vector>

namespace bass::mp3 {

namespace {

bool parseNumber(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // `end` must reach the terminator, so "128k" is refused. The empty check is needed because
    // strtod would leave `end` on the terminator there too. NaN fails both comparisons.
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

// Applies an option text in lame's syntax; false on anything it doesn't know.
bool applyOptions(lame_global_flags* lame, const std::string& options) {
    const std::vector<std::string> args = splitCommandLine(options);
    bool vbr = false, vbrQualitySet = false;
    // 0 means no -b was given; the option itself accepts nothing below 8.
    int bitrate = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](double low, double high, double& value) {
            // Advances `i` past the value so the loop doesn't read it as an option. An option at
            // the end of the text fails before the index moves.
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
            // Records that a quality was chosen, so the default of 4 below doesn't replace it.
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
            // Options before the unknown one have already changed the handle, so the caller has to
            // discard it, as MakeLame does.
            return false; // --resample among them: the engine decides the rate
        }
    }
    // Decided after the loop so that the order of -b and -v doesn't matter: "-b 128 -v" and "-v -b
    // 128" both give VBR with a 128 kbit/s minimum. These calls also come after any mode that
    // --abr or --preset set.
    if (vbr) {
        lame_set_VBR(lame, vbr_default);
        if (!vbrQualitySet) lame_set_VBR_quality(lame, 4);
        if (bitrate) lame_set_VBR_min_bitrate_kbps(lame, bitrate); // as lame's -b with -v
    } else if (bitrate) {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, bitrate); // lame brings it to the nearest the rate allows
    }
    return true;
}

} // namespace

// Exact matches only. BASS_Encode_MP3_StartFile uses the same test to choose between segments and
// a single encoder, so a change to this list affects that choice too.
bool MpegRate(uint32_t rate) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (r == rate) return true;
    return false;
}

Lame MakeLame(const LameRecipe& r, bool infoFrame) {
    Lame lame(lame_init());
    if (!lame) return nullptr;
    lame_set_num_channels(lame.get(), static_cast<int>(r.format.channels));
    lame_set_in_samplerate(lame.get(), static_cast<int>(r.format.rate));
    // The engine chose the rate: keep it where MPEG has it, else let LAME pick.
    lame_set_out_samplerate(lame.get(),
                            MpegRate(r.format.rate) ? static_cast<int>(r.format.rate) : 0);
    // Set before the options are applied, so an explicit -m takes effect over it.
    if (r.format.channels == 1) lame_set_mode(lame.get(), MONO);
    lame_set_bWriteVbrTag(lame.get(), infoFrame ? 1 : 0);
    // lame_init_params has to follow every setter, since it works out the encoder's final
    // configuration from them. On failure, returning nullptr destroys `lame`, which closes the
    // handle.
    if (!applyOptions(lame.get(), r.options) || lame_init_params(lame.get()) < 0) return nullptr;
    return lame;
}

} // namespace bass::mp3
