/*
 * Turns the job's Parameters text and the source's bit depth into encoder flags, then starts the
 * PCM writer on the decoded channel. A switch in the text beats the source's own depth, which is
 * used only when no sample format switch is found. RF64 and WFEXT are on unless their switches
 * turn them off.
 */
#include "wav_output.hpp"

namespace wavorin {

namespace {
bool has(const std::u16string& text, const char16_t* sw) {
    return text.find(sw) != std::u16string::npos;
}
} // namespace

DWORD TWavorinFileWAV::encoderFlags(const std::u16string& parameters, DWORD sourceBits) {
    // Switches are found anywhere in the text, with their exact letter case;
    // the first match in this order wins.
    DWORD sampleFormat;
    if (has(parameters, u"-32bitfloat"))
        sampleFormat = 0;
    else if (has(parameters, u"-32bitinteger"))
        sampleFormat = BASS_ENCODE_FP_32BIT;
    else if (has(parameters, u"-24bitinteger"))
        sampleFormat = BASS_ENCODE_FP_24BIT;
    else if (has(parameters, u"-16bitinteger"))
        sampleFormat = BASS_ENCODE_FP_16BIT;
    else if (has(parameters, u"-8bitinteger"))
        sampleFormat = BASS_ENCODE_FP_8BIT;
    else {
        // A depth outside this list falls back to 16 bits, so a 20-bit source with no switch is
        // written as 16-bit.
        switch (sourceBits) {
        case 0:
            sampleFormat = 0;
            break; // no resolution reported: float as decoded
        case 8:
            sampleFormat = BASS_ENCODE_FP_8BIT;
            break;
        case 16:
            sampleFormat = BASS_ENCODE_FP_16BIT;
            break;
        case 24:
            sampleFormat = BASS_ENCODE_FP_24BIT;
            break;
        case 32:
            sampleFormat = BASS_ENCODE_FP_32BIT;
            break;
        default:
            sampleFormat = BASS_ENCODE_FP_16BIT;
        }
    }
    // BASS_UNICODE has to stay, because startEncoder passes the output path as UTF-16 text.
    DWORD flags = sampleFormat | BASS_ENCODE_AUTOFREE | BASS_UNICODE | BASS_ENCODE_PCM;
    if (!has(parameters, u"-noRF64")) flags |= BASS_ENCODE_RF64;
    if (!has(parameters, u"-noWFEXT")) flags |= BASS_ENCODE_WFEXT;
    return flags;
}

HENCODE TWavorinFileWAV::startEncoder(DWORD channel, const JobArguments& job,
                                      const SourceFacts& source, const std::u16string& output) {
    const BassEnc* enc = bassEnc();
    // A result of 0 means no encoder was started.
    if (!enc) return 0;
    return enc->BASS_Encode_Start(channel, output.c_str(),
                                  encoderFlags(job.parameters, source.bits), nullptr, nullptr);
}

} // namespace wavorin
