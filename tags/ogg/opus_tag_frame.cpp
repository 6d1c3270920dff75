// The fields of an Ogg comment header: text, lists, Base64 binary values
// and METADATA_BLOCK_PICTURE pictures.
#include "ogg/opus_tag.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/base64.hpp"

namespace tags {

namespace {

constexpr size_t kFrameListStep = 256;

// The view points into the stream's own buffer, so it holds good just until that stream is
// written, cleared or destroyed.
std::span<const uint8_t> bytesOf(const TMemoryStream& s) {
    return {s.Bytes().data(), s.Bytes().size()};
}

// Replaces the old content instead of appending to it. The bytes must not lie in s itself, because
// s is cleared before they are read.
void store(TMemoryStream& s, std::span<const uint8_t> bytes) {
    s.Clear();
    s.WriteExact(bytes.data(), bytes.size());
}

void store(TMemoryStream& s, const std::string& text) {
    store(s, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Every byte of a stream, from its start; the position is put back.
std::vector<uint8_t> wholeStream(TStream& s) {
    // Callers may hand over a stream that stands anywhere, so the position is noted first and
    // restored after reading. A failed seek gives an empty vector, which callers can't tell from
    // an empty stream.
    const int64_t position = s.Position();
    std::vector<uint8_t> bytes;
    if (s.SeekTo(0)) bytes = s.ReadBytes(static_cast<size_t>(std::max<int64_t>(0, s.GetSize())));
    s.SeekTo(position);
    return bytes;
}

} // namespace

// --- TOpusTagFrame

std::u16string TOpusTagFrame::GetAsText() {
    // Reading marks the frame, whatever its format. The setters leave the mark alone, and
    // ReSetAlreadyParsedState takes it off again.
    AlreadyParsed = true;
    switch (Format) {
    case otffCoverArt:
        // The size is that of the stored Base64 text, not of the picture block: 300 bytes of block
        // are reported as 400.
        return u"COVER ART BINARY " + SizeText(Stream.Bytes().size());
    case otffBinary:
        return u"BINARY " + SizeText(Stream.Bytes().size());
    default:
        return fromUtf8(bytesOf(Stream));
    }
}

// Works on a frame of whatever format and turns it into text, so a picture stops counting as cover
// art. An empty text leaves a field without a value in the list until RemoveEmptyFrames or a
// delete takes it out.
bool TOpusTagFrame::SetAsText(const std::u16string& Text) {
    store(Stream, toUtf8(Text));
    Format = otffText;
    return true;
}

bool TOpusTagFrame::GetAsList(std::vector<std::u16string>& List) {
    AlreadyParsed = true;
    // The format is not looked at: the value is decoded as UTF-8 and split into entries even when
    // it holds Base64.
    List = NameValueListEntries(fromUtf8(bytesOf(Stream)));
    return true;
}

bool TOpusTagFrame::SetAsList(const std::vector<std::u16string>& List) {
    return SetAsText(NameValueListText(List));
}

// Name, Parent and the parsed mark stay, and the frame keeps its place in the list.
void TOpusTagFrame::Clear() {
    Stream.Clear();
    Format = otffUnknown;
}

// Parent is left as it is, so a frame copied from another tag still belongs to the tag that
// created it.
bool TOpusTagFrame::Assign(const TOpusTagFrame& Source) {
    Name = Source.Name;
    Format = Source.Format;
    store(Stream, bytesOf(Source.Stream));
    return true;
}

// A 4-byte length, the name in UTF-8, the "=" and the value. TITLE with the value "Abc" takes 4 +
// 5 + 1 + 3 = 13 bytes.
int64_t TOpusTagFrame::CalculateTotalFrameSize() const {
    return 4 + static_cast<int64_t>(toUtf8(Name).size()) + 1 +
           static_cast<int64_t>(Stream.Bytes().size());
}

// Compares addresses, not names, so two fields of the same name get their own indexes. The answer
// changes once an earlier frame is deleted.
int TOpusTagFrame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// --- the frame list of TOpusTag

TOpusTagFrame* TOpusTag::AddFrame(const std::u16string& Name) {
    // An empty list has size and capacity 0, so the first frame reserves room too. Growth moves
    // just the owning pointers; a frame pointer returned earlier stays good until that frame is
    // deleted.
    if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.capacity() + kFrameListStep);
    Frames.push_back(std::make_unique<TOpusTagFrame>(this));
    Frames.back()->Name = Name;
    return Frames.back().get();
}

bool TOpusTag::DeleteFrame(int FrameIndex) {
    if (FrameIndex < 0 || FrameIndex >= Count()) return false;
    // Later frames move down by one, so a loop that deletes by index has to run from the end.
    Frames.erase(Frames.begin() + FrameIndex);
    return true;
}

void TOpusTag::DeleteAllFrames() {
    Frames.clear();
}

void TOpusTag::DeleteAllCoverArts() {
    // Goes by Format, not by name: a METADATA_BLOCK_PICTURE field that was set as text is kept.
    std::erase_if(Frames, [](const auto& f) { return f->IsCoverArt(); });
}

int TOpusTag::CoverArtCount() const {
    int n = 0;
    for (const auto& f : Frames)
        n += f->IsCoverArt();
    return n;
}

// n counts the pictures passed so far and moves on only at a cover art frame. With text, picture,
// text, picture, cover art index 1 gives frame index 3.
int TOpusTag::GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const {
    int n = 0;
    for (size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->IsCoverArt() && n++ == CoverArtIndex) return static_cast<int>(i);
    return -1;
}

// Names may repeat in a comment header; this gives the first match, and the by-name readers and
// setters work on that one.
int TOpusTag::FrameExists(const std::u16string& Name) const {
    for (size_t i = 0; i < Frames.size(); ++i)
        if (sameText(Frames[i]->Name, Name)) return static_cast<int>(i);
    return -1;
}

int TOpusTag::FrameTypeCount(const std::u16string& Name) const {
    int n = 0;
    for (const auto& f : Frames)
        n += sameText(f->Name, Name);
    return n;
}

int64_t TOpusTag::CalculateTotalFramesSize() const {
    int64_t size = 0;
    for (const auto& f : Frames)
        size += f->CalculateTotalFrameSize();
    return size;
}

// The 16 fits the fixed part of an Opus comment packet: 8 bytes of signature, 4 of vendor length
// and 4 of field count. A 6-byte vendor and one 13-byte field give 13 + 6 + 16 = 35.
int64_t TOpusTag::CalculateTagSize(bool IncludePadding) const {
    int64_t size =
        CalculateTotalFramesSize() + static_cast<int64_t>(toUtf8(VendorString).size()) + 16;
    if (!IncludePadding) {
        const int padding = FrameExists(u"PADDING");
        if (padding >= 0) size -= Frames[static_cast<size_t>(padding)]->CalculateTotalFrameSize();
    }
    return size;
}

int TOpusTag::AddTextFrame(const std::u16string& Name, const std::u16string& Text) {
    // Appends without looking for the name, so repeated fields such as several artists are
    // possible. SetTextFrameText is the one that replaces.
    AddFrame(Name)->SetAsText(Text);
    return Count() - 1;
}

int TOpusTag::AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream) {
    AddFrame(Name);
    SetBinaryFrame(Count() - 1, BinaryStream);
    return Count() - 1;
}

bool TOpusTag::SetBinaryFrame(int FrameIndex, TStream& BinaryStream) {
    if (FrameIndex < 0 || FrameIndex >= Count()) return false;
    TOpusTagFrame& f = *Frames[static_cast<size_t>(FrameIndex)];
    // Field values are text, so binary data is stored as Base64 and grows by a third;
    // ReadBinaryFrame undoes this.
    store(f.Stream, EncodeBase64(wholeStream(BinaryStream)));
    f.Format = otffBinary;
    return true;
}

// An empty text means removal: it deletes the first field of that name, or does nothing when there
// is none.
void TOpusTag::SetTextFrameText(const std::u16string& Name, const std::u16string& Text) {
    const int i = FrameExists(Name);
    if (i >= 0) {
        if (Text.empty())
            DeleteFrame(i);
        else
            Frames[static_cast<size_t>(i)]->SetAsText(Text);
    } else if (!Text.empty()) {
        AddTextFrame(Name, Text);
    }
}

void TOpusTag::SetListFrameText(const std::u16string& Name,
                                const std::vector<std::u16string>& List) {
    const int i = FrameExists(Name);
    if (i >= 0) {
        if (List.empty())
            DeleteFrame(i);
        else
            Frames[static_cast<size_t>(i)]->SetAsList(List);
    } else if (!List.empty()) {
        AddFrame(Name)->SetAsList(List);
    }
}

// A missing field and an empty one both give an empty string; FrameExists tells them apart.
std::u16string TOpusTag::ReadFrameByNameAsText(const std::u16string& Name) {
    const int i = FrameExists(Name);
    return i < 0 ? std::u16string() : Frames[static_cast<size_t>(i)]->GetAsText();
}

bool TOpusTag::ReadFrameByNameAsList(const std::u16string& Name,
                                     std::vector<std::u16string>& List) {
    // Cleared before the search, so a missing name doesn't leave the caller's old entries behind.
    List.clear();
    const int i = FrameExists(Name);
    return i >= 0 && Frames[static_cast<size_t>(i)]->GetAsList(List);
}

bool TOpusTag::ReadBinaryFrame(int FrameIndex, TStream& BinaryStream) {
    if (FrameIndex < 0 || FrameIndex >= Count()) return false;
    const auto bytes = DecodeBase64(bytesOf(Frames[static_cast<size_t>(FrameIndex)]->Stream));
    // Nothing is written when the value isn't decodable Base64.
    return bytes && BinaryStream.WriteBytes(*bytes);
}

bool TOpusTag::ReadBinaryFrame(const std::u16string& Name, TStream& BinaryStream) {
    // A name that isn't found becomes index -1, which the range check of the other overload turns
    // down.
    return ReadBinaryFrame(FrameExists(Name), BinaryStream);
}

void TOpusTag::RemoveEmptyFrames() {
    std::erase_if(Frames, [](const auto& f) { return f->Stream.Bytes().empty(); });
}

int TOpusTag::AddCoverArtFrame(TStream& PictureStream,
                               const TOpusVorbisCoverArtInfo& CoverArtInfo) {
    AddFrame(u"METADATA_BLOCK_PICTURE");
    if (!SetCoverArtFrame(Count() - 1, PictureStream, CoverArtInfo)) {
        // The new frame is still the last one, so removing it restores the list as it was before
        // the call.
        DeleteFrame(Count() - 1);
        return -1;
    }
    return Count() - 1;
}

bool TOpusTag::SetCoverArtFrame(int Index, TStream& PictureStream,
                                const TOpusVorbisCoverArtInfo& CoverArtInfo) {
    if (Index < 0 || Index >= Count()) return false;
    const std::vector<uint8_t> picture = wholeStream(PictureStream);
    // The block's picture length is 32 bits; so is a field's length.
    if (picture.size() > (uint64_t{1} << 31)) return false;
    // Reached after the index and size checks, so a refused picture leaves the old value in place.
    // The frame's name is not changed here.
    TOpusTagFrame& f = *Frames[static_cast<size_t>(Index)];
    store(f.Stream, EncodeBase64(BuildPictureBlock(CoverArtInfo, picture, true)));
    f.Format = otffCoverArt;
    return true;
}

bool TOpusTag::GetCoverArtFromFrame(int Index, TStream& PictureStream,
                                    TOpusVorbisCoverArtInfo& CoverArtInfo) {
    if (Index < 0 || Index >= Count()) return false;
    const auto block = DecodeBase64(bytesOf(Frames[static_cast<size_t>(Index)]->Stream));
    if (!block) return false;
    const auto parsed = ParsePictureBlock(*block);
    if (!parsed) {
        // The older COVERART field holds the bare picture.
        if (!sameText(Frames[static_cast<size_t>(Index)]->Name, u"COVERART")) return false;
        CoverArtInfo = TOpusVorbisCoverArtInfo{};
        // A bare picture carries no description of itself, so it is reported as type 3, the front
        // cover in the FLAC and ID3v2 numbering, and the other details keep their defaults except
        // the size.
        CoverArtInfo.PictureType = 3;
        CoverArtInfo.SizeOfPictureData = static_cast<uint32_t>(block->size());
        return PictureStream.WriteBytes(*block);
    }
    CoverArtInfo = parsed->Info;
    return PictureStream.WriteExact(parsed->Picture.data(), parsed->Picture.size());
}

bool TOpusTag::GetCoverArtInfo(int Index, TOpusVorbisCoverArtInfo& CoverArtInfo) {
    // The picture is decoded in full and thrown away, so this costs as much as fetching it.
    TMemoryStream discard;
    return GetCoverArtFromFrame(Index, discard, CoverArtInfo);
}

// Removes every field of that name, where SetTextFrameText with an empty text removes just the
// first.
void TOpusTag::DeleteFrameByName(const std::u16string& Name) {
    std::erase_if(Frames, [&](const auto& f) { return sameText(f->Name, Name); });
}

void TOpusTag::Assign(const TOpusTag& Source) {
    Clear();
    FileName = Source.FileName;
    Format = Source.Format;
    Loaded = Source.Loaded;
    for (const auto& f : Source.Frames)
        AddFrame(f->Name)->Assign(*f);
}

void TOpusTag::ReSetAlreadyParsedState() {
    for (const auto& f : Frames)
        f->AlreadyParsed = false;
}

// Takes a complete picture block and has no fallback for a bare picture, unlike
// GetCoverArtFromFrame. Both outputs stay untouched when decoding or parsing fails.
bool DecodeOggPictureField(const std::u16string& Value, TStream& PictureStream,
                           TOpusVorbisCoverArtInfo& Info) {
    const std::string text = toUtf8(Value);
    const auto block = DecodeBase64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!block) return false;
    const auto parsed = ParsePictureBlock(*block);
    if (!parsed) return false;
    Info = parsed->Info;
    return PictureStream.WriteExact(parsed->Picture.data(), parsed->Picture.size());
}

} // namespace tags
