// The container's lists: fields and pictures.
#include "container/tags.hpp"

#include "container/format_registry.hpp"

#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

namespace tags {

namespace {
constexpr size_t kTagListStep = 256;     // the field list grows in steps of 256
constexpr size_t kPictureCapacity = 128; // what an emptied picture list keeps room for
} // namespace

TTags::TTags()
    : TagLoadPriority(kTagsDefaults.TagLoadPriority), APEv2Tag(std::make_unique<TAPEv2Tag>()),
      FlacTag(std::make_unique<TFlacTag>()), ID3v1Tag(std::make_unique<TID3v1Tag>()),
      ID3v2Tag(std::make_unique<TID3v2Tag>()), MP4Tag(std::make_unique<TMP4Tag>()),
      OggVorbisAndOpusTag(std::make_unique<TOpusTag>()), WAVTag(std::make_unique<TWAVTag>()),
      WMATag(std::make_unique<TWMATag>()),
      SourceAudioAttributes(std::make_unique<TSourceAudioAttributes>()) {
    // The module objects and SourceAudioAttributes must exist by now, because Clear reaches into
    // them through the format rows. The defaults are set after it, so clearing cannot undo them.
    Clear();
    const TTagsDefaults& d = kTagsDefaults;
    UpperCaseFieldNamesToWrite = d.UpperCaseFieldNamesToWrite;
    FlacTag->PaddingSizeToWrite = d.PaddingToWrite;
    ID3v2Tag->PaddingToWrite = d.PaddingToWrite;
    MP4Tag->PaddingToWrite = d.PaddingToWrite;
    OggVorbisAndOpusTag->PaddingSizeToWrite = d.PaddingToWrite;
    OggVorbisAndOpusTag->ParsePlayTime = d.ParseOggPlayTime;
    ParseWavPackAudioAttributes = d.ParseWavPackAudioAttributes;
    ParseMusePackAudioAttributes = d.ParseMusePackAudioAttributes;
    ParseAudioAttributes = d.ParseAudioAttributes;
    ParseCoverArts = d.ParseCoverArts;
    MP4KeepPadding = d.MP4KeepPadding;
    ID3v2WriteUTF8Text = d.ID3v2WriteUTF8Text;
    PreserveFileDate = d.PreserveFileDate;
    TagLoadPriority = d.TagLoadPriority;
}

TTags::~TTags() {
    Clear();
}

TTag* TTags::Add(const std::u16string& Name) {
    // A full list gets room for 256 more, so the 257th field raises the capacity from 256 to at
    // least 512. Growing moves only the owning pointers, so TTag pointers handed out earlier stay
    // valid.
    if (Tags.size() == Tags.capacity()) Tags.reserve(Tags.capacity() + kTagListStep);
    Tags.push_back(std::make_unique<TTag>(this));
    Tags.back()->Name = Name;
    return Tags.back().get();
}

// Gives the first match or -1. Names may repeat, since Add does not check for duplicates, and the
// lookups and setters built on this reach only the first field of a name.
int TTags::Exists(const std::u16string& Name) const {
    for (size_t i = 0; i < Tags.size(); ++i)
        if (sameText(Tags[i]->Name, Name)) return static_cast<int>(i);
    return -1;
}

TTag* TTags::Tag(const std::u16string& Name) {
    const int i = Exists(Name);
    return i < 0 ? nullptr : Tags[static_cast<size_t>(i)].get();
}

std::u16string TTags::GetTag(const std::u16string& Name) const {
    const int i = Exists(Name);
    // A missing field and one with an empty value both give an empty string; Exists tells them
    // apart.
    return i < 0 ? std::u16string() : Tags[static_cast<size_t>(i)]->Value;
}

int TTags::SetTag(const std::u16string& Name, const std::u16string& Text) {
    int i = Exists(Name);
    // A new field is appended, so its index is the last one. Later fields of the same name keep
    // their values.
    if (i < 0) {
        Add(Name);
        i = Count() - 1;
    }
    Tags[static_cast<size_t>(i)]->Value = Text;
    return i;
}

int TTags::SetList(const std::u16string& Name, const std::vector<std::u16string>& List) {
    int i = Exists(Name);
    if (i < 0) {
        Add(Name);
        i = Count() - 1;
    }
    Tags[static_cast<size_t>(i)]->SetAsList(List);
    return i;
}

int TTags::TypeCount(const std::u16string& Name) const {
    int n = 0;
    for (const auto& t : Tags)
        n += sameText(t->Name, Name);
    return n;
}

bool TTags::Delete(const std::u16string& Name) {
    const int i = Exists(Name);
    return i >= 0 && Delete(i);
}

bool TTags::Remove(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    // Erasing destroys the field and moves the later ones down by one index. The format objects
    // are not touched, so a field they still hold can come back when they are merged again.
    Tags.erase(Tags.begin() + Index);
    return true;
}

int TTags::Clear(const std::u16string& Name) {
    int n = 0;
    // Runs from the end so that a deletion shifts only indexes already visited. Only successful
    // deletions are counted.
    for (int i = Count() - 1; i >= 0; --i)
        if (sameText(Tags[static_cast<size_t>(i)]->Name, Name) && Delete(i)) ++n;
    return n;
}

void TTags::DeleteAllTags() {
    Tags.clear();
    // The old storage is given up before room for 256 fields is reserved, so a list that once grew
    // large need not keep its memory.
    Tags.shrink_to_fit();
    Tags.reserve(kTagListStep);
}

void TTags::Clear() {
    DeleteAllTags();
    DeleteAllCoverArts();
    // The format objects are emptied along with the lists, or their old fields could be merged in
    // again. Settings such as TagLoadPriority and the parse flags are left as they are.
    for (const TTagFormat* format : TagFormats())
        format->clear(*this);
    SourceAudioAttributes->ClearStreamInformation();
    FileName.clear();
    Loaded = false;
}

bool TTags::ItemAlreadyOnList(const std::vector<std::u16string>& List, const std::u16string& Item) {
    for (const auto& entry : List)
        if (sameText(entry, Item)) return true;
    return false;
}

bool TTags::GetMultipleList(const std::u16string& Name, std::vector<std::u16string>& List) const {
    List.clear();
    // Values are compared without regard to ASCII case and the first spelling is kept: "Rock",
    // "rock", "Pop" gives "Rock", "Pop".
    for (const auto& t : Tags)
        if (sameText(t->Name, Name) && !ItemAlreadyOnList(List, t->Value)) List.push_back(t->Value);
    return !List.empty();
}

void TTags::RemoveEmptyTags() {
    // Backwards for the same reason as in Clear by name. This is the deep delete, so it reaches
    // the format objects too.
    for (int i = Count() - 1; i >= 0; --i)
        if (Tags[static_cast<size_t>(i)]->Value.empty()) Delete(i);
}

void TTags::ReSetAlreadyParsedState() {
    for (const auto& t : Tags)
        t->AlreadyParsed = false;
    for (const auto& c : CoverArts)
        c->AlreadyParsed = false;
}

void TTags::RemoveAllNamed(const std::u16string& Name) {
    // Unlike Clear by name, this uses Remove, so a loader can replace the listed fields without
    // losing those in the format object it is reading.
    for (int i = Count() - 1; i >= 0; --i)
        if (sameText(Tags[static_cast<size_t>(i)]->Name, Name)) Remove(i);
}

// --- pictures

TCoverArt* TTags::CoverArt(const std::u16string& Name) {
    for (const auto& c : CoverArts)
        if (sameText(c->Name, Name)) return c.get();
    return nullptr;
}

TCoverArt* TTags::AddCoverArt(const std::u16string& Name) {
    CoverArts.push_back(std::make_unique<TCoverArt>(this));
    TCoverArt* c = CoverArts.back().get();
    c->Name = Name;
    // A placeholder; the overload that takes a file name replaces it with the name of the file.
    c->Description = u"No description";
    c->PictureFormat = tpfUnknown;
    return c;
}

TCoverArt* TTags::AddCoverArt(const std::u16string& Name, TStream& Stream,
                              const std::u16string& MIMEType) {
    TCoverArt* c = AddCoverArt(Name);
    c->MIMEType = MIMEType;
    c->PictureFormat = PictureFormatFromMIMEType(MIMEType);
    const int64_t size = Stream.GetSize();
    // The whole stream is copied from its start, wherever it stood. If it is empty or cannot be
    // rewound, the picture is still added, without data.
    if (size > 0 && Stream.SeekTo(0)) {
        c->Stream.Bytes() = Stream.ReadBytes(static_cast<size_t>(size));
        c->Stream.SeekTo(0);
    }
    return c;
}

TCoverArt* TTags::AddCoverArt(const std::u16string& Name, const std::u16string& _FileName) {
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    // Checked before anything is added, so a file that cannot be opened leaves the picture list
    // unchanged.
    if (!file) return nullptr;
    uint8_t h[4] = {};
    const size_t n = file->Read(h, sizeof h);
    std::u16string mime;
    // The tests on n keep a very short file from being matched against bytes that were never read.
    // An unrecognised head leaves the MIME type empty, and the picture is added all the same.
    if (n >= 2 && h[0] == 0xFF && h[1] == 0xD8)
        mime = u"image/jpeg";
    else if (n >= 2 && h[0] == 0x89 && h[1] == 0x50)
        mime = u"image/png";
    else if (n >= 2 && h[0] == 0x47 && h[1] == 0x49)
        mime = u"image/gif";
    else if (n >= 2 && h[0] == 0x42 && h[1] == 0x4D)
        mime = u"image/bmp";
    else if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == '*' && h[3] == 0) ||
                        (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == '*')))
        mime = u"image/tiff";
    // The head already read is not lost, because this overload goes back to position 0 before
    // copying.
    TCoverArt* c = AddCoverArt(Name, *file, mime);
    const size_t slash = _FileName.find_last_of(u'/');
    // Only the part after the last slash is kept: "covers/front.jpg" gives "front.jpg".
    c->Description = slash == std::u16string::npos ? _FileName : _FileName.substr(slash + 1);
    return c;
}

bool TTags::DeleteCoverArt(int Index) {
    // Also catches the -1 that TCoverArt::GetIndex gives for a picture outside the list.
    if (Index < 0 || Index >= CoverArtCount()) return false;
    CoverArts.erase(CoverArts.begin() + Index);
    return true;
}

void TTags::DeleteAllCoverArts() {
    // Only the container's list is emptied here; pictures held by the format objects stay until
    // those are cleared.
    CoverArts.clear();
    CoverArts.shrink_to_fit();
    CoverArts.reserve(kPictureCapacity);
}

} // namespace tags
