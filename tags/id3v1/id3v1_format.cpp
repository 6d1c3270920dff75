// The ID3v1 row of the format table, and the container's operations on its
// ID3v1 object: the fixed fields into the lists and back.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"

namespace tags {

// Moves ID3v1 fields between the tag object and the container's lists, and offers these operations
// to the container as the kID3v1Format row. A load fills the tag object from a stream;
// LoadID3v1Tags then copies its non-empty fields over same-named list entries. A save runs
// PrepareID3v1Tag first, so the lists overwrite what the object held, and the module's result code
// goes through the row's mapResult. The object is the state shared by both directions, and
// deepDelete empties single fields of it.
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
    v1.Year = year.substr(0, 4);
    v1.Comment = GetTag(u"COMMENT");
    // Takes plain digits only: "07" gives 7, while "3/12" gives 0 because of the slash, and a 0
    // from TRACKNUMBER makes TRACK the next choice.
    auto number = [](const std::u16string& text) {
        unsigned n = 0;
        if (text.empty()) return 0u;
        for (char16_t c : text) {
            if (c < u'0' || c > u'9') return 0u;
            n = n * 10 + static_cast<unsigned>(c - u'0');
            if (n > 1000000) return 0u;
        }
        return n;
    };
    unsigned track = number(GetTag(u"TRACKNUMBER"));
    if (track == 0) track = number(GetTag(u"TRACK"));
    v1.Track = static_cast<uint8_t>(track & 0xFF);
    // Must agree with Track: LoadID3v1Tags tests the number but copies this text.
    v1.TrackString = v1.Track ? u16(std::to_string(v1.Track).c_str()) : std::u16string();
    v1.Genre = GetTag(u"GENRE");
}

int TTags::SaveID3v1Tag(const std::u16string& _FileName, TStream* Stream) {
    PrepareID3v1Tag();
    if (Stream) {
        // SaveToStream picks the place from the stream's size: over an old tag in the last 128
        // bytes, else after the last byte.
        Stream->SeekTo(0);
        return kID3v1Format.mapResult(ID3v1Tag->SaveToStream(*Stream));
    }
    // Without a Lyrics3 block.
    return kID3v1Format.mapResult(ID3v1Tag->SaveToFile(_FileName, false));
}

namespace {

// Covers each code a save from here can return: SaveToFile gives kNoTag only when a Lyrics3 block
// is requested.
constexpr TResultMapping kResults[] = {
    {TID3v1Tag::kOk, result::kOk},
    {TID3v1Tag::kCannotOpen, result::kCannotOpen},
    {TID3v1Tag::kReadFailed, result::kExamineFailed},
    {TID3v1Tag::kWriteFailed, result::kWriteFailed},
};

void load(TTags& t, const TLoadSource& s) {
    // LoadFromStream clears SourceFileName before it reads, so the name has to be set afterwards,
    // and only when a tag was found.
    if (t.ID3v1Tag->LoadFromStream(s.stream) == TID3v1Tag::kOk && !s.fileName.empty())
        t.ID3v1Tag->SourceFileName = s.fileName;
}

// The fixed fields a removed field empties.
void deepDelete(TTags& t, const TTag& field) {
    TID3v1Tag& v1 = *t.ID3v1Tag;
    const std::u16string name = upperAscii(field.Name);
    if (name == u"TITLE") v1.Title.clear();
    if (name == u"ARTIST") v1.Artist.clear();
    if (name == u"ALBUM") v1.Album.clear();
    if (name == u"YEAR") v1.Year.clear();
    if (name == u"COMMENT") v1.Comment.clear();
    if (name == u"GENRE") v1.Genre.clear();
    // PrepareID3v1Tag reads the track from either name, so removing either one drops the number.
    if (name == u"TRACKNUMBER" || name == u"TRACK") {
        v1.Track = 0;
        v1.TrackString.clear();
    }
}

} // namespace

const TTagFormat kID3v1Format = {
    .type = ttID3v1,
    .name = "ID3v1",
    .load = load,
    .loaded = TModuleObject<&TTags::ID3v1Tag>::loaded,
    .clear = TModuleObject<&TTags::ID3v1Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadID3v1Tags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareID3v1Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveID3v1Tag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::ID3v1Tag>::assign,
    .size = [](const TTags&) { return static_cast<int64_t>(TID3v1Tag::kTagSize); },
    .deepDelete = deepDelete,
    .facts = nullptr,
    .contents = {},
    .extensions = {},
    .extensionFallback = false,
    .supplementary = true,
    .results = kResults,
    .commonResults = false,
};

} // namespace tags
