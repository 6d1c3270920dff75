/*
 * Asks BASS about a source by opening it as a decoding channel, reading what is needed and freeing
 * the channel again before returning, so no handle outlives a call. The yes-or-no check and the
 * one-line summary share the same open and close helpers and keep no state between calls. The
 * summary sorts out folders and cue sheets first, as neither is opened as a channel here, and then
 * builds its line from the channel's properties with the format name and play time helpers.
 */
#include "probe/source_probe.hpp"
#include "cue/album_tracks.hpp"
#include "texts/translation.hpp"

#include "bass.h"

#include <cstdio>
#include <sys/stat.h>

namespace klangor {

namespace {

// A decoding channel on the file: a stream, else a pre-scanned module.
DWORD openChannel(const std::string& fileName) {
    const DWORD stream = BASS_StreamCreateFile(FALSE, fileName.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (stream) return stream;
    // The pre-scan works out the module's playing length at load time; without it
    // BASS_ChannelGetLength has no byte length to give for a module.
    return BASS_MusicLoad(FALSE, fileName.c_str(), 0, 0, BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN,
                          44100);
}

void closeChannel(DWORD channel) {
    // The handle may be of either kind and the caller doesn't say which: BASS_StreamFree fails on
    // a module's handle, and only then is it freed as music.
    if (!BASS_StreamFree(channel)) BASS_MusicFree(channel);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that can't be
    // examined counts as none.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// On false `playTime` keeps the value the caller had in it.
bool ValidAudioFile(const std::string& fileName, double& playTime) {
    if (isFolder(fileName)) return false;
    const DWORD channel = openChannel(fileName);
    if (!channel) return false;
    playTime = BASS_ChannelBytes2Seconds(channel, BASS_ChannelGetLength(channel, BASS_POS_BYTE));
    closeChannel(channel);
    return true;
}

std::string ChannelTypeName(unsigned long type) {
    struct Name {
        unsigned long type;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {0x100, QT_TRANSLATE_NOOP("klangor", "MO3 Music Module")},
        {0x10002, "Ogg Vorbis"},
        {0x10003, "MP1"},
        {0x10004, "MP2"},
        {0x10005, "MP3"},
        {0x10006, "AIFF"},
        {0x10007, QT_TRANSLATE_NOOP("klangor", "Core Audio Codec")},
        {0x10008, QT_TRANSLATE_NOOP("klangor", "Media Foundation Codec")},
        {0x10200, "CDDA"},
        {0x10300, QT_TRANSLATE_NOOP("klangor", "Windows Media Audio")},
        {0x10301, "Windows Media Audio MP3"},
        {0x10500, "WavPack"},
        {0x10600, "OptimFROG"},
        {0x10700, "Monkey's Audio"},
        {0x10900, "FLAC"},
        {0x10901, "Ogg FLAC"},
        {0x10a00, "MusePack"},
        // The layer's AAC types, which the window would otherwise call unknown.
        {0x10b00, "AAC"},
        {0x10b01, "MP4 AAC"},
        {0x10c00, "Speex"},
        {0x10d00, "MIDI"},
        {0x10e00, "Apple Lossless"},
        {0x10f00, "TTA"},
        {0x11000, "AC3"},
        {0x11200, "Opus Audio Codec"},
        {0x11700, QT_TRANSLATE_NOOP("klangor", "Direct Stream Digital")},
        {0x1f000, "ADX"},
        {0x1f001, "AIX"},
        {0x20000, QT_TRANSLATE_NOOP("klangor", "Music Module")},
        {0x20001, QT_TRANSLATE_NOOP("klangor", "MTM Music Module")},
        {0x20002, QT_TRANSLATE_NOOP("klangor", "Scream Tracker Music Module")},
        {0x20003, QT_TRANSLATE_NOOP("klangor", "XM Music Module")},
        {0x20004, QT_TRANSLATE_NOOP("klangor", "IT Music Module")},
        {0x40000, QT_TRANSLATE_NOOP("klangor", "Wave")},
        {0x50001, QT_TRANSLATE_NOOP("klangor", "Wave PCM")},
        {0x50003, QT_TRANSLATE_NOOP("klangor", "Wave float")},
    };
    // The type must match exactly, as no family of types is matched by its high bits; 0x50002, for
    // instance, gives "Unknown format".
    for (const Name& n : kNames)
        if (n.type == type) return Translate("klangor", n.name);
    return Translate("klangor", "Unknown format");
}

std::string PlayTimeText(double seconds) {
    // Fractions are cut, not rounded: 205.125 s is 205125 ms and gives "00:03:25.12". Negative
    // values, which BASS returns on an error, and NaN fail the comparison and show as zero. Hours
    // don't wrap at 24.
    const long long ms = seconds > 0 ? static_cast<long long>(seconds * 1000) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000 / 10);
    return text;
}

std::string SourceAttributesText(const std::string& fileName, bool& valid) {
    valid = true;
    // Tested before the cue sheet name, so a folder named like a sheet is still treated as a
    // folder.
    if (isFolder(fileName))
        return Translate("klangor", "Convert all audio files in folder and sub-folders mode.");
    if (cue::IsCueSheetName(fileName)) {
        // Converted like a folder: one output per track.
        const cue::AlbumTracks album = cue::TracksOfSheet(fileName);
        valid = album.problem.empty();
        if (!valid) return FormatText(Translate("klangor", "Cue sheet: %1"), {album.problem});
        return FormatText(Translate("klangor", "Cue sheet of %1 tracks: %2"),
                          {std::to_string(album.tracks.size()), album.folder});
    }
    const DWORD channel = openChannel(fileName);
    if (!channel) {
        valid = false;
        return Translate("klangor", "Unknown file format.");
    }
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(channel, &info);
    const double playTime =
        BASS_ChannelBytes2Seconds(channel, BASS_ChannelGetLength(channel, BASS_POS_BYTE));
    // Stays 0 for anything but a DSD stream, and so also decides below between MHz and Hz: 2822400
    // is shown as "2.8224 MHz".
    float dsdRate = 0;
    if (info.ctype == BASS_CTYPE_STREAM_DSD)
        BASS_ChannelGetAttribute(channel, BASS_ATTRIB_DSD_RATE, &dsdRate);
    closeChannel(channel);

    char rate[32];
    if (dsdRate > 0)
        std::snprintf(rate, sizeof rate, "%g", dsdRate / 1000000.0);
    else
        std::snprintf(rate, sizeof rate, "%lu", static_cast<unsigned long>(info.freq));
    // The low 16 bits hold the original resolution, the bits above them are flags. A 0 there means
    // BASS doesn't know it, and 32 is shown.
    const unsigned bits = (info.origres & 0xFFFF) ? (info.origres & 0xFFFF) : 32;
    return FormatText(dsdRate > 0 ? Translate("klangor", "%1 MHz, %2 channels, %3 bits, %4, %5")
                                  : Translate("klangor", "%1 Hz, %2 channels, %3 bits, %4, %5"),
                      {rate, std::to_string(info.chans), std::to_string(bits),
                       ChannelTypeName(info.ctype), PlayTimeText(playTime)});
}

} // namespace klangor
