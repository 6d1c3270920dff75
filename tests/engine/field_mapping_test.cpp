// The cross-format field mapping on its own: fields as the format modules
// load them, read into neutral form and written for each output family.
#include "container/tags.hpp"
#include "field_mapping.hpp"
#include "utf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using wavorin::tagmap::Output;
using wavorin::tagmap::ReadFields;
using wavorin::tagmap::Rendering;
using wavorin::tagmap::Scheme;
using wavorin::tagmap::WriteFields;

struct In {
    const char* name;
    const char* value;
    const char* description = "";
    tags::TExtTagType ext = tags::ettUnknown;
};

// The fields of a container with no format loaded (read as ID3v2 names).
Rendering convert(const std::vector<In>& fields, Output output) {
    tags::TTags container;
    for (const In& f : fields) {
        tags::TTag* t = container.Add(text::fromUtf8(f.name));
        t->Value = text::fromUtf8(f.value);
        t->Description = text::fromUtf8(f.description);
        t->ExtTagType = f.ext;
    }
    return WriteFields(ReadFields(container), output);
}

// "NAME=value" lines in the rendering's order.
std::string lines(const Rendering& r) {
    std::string out;
    for (const auto& f : r.fields)
        out += text::toUtf8(f.name) + "=" + text::toUtf8(f.value) + "\n";
    return out;
}

