// Between the container's lists and its ID3v1 tag object.
#include "container/tags.hpp"

#include "streams/text_codec.hpp"

namespace tags {

// Copies the ID3v1 object's fields into the container's lists and back, and saves the result.
// Loading replaces same-named entries only where the tag has text, so an empty ID3v1 field leaves
// an existing entry alone. Saving runs the other way: SaveID3v1Tag first calls PrepareID3v1Tag,
// which overwrites the object's texts, track and genre from the lists, and then writes the tag.
void TTags::LoadID3v1Tags() {
    const TID3v1Tag& v1 = *ID3v1Tag;
    auto put = [&](const char16_t* name, const std::u16string& value) {
        if (value.empty()) return;
        RemoveAllNamed(name);
        Add(name)->Value = value;
    };
    put(u"TITLE", v1.Title);
    put(u"ARTIST", v1.Artist);
    put(u"ALBUM", v1.Album);
    put(u"YEAR", v1.Year);
    put(u"COMMENT", v1.Comment);
    if (v1.Track != 0) {
        // put removes only TRACKNUMBER entries, so an old TRACK entry would otherwise stay beside
        // the new number.
        RemoveAllNamed(u"TRACK");
        put(u"TRACKNUMBER", v1.TrackString);
    }
    put(u"GENRE", v1.Genre);
    Loaded = true;
}

void TTags::PrepareID3v1Tag() {
    TID3v1Tag& v1 = *ID3v1Tag;
    v1.Revision1 = true;
    v1.Title = GetTag(u"TITLE");
    v1.Artist = GetTag(u"ARTIST");
    v1.Album = GetTag(u"ALBUM");
    std::u16string year = GetTag(u"YEAR");
    if (year.empty()) year = GetTag(u"RELEASEDATE");
    if (year.empty()) year = GetTag(u"RECORDINGDATE");
    // Keeps the first four characters: "2004-05-17" becomes "2004".
    v1.Year = year.substr(0, 4);
    v1.Comment = GetTag(u"COMMENT");
    auto number = [](const std::u16string& text) {
        unsigned n = 0;
        if (text.empty()) return 0u;
        for (char16_t c : text) {
            if (c < u'0' || c > u'9') return 0u;
            n = n * 10 + static_cast<unsigned>(c - u'0');
            // Checked after each digit, so n * 10 can't overflow however long the text is.
            if (n > 1000000) return 0u;
        }
        return n;
    };
    unsigned track = number(GetTag(u"TRACKNUMBER"));
    if (track == 0) track = number(GetTag(u"TRACK"));
    v1.Track = static_cast<uint8_t>(track & 0xFF);
    v1.TrackString = v1.Track ? u16(std::to_string(v1.Track).c_str()) : std::u16string();
    v1.Genre = GetTag(u"GENRE");
}

int TTags::SaveID3v1Tag(const std::u16string& _FileName, TStream* Stream) {
    PrepareID3v1Tag();
    if (Stream) {
        Stream->SeekTo(0);
        return MapID3v1Code(ID3v1Tag->SaveToStream(*Stream));
    }
    return MapID3v1Code(ID3v1Tag->SaveToFile(_FileName, false));
}

} // namespace tags
