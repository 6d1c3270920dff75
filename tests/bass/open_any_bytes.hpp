// Opens a file the way callers do and works it through every path that reads
// it: decoding, seeking, the module loader and the tag blocks. Shared by the
// mutation test and the libFuzzer target.
#pragma once

#include "bass.h"

#include <string>
#include <vector>

namespace testing_support {

struct OpenResult {
    bool opened = false;
    unsigned long long bytesRead = 0;
};

inline OpenResult exerciseFile(const std::string& path) {
    OpenResult result;
    std::vector<char> buffer(65536);
    for (DWORD flags : {DWORD{BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT},
                        DWORD{BASS_STREAM_DECODE}}) {
        DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
        if (!ch) ch = BASS_MusicLoad(FALSE, path.c_str(), 0, 0, flags, 44100);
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
        for (int i = 0; i < 4096; ++i) {
            const DWORD n =
                BASS_ChannelGetData(ch, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == static_cast<DWORD>(-1) || n == 0) break;
            result.bytesRead += n;
        }
        BASS_StreamFree(ch);
    }
    return result;
}

} // namespace testing_support