TEST(FieldMapping, VorbisNamesBecomeEachOutputsOwn) {
    // As a FLAC or Ogg file loads: the names Vorbis comments use.
    const std::vector<In> vorbis = {
        {"TITLE", "Title"},
        {"ARTIST", "First"},
        {"ARTIST", "Second"},
        {"ALBUM ARTIST", "Band"},
        {"DATE", "2021-05-03"},
        {"ORIGINALDATE", "2019"},
        {"TRACKNUMBER", "3"},
        {"TRACKTOTAL", "12"},
        {"DISCNUMBER", "1/2"},
        {"ORGANIZATION", "Label"},
        {"MUSICBRAINZ_ALBUMID", "abc"},
        {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
        {"REPLAYGAIN_TRACK_PEAK", "0.9"},
        {"ENCODER", "Lavf59"},
        {"ENCODER_OPTIONS", "--bitrate 24"},
        {"MY FIELD", "kept"},
    };
    const struct {
        const char* what;
        Output output;
        const char* expected;
    } cases[] = {
        {"ID3v2.3",
         {Scheme::ID3v2, false, 3},
         "TITLE=Title\nARTIST=First/Second\nALBUMARTIST=Band\nRECORDINGDATE=2021-05-03\n"
         "ORIGINALRELEASEDATE=2019\nTRACKNUMBER=3\nTOTALTRACKS=12\nDISCNUMBER=1\n"
         "PUBLISHER=Label\nMusicBrainz Album Id=abc\nREPLAYGAIN_TRACK_GAIN=-6.50 dB\n"
         "REPLAYGAIN_TRACK_PEAK=0.9\nMY FIELD=kept\nTOTALDISCS=2\n"},
        {"ID3v2.4", {Scheme::ID3v2, false, 4}, "TITLE=Title\nARTIST=First\nARTIST=Second\n"},
        {"Opus",
         {Scheme::Vorbis, true, 3},
         "TITLE=Title\nARTIST=First\nARTIST=Second\nALBUMARTIST=Band\nDATE=2021-05-03\n"
         "ORIGINALDATE=2019\nTRACKNUMBER=3\nTRACKTOTAL=12\nTOTALTRACKS=12\nDISCNUMBER=1\n"
         "LABEL=Label\nMUSICBRAINZ_ALBUMID=abc\nR128_TRACK_GAIN=-2944\nMY FIELD=kept\n"
         "DISCTOTAL=2\nTOTALDISCS=2\n"},
        {"MP4",
         {Scheme::MP4, false, 3},
         "TITLE=Title\nARTIST=First\nARTIST=Second\nALBUMARTIST=Band\nRELEASEDATE=2021-05-03\n"
         "ORIGINALDATE=2019\nTRACKNUMBER=3\nTOTALTRACKS=12\nDISCNUMBER=1\nLABEL=Label\n"
         "MusicBrainz Album Id=abc\nreplaygain_track_gain=-6.50 dB\n"
         "replaygain_track_peak=0.9\nMY FIELD=kept\nTOTALDISCS=2\n"},
        {"APE",
         {Scheme::APE, false, 3},
         "Title=Title\nArtist=First\nArtist=Second\nAlbum Artist=Band\nYear=2021-05-03\n"
         "ORIGINALDATE=2019\nTrack=3/12\nDisc=1/2\nLabel=Label\nMUSICBRAINZ_ALBUMID=abc\n"
         "REPLAYGAIN_TRACK_GAIN=-6.50 dB\nREPLAYGAIN_TRACK_PEAK=0.9\nMY FIELD=kept\n"},
        {"WAV",
         {Scheme::WAV, false, 3},
         "TITLE=Title\nARTIST=First\nARTIST=Second\nRECORDINGDATE=2021-05-03\nTRACKNUMBER=3\n"
         "TOTALTRACKS=12\nPUBLISHER=Label\nMY FIELD=kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = lines(convert(vorbis, c.output));
        // The ID3v2.4 case checks only its several values.
        if (std::string(c.what) == "ID3v2.4")
            EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected);
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST(FieldMapping, FlagsIdsRatingsAndGainsCrossScales) {
    const std::vector<In> fields = {
        {"COMPILATION", "true"},
        {"MusicBrainz Track Id", "rec-1"},
        {"RATING", "196"}, // a popularimeter byte: four stars
        {"R128_ALBUM_GAIN", "-512"},
        {"COMMENT", "-0001 00FF", "iTunNORM"},
        {"COMMENT", "Note", "liner"},
    };
    const Rendering id3 = convert(fields, {Scheme::ID3v2, false, 3});
    EXPECT_TRUE(id3.compilation);
    EXPECT_EQ(id3.musicBrainzRecordingId, u"rec-1");
    EXPECT_EQ(id3.popularimeter, 196);
    // iTunes's machine values are no comment; the gain is ReplayGain's.
    EXPECT_EQ(lines(id3), "COMMENT=Note\nREPLAYGAIN_ALBUM_GAIN=3.00 dB\n");
    EXPECT_EQ(id3.fields.front().description, u"liner");

    EXPECT_EQ(lines(convert(fields, {Scheme::WMA, false, 3})),
              "WM/IsCompilation=1\nMusicBrainz/Track Id=rec-1\nRATING=75\nCOMMENT=Note\n"
              "replaygain_album_gain=3.00 dB\n");
    EXPECT_EQ(lines(convert(fields, {Scheme::Vorbis, false, 3})),
              "COMPILATION=1\nMUSICBRAINZ_TRACKID=rec-1\nRATING=80\nCOMMENT=Note\n"
              "REPLAYGAIN_ALBUM_GAIN=3.00 dB\n");

    // WAV has no place for ratings or ids.
    EXPECT_EQ(lines(convert(fields, {Scheme::WAV, false, 3})), "COMMENT=Note\n");
    // A user-defined ID3v2 "RATING" holds stars, not the popularimeter's byte.
    EXPECT_EQ(
        convert({{"RATING", "4", "", tags::ettTXXX}}, {Scheme::ID3v2, false, 3}).popularimeter,
        196);
    // Of a year and a full date, under any of the date's names, the full date.
    EXPECT_EQ(lines(convert({{"YEAR", "2021"}, {"RECORDINGDATE", "2021-05-03"}},
                            {Scheme::Vorbis, false, 3})),
              "DATE=2021-05-03\n");

    // A compilation flag of 0 and a rating of 0 say nothing.
    const Rendering none =
        convert({{"PARTOFCOMPILATION", "0"}, {"RATING", "0"}}, {Scheme::ID3v2, false, 3});
    EXPECT_FALSE(none.compilation);
    EXPECT_EQ(none.popularimeter, 0);
    EXPECT_TRUE(none.fields.empty());
}

} // namespace
