// ID3v2 frame identifiers and the container's common field names, one table
// used in both directions.
#pragma once

#include <string>

namespace tags {

struct ID3v2NameMapping {
    const char* frame;
    const char16_t* name;
};

inline constexpr ID3v2NameMapping kID3v2Names[] = {
    {"TPE1", u"ARTIST"},
    {"TIT2", u"TITLE"},
    {"TPE2", u"ALBUMARTIST"},
    {"TCOM", u"COMPOSER"},
    {"TIT3", u"SUBTITLE"},
    {"TPE4", u"MIXARTIST"},
    {"TALB", u"ALBUM"},
    {"TCOP", u"COPYRIGHT"},
    {"TIT1", u"GROUPING"},
    {"TCON", u"GENRE"},
    {"TDRL", u"RELEASEDATE"},
    {"TDRC", u"RECORDINGDATE"},
    {"TYER", u"YEAR"},
    {"TRCK", u"TRACKNUMBER"},
    {"TPOS", u"DISCNUMBER"},
    {"TBPM", u"BPM"},
    {"TKEY", u"KEY"},
    {"TPE3", u"CONDUCTOR"},
    {"TEXT", u"LYRICIST"},
    {"TPRO", u"PRODUCED"},
    {"TSTU", u"STUDIO"},
    {"TPUB", u"PUBLISHER"},
    {"TENC", u"ENCODEDBY"},
    {"TSSE", u"SOFTWARESETTINGS"},
    {"TOWN", u"FILEOWNER"},
    {"TRSN", u"RADIOSTATIONNAME"},
    {"TRSO", u"RADIOSTATIONOWNER"},
    {"TSRC", u"ISRC"},
    {"TSST", u"DISCSUBTITLE"},
    {"TLAN", u"LANGUAGE"},
    {"TMED", u"MEDIA"},
    {"TIPL", u"TIPL"},
    {"TMCL", u"TMCL"},
    {"TMOO", u"MOOD"},
    {"COMM", u"COMMENT"},
    {"USLT", u"LYRICS"},
    {"TSOP", u"ARTISTSORT"},
    {"TSOT", u"TITLESORT"},
    {"TSO2", u"ALBUMARTISTSORT"},
    {"TSOA", u"ALBUMSORT"},
    {"TOPE", u"ORIGINALARTIST"},
    {"TOAL", u"ORIGINALTITLE"},
    {"TOLY", u"ORIGINALLYRICIST"},
    {"TOFN", u"ORIGINALFILENAME"},
    {"TDOR", u"ORIGINALRELEASEDATE"},
    {"WOAR", u"ARTISTURL"},
    {"WOAF", u"AUDIOFILEURL"},
    {"WCOM", u"BUYCDURL"},
    {"WPUB", u"PUBLISHERURL"},
    {"WORS", u"RADIOSTATIONURL"},
    {"WCOP", u"COPYRIGHTURL"},
    {"WOAS", u"OFFICIALAUDIOSOURCEURL"},
    {"WPAY", u"PAYMENTURL"},
};

// The common name of a frame identifier; nullptr when it has none.
inline const char16_t* ID3v2NameForFrame(const std::string& frame) {
    for (const auto& m : kID3v2Names)
        if (frame == m.frame) return m.name;
    return nullptr;
}

// The frame of an upper-case common name ("TRACK" and "DISC" too); nullptr
// when it has none.
inline const char* ID3v2FrameIDForName(const std::u16string& upperName) {
    if (upperName == u"TRACK") return "TRCK";
    if (upperName == u"DISC") return "TPOS";
    for (const auto& m : kID3v2Names)
        if (upperName == m.name) return m.frame;
    return nullptr;
}

} // namespace tags
