// bass-towav: decodes any audio file to WAV through the audio layer.
//
//   bass-towav INPUT OUTPUT.wav [--rate HZ] [--channels N] [--format 8|16|24|32|float]
#include "bass.h"
#include "bassenc.h"
#include "bassmix.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit status 2 marks a bad command line, so scripts can tell it from the 1 that failWith returns
// for a failed run.
int usage() {
    std::fprintf(stderr, "usage: bass-towav INPUT OUTPUT.wav [--rate HZ] [--channels N] "
                         "[--format 8|16|24|32|float]\n");
    return 2;
}

// Call this straight after the failing BASS call: the code it prints is the thread's latest, and
// another BASS call in between could replace it.
int failWith(const char* what) {
    std::fprintf(stderr, "bass-towav: %s (error %d)\n", what, BASS_ErrorGetCode());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("bass-towav %s\n", KLANGOR_VERSION);
        return 0;
    }
    if (argc < 3) return usage();
    const char* input = argv[1];
    const char* output = argv[2];
    DWORD rate = 0, channels = 0, formatFlag = 0;
    // Options come in name and value pairs; the i + 1 bound keeps argv[i + 1] inside the
    // arguments.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--rate")
            rate = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        else if (opt == "--channels")
            channels = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        else if (opt == "--format") {
            if (value == "8")
                formatFlag = BASS_ENCODE_FP_8BIT;
            else if (value == "16")
                formatFlag = BASS_ENCODE_FP_16BIT;
            else if (value == "24")
                formatFlag = BASS_ENCODE_FP_24BIT;
            else if (value == "32")
                formatFlag = BASS_ENCODE_FP_32BIT;
            else if (value != "float")
                return usage();
        } else {
            return usage();
        }
    }

    BASS_Init(0, 44100, 0, nullptr, nullptr);
    // A decoding channel isn't played; its samples are pulled by the loop below. Asking for floats
    // keeps sources above 16 bits from being cut down before the encoder converts them.
    const DWORD source = BASS_StreamCreateFile(
        FALSE, input, 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    if (!source) return failWith("can't decode the input");
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(source, &info);
    if (!formatFlag) {
        // Keep the source's resolution; lossy and float sources stay float.
        if (info.origres == 8)
            formatFlag = BASS_ENCODE_FP_8BIT;
        else if (info.origres == 16)
            formatFlag = BASS_ENCODE_FP_16BIT;
        else if (info.origres == 24)
            formatFlag = BASS_ENCODE_FP_24BIT;
        else if (info.origres == 32)
            formatFlag = BASS_ENCODE_FP_32BIT;
    }

    // The end of the chain: the encoder is attached to this channel and the loop reads from it.
    DWORD last = source, mixer = 0;
    if ((rate && rate != info.freq) || (channels && channels != info.chans)) {
        // BASS_MIXER_END is essential: without it the mixer returns 0, not -1, once its source has
        // ended, and the read loop would never stop. A 44100 Hz stereo source with only --rate
        // 48000 gets a 48000 Hz mixer with 2 channels.
        mixer = BASS_Mixer_StreamCreate(rate ? rate : info.freq, channels ? channels : info.chans,
                                        BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
        if (!mixer || !BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX))
            return failWith("can't convert the format");
        last = mixer;
    }
    // Must come before the first read, since the encoder only receives what the channel delivers
    // from then on.
    if (!BASS_Encode_Start(last, output,
                           BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_ENCODE_RF64 |
                               BASS_ENCODE_WFEXT | formatFlag,
                           nullptr, nullptr))
        return failWith("can't create the output");

    std::vector<char> buffer(102400);
    QWORD total = 0;
    // The buffer's contents are dropped: reading is what drives data into the encoder.
    for (;;) {
        const DWORD n = BASS_ChannelGetData(last, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == static_cast<DWORD>(-1)) break;
        total += n;
    }
    // Taken before the calls below can change the error code.
    const bool decodeError = BASS_ErrorGetCode() != BASS_ERROR_ENDED;
    // Needs the channel still alive. For 44100 Hz stereo floats, 352800 bytes make one second.
    const double seconds = BASS_ChannelBytes2Seconds(last, total);
    // Freeing the last channel completes the WAV file.
    bool complete = true;
    if (mixer) {
        // The encoder hangs on the mixer, so only the mixer's result tells whether the file was
        // completed.
        BASS_StreamFree(source);
        complete = BASS_StreamFree(mixer);
    } else {
        complete = BASS_StreamFree(source);
    }
    if (!complete) return failWith("can't complete the output");
    if (decodeError) std::fprintf(stderr, "bass-towav: the input could not be read to its end\n");
    std::printf("%s: %u Hz, %u channels, %.3f s written to %s\n", input, rate ? rate : info.freq,
                channels ? channels : info.chans, seconds, output);
    return 0;
}
