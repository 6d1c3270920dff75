// Opens a file the way callers do and works it through every path that reads
// it: decoding, seeking, the module loader and the tag blocks. Shared by the
// mutation test, the seed corpus test and the libFuzzer target.
#pragma once

#include "bass.h"

#include <string>
#include <vector>

namespace testing_support {

// Reads of 64 KiB a channel is given before it counts as reading forever:
// 256 MiB of samples, far more than any small file decodes to.
constexpr int kMaxReads = 4096;

// The ways a file is opened: as the converter does (exact length, float
// samples), and plain.
constexpr DWORD kOpenWays[] = {BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT,
                               BASS_STREAM_DECODE};

// What one open of the file gave.
struct ChannelResult {
    DWORD flags = 0;
    QWORD length = 0;                 // BASS_ChannelGetLength in bytes; -1 when unknown
    unsigned long long delivered = 0; // bytes read from the start
    bool ended = false;               // the reads came to an end within Effort::maxReads
};

// How much work a file is given. The tests read every channel to its end.
struct Effort {
    int maxReads = kMaxReads;
    DWORD moduleRate = 44100;
};

// The fuzzer reads a megabyte of samples per channel and renders modules at
// 8 kHz: enough to reach every path, and a small input that rightly plays
// for minutes (a 1.5 KB module can hold a five-minute song) stays within its
// timeout. Its findings are run again the same way.
constexpr Effort kFuzzerEffort{16, 8000};

struct OpenResult {
    bool opened = false;
    unsigned long long bytesRead = 0;    // by all channels
    std::vector<ChannelResult> channels; // one for each way the file opened
};

inline OpenResult exerciseFile(const std::string& path, const Effort& effort = {}) {
    OpenResult result;
    std::vector<char> buffer(65536);
    for (DWORD flags : kOpenWays) {
        DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
        if (!ch) ch = BASS_MusicLoad(FALSE, path.c_str(), 0, 0, flags, effort.moduleRate);
        if (!ch) continue;
        result.opened = true;
        BASS_CHANNELINFO info{};
        BASS_ChannelGetInfo(ch, &info);
        for (DWORD type : {BASS_TAG_ID3, BASS_TAG_ID3V2, BASS_TAG_OGG, BASS_TAG_APE, BASS_TAG_MP4})
            BASS_ChannelGetTags(ch, type);
        const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
        if (length != static_cast<QWORD>(-1) && length > 0) {
            BASS_ChannelSetPosition(ch, length / 2, BASS_POS_BYTE);
            BASS_ChannelGetData(ch, buffer.data(), static_cast<DWORD>(buffer.size()));
            BASS_ChannelSetPosition(ch, 0, BASS_POS_BYTE);
        }
        // Bounded: a damaged file must not decode forever.
        ChannelResult channel{flags, length};
        for (int i = 0; i < effort.maxReads && !channel.ended; ++i) {
            const DWORD n =
                BASS_ChannelGetData(ch, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == static_cast<DWORD>(-1) || n == 0)
                channel.ended = true;
            else
                channel.delivered += n;
        }
        result.bytesRead += channel.delivered;
        result.channels.push_back(channel);
        BASS_StreamFree(ch);
    }
    return result;
}

} // namespace testing_support
