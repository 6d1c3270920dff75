// TFlacTag's comments, pictures, kept blocks, sizes and audio facts; the
// metadata walk is in flac_metadata.cpp, the saves in flac_save.cpp.
#include "flac/flac_tag.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/picture_block.hpp"

#include <algorithm>
#include <cmath>

namespace tags {

namespace {

// Keeps a tag as lists of owned comment and block objects, and the edits here change those lists
// in memory, not a file. Most name lookups ignore case, and those that read or change one comment
// stop at the first match. A picture's encoded bytes are the master copy: its decoded info points
// into them, so it is decoded again after a change and when it is asked for. The audio facts are
// unpacked from STREAMINFO, and Valid() must accept them before play time, ratio or channel mode
// give a result.
const std::u16string kLineBreak = u"\r\n";

// What a stream holds from its position on, at most `count` bytes: a length
// from a caller never makes us allocate more than the stream has.
std::vector<uint8_t> readUpTo(TStream& s, uint32_t count) {
    // A position at or past the end leaves nothing to read, so the subtraction below is always
    // positive. With count 100, size 60 and position 20, 40 bytes are read.
    const int64_t position = s.Position(), size = s.GetSize();
    if (position < 0 || size <= position) return {};
    return s.ReadBytes(static_cast<size_t>(std::min<int64_t>(count, size - position)));
}

TFlacTagCoverArtInfo coverArtInfo(const TPictureBlock& block) {
    TFlacTagCoverArtInfo info;
    static_cast<TPictureBlockInfo&>(info) = block.Info;
    // Borrowed, not copied: the pointer goes stale as soon as the block's bytes are replaced,
    // until decodePicture runs on them again.
    info.PictureData = block.Picture.data();
    info.SizeOfPictureData = static_cast<uint32_t>(block.Picture.size());
    return info;
}

// Decodes a picture block's data into its info; an empty info when it does
// not decode.
bool decodePicture(TMetaData& block) {
    const auto picture = ParsePictureBlock(block.Data.Bytes());
    block.CoverArtInfo = picture ? coverArtInfo(*picture) : TFlacTagCoverArtInfo{};
    return picture.has_value();
}

} // namespace

// --- TMetaData

void TMetaData::UpdateHeader() {
    // The cap keeps a longer size from wrapping in the 24-bit field; Data itself is not shortened.
    const auto length =
        static_cast<uint32_t>(std::min<size_t>(Data.Bytes().size(), TFlacTag::kMaxBlockLength));
    BytePatch header(MetaDataBlockHeader);
    // The mask leaves the top bit, the last flag, at 0. A picture block (type 6) with 300 bytes of
    // data gets the header 06 00 01 2C.
    header.u8(0, static_cast<uint8_t>(BlockType & 0x7F));
    header.u24be(1, length);
}

// --- TVorbisComment

bool TVorbisComment::Delete() {
    // GetIndex gives -1 without a parent, so Parent is not dereferenced then. DeleteFrame destroys
    // this object, so nothing may touch its members after the call.
    const int index = GetIndex();
    return index >= 0 && Parent->DeleteFrame(index);
}

std::u16string TVorbisComment::GetAsText() const {
    if (Format != vcfText) return {};
    std::vector<uint8_t> bytes = Stream.Bytes();
    // Works on a copy, so the stored value keeps its control bytes. Going byte by byte can't split
    // a UTF-8 character, as the bytes of a multi-byte one are all 0x80 or above.
    for (uint8_t& b : bytes)
        if (b < 0x20 && b != '\r' && b != '\n') b = ' ';
    return fromUtf8(bytes);
}

void TVorbisComment::SetAsText(const std::u16string& Text) {
    const std::string utf8 = toUtf8(Text);
    Stream.Clear();
    Stream.Bytes().assign(utf8.begin(), utf8.end());
    // Without this mark GetAsText and ReadFrameByNameAsList would refuse the value.
    Format = vcfText;
}

void TVorbisComment::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    const std::u16string text = fromUtf8(Stream.Bytes());
    std::vector<std::u16string> lines;
    size_t start = 0;
    // A closing line break adds no extra line, because start then equals the size, but an empty
    // line in between is kept so that names and values stay paired. "A", "1" and "B", each with
    // its break, come out as "A=1" and "B=".
    while (start < text.size()) {
        const size_t end = text.find(kLineBreak, start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) break;
        start = end + kLineBreak.size();
    }
    // Lines come in pairs; a last name without its value keeps an empty one.
    for (size_t i = 0; i < lines.size(); i += 2)
        List.push_back(lines[i] + u"=" + (i + 1 < lines.size() ? lines[i + 1] : u""));
}

void TVorbisComment::SetAsList(const std::vector<std::u16string>& List) {
    std::u16string text;
    for (const std::u16string& entry : List) {
        // Splits at the first "=", so a value may hold more of them: "A=b=c" becomes the lines "A"
        // and "b=c". An entry without "=" becomes a name and an empty line. Names and values must
        // hold no CR LF of their own, since GetAsList counts lines in pairs.
        const size_t eq = entry.find(u'=');
        text += entry.substr(0, eq) + kLineBreak;
        text += (eq == std::u16string::npos ? u"" : entry.substr(eq + 1)) + kLineBreak;
    }
    SetAsText(text);
}

void TVorbisComment::Clear() {
    // Name and Parent stay, so the comment keeps its place in the list with an empty value.
    Stream.Clear();
    Format = vcfUnknown;
}

void TVorbisComment::Assign(const TVorbisComment& Source) {
    // Parent is left alone: a copy belongs to the tag whose list holds it, not to the source's.
    Name = Source.Name;
    Format = Source.Format;
    Stream.Clear();
    Stream.Bytes() = Source.Stream.Bytes();
}

int64_t TVorbisComment::CalculateTotalFrameSize() const {
    // Four length bytes, the name in UTF-8, "=" and the value: TITLE=Abc takes 4 + 5 + 1 + 3 = 13.
    return 4 + static_cast<int64_t>(toUtf8(Name).size()) + 1 +
           static_cast<int64_t>(Stream.Bytes().size());
}

int TVorbisComment::GetIndex() const {
    if (!Parent) return -1;
    // Searches by address, as deleting an earlier comment shifts the positions and a stored index
    // would go stale.
    for (size_t i = 0; i < Parent->Tags.size(); ++i)
        if (Parent->Tags[i].get() == this) return static_cast<int>(i);
    return -1;
}

// --- TFlacTag: the whole tag

void TFlacTag::Clear() {
    // The write options, such as PaddingSizeToWrite and ForceReWrite, survive a Clear. Pointers
    // obtained from AddTag do not, as the comments are destroyed.
    ResetLayout();
    Tags.clear();
    MetaBlocksCoverArts.clear();
    aMetaBlockOther.clear();
    FileName.clear();
    Loaded = false;
    VendorString.clear();
}

void TFlacTag::ResetLayout() {
    // Touches the walk's results alone; comments, pictures, vendor string and FileName stay, so
    // the tag's content outlives a reset of the layout.
    FHeader = {};
    FOggFlacHeader = {};
    FPaddingIndex = 0;
    FPaddingLast = false;
    FPaddingFragments = false;
    FVorbisIndex = 0;
    FPadding = 0;
    FVCOffset = 0;
    FAudioOffset = 0;
    FAudioSize = 0;
    FTagSize = 0;
    FMetaBlocksSize = 0;
    FExists = false;
    FChannels = FSampleRate = FBitsPerSample = 0;
    FSamples = 0;
    FBitrate = 0;
    FFileSize = 0;
    StreamType = fstUnknown;
    FStreamStart = 0;
    FBlocks.clear();
    FCommentErrors = 0;
    FFirstPage = {};
    FLastHeaderPage = 0;
    FForeignHeaderPages = false;
}

void TFlacTag::Assign(const TFlacTag& FlacTag) {
    // Assigning a tag to itself would otherwise clear the very lists it is about to copy.
    if (&FlacTag == this) return;
    FileName = FlacTag.FileName;
    Tags.clear();
    // Each comment is created through AddTag so that its Parent is this tag. The vendor string,
    // the other blocks, the layout and the options are not taken over.
    for (const auto& source : FlacTag.Tags)
        AddTag(source->Name)->Assign(*source);
    MetaBlocksCoverArts.clear();
    for (const auto& source : FlacTag.MetaBlocksCoverArts) {
        auto block = std::make_unique<TMetaData>();
        std::copy(std::begin(source->MetaDataBlockHeader), std::end(source->MetaDataBlockHeader),
                  block->MetaDataBlockHeader);
        block->BlockType = source->BlockType;
        block->Data.Bytes() = source->Data.Bytes();
        decodePicture(*block); // the info points into the copy, not the source
        MetaBlocksCoverArts.push_back(std::move(block));
    }
}

// --- comments

TVorbisComment* TFlacTag::AddTag(const std::u16string& Name) {
    // The list owns the comment. Since it holds pointers, later additions don't move the object,
    // and the returned pointer stays good until that comment is deleted. Names may repeat.
    Tags.push_back(std::make_unique<TVorbisComment>(this));
    Tags.back()->Name = Name;
    return Tags.back().get();
}

int TFlacTag::AddTextTag(const std::u16string& Name, const std::u16string& Text) {
    AddTag(Name)->SetAsText(Text);
    return Count() - 1;
}

bool TFlacTag::DeleteFrame(int FrameIndex) {
    if (FrameIndex < 0 || FrameIndex >= Count()) return false;
    // Every later comment moves down by one, so indexes held by a caller must be looked up again.
    Tags.erase(Tags.begin() + FrameIndex);
    return true;
}

void TFlacTag::DeleteAllFrames() {
    Tags.clear();
}

bool TFlacTag::DeleteFrameByName(const std::u16string& Name) {
    for (size_t i = 0; i < Tags.size(); ++i)
        if (sameText(Tags[i]->Name, Name)) return DeleteFrame(static_cast<int>(i));
    return false;
}

int TFlacTag::FrameExists(const std::u16string& Name) const {
    // Case counts here, unlike in the other lookups: "title" does not find "TITLE".
    for (size_t i = 0; i < Tags.size(); ++i)
        if (Tags[i]->Name == Name) return static_cast<int>(i);
    return -1;
}

std::u16string TFlacTag::ReadFrameByNameAsText(const std::u16string& Name) const {
    // An empty result can mean a missing name, an empty value or a comment that isn't text.
    for (const auto& c : Tags)
        if (sameText(c->Name, Name)) return c->GetAsText();
    return {};
}

bool TFlacTag::ReadFrameByNameAsList(const std::u16string& Name,
                                     std::vector<std::u16string>& List) const {
    List.clear();
    for (const auto& c : Tags) {
        if (!sameText(c->Name, Name)) continue;
        // The first match decides: if it isn't text the call fails, even when a later comment of
        // that name is.
        if (c->Format != vcfText) return false;
        c->GetAsList(List);
        return true;
    }
    return false;
}

void TFlacTag::SetTextFrameText(const std::u16string& Name, const std::u16string& Text) {
    // Returning after the first match keeps the loop from running on over a list that DeleteFrame
    // has just shortened. Later comments of the same name are left as they are.
    for (size_t i = 0; i < Tags.size(); ++i) {
        if (!sameText(Tags[i]->Name, Name)) continue;
        if (Text.empty())
            DeleteFrame(static_cast<int>(i));
        else
            Tags[i]->SetAsText(Text);
        return;
    }
    if (!Text.empty()) AddTextTag(Name, Text);
}

void TFlacTag::SetListFrameText(const std::u16string& Name,
                                const std::vector<std::u16string>& List) {
    for (size_t i = 0; i < Tags.size(); ++i) {
        if (!sameText(Tags[i]->Name, Name)) continue;
        // It is the list being empty that deletes the comment; a list holding one empty string
        // still stores a name with an empty value.
        if (List.empty())
            DeleteFrame(static_cast<int>(i));
        else
            Tags[i]->SetAsList(List);
        return;
    }
    if (!List.empty()) AddTag(Name)->SetAsList(List);
}

bool TFlacTag::GetMultipleValues(const std::u16string& TagName,
                                 std::vector<std::u16string>& List) const {
    List.clear();
    // A match that isn't text adds an empty string, so the list has one entry for each comment of
    // that name.
    for (const auto& c : Tags)
        if (sameText(c->Name, TagName)) List.push_back(c->GetAsText());
    return !List.empty();
}

void TFlacTag::SetMultipleValues(const std::u16string& TagName,
                                 const std::vector<std::u16string>& List) {
    // Must come before the additions, which it would otherwise remove as well. An empty List
    // therefore deletes the name, and new values go to the end of the comments, not to the old
    // places.
    std::erase_if(Tags, [&](const auto& c) { return sameText(c->Name, TagName); });
    for (const std::u16string& value : List)
        AddTextTag(TagName, value);
}

void TFlacTag::ReSetAlreadyParsedState() {
    for (const auto& c : Tags)
        c->AlreadyParsed = false;
}

// --- pictures and kept blocks

bool TFlacTag::GetCoverArtInfo(int Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) {
    FlacTagCoverArtInfo = {};
    if (Index < 0 || Index >= CoverArtCount()) return false;
    TMetaData& block = *MetaBlocksCoverArts[static_cast<size_t>(Index)];
    // Decoded anew on each call, as Data is open to callers and may have changed since the last
    // time.
    if (!decodePicture(block)) return false;
    FlacTagCoverArtInfo = block.CoverArtInfo;
    return true;
}

const TFlacTagCoverArtInfo* TFlacTag::GetCoverArtInfoPointer(int Index) {
    if (Index < 0 || Index >= CoverArtCount()) return nullptr;
    TMetaData& block = *MetaBlocksCoverArts[static_cast<size_t>(Index)];
    // Points to the block's own info, which the next decode overwrites and deleting the picture
    // destroys.
    return decodePicture(block) ? &block.CoverArtInfo : nullptr;
}

bool TFlacTag::GetCoverArt(int Index, TStream& PictureStream,
                           TFlacTagCoverArtInfo& FlacTagCoverArtInfo) {
    if (!GetCoverArtInfo(Index, FlacTagCoverArtInfo)) return false;
    // The stream goes back to where it stood, even after a failed write, so a caller can read the
    // picture from there. A negative position counts as 0.
    const int64_t start = PictureStream.Position();
    const bool ok = PictureStream.WriteExact(FlacTagCoverArtInfo.PictureData,
                                             FlacTagCoverArtInfo.SizeOfPictureData);
    PictureStream.SeekTo(std::max<int64_t>(start, 0));
    return ok;
}

bool TFlacTag::SetCoverArt(int Index, TStream& PictureStream,
                           const TFlacTagCoverArtInfo& FlacTagCoverArtInfo) {
    if (Index < 0 || Index >= CoverArtCount()) return false;
    std::vector<uint8_t> picture;
    const int64_t size = PictureStream.GetSize();
    // The whole stream is taken, whatever its position; a size of 0 or less gives an empty
    // picture.
    if (size > 0) {
        if (!PictureStream.SeekTo(0)) return false;
        picture = PictureStream.ReadBytes(static_cast<size_t>(size));
    }
    PictureStream.SeekTo(0);
    // A short read is turned down here, before the existing block is touched.
    if (picture.size() != static_cast<size_t>(std::max<int64_t>(size, 0))) return false;
    return SetCoverArt(Index, picture, FlacTagCoverArtInfo);
}

bool TFlacTag::SetCoverArt(int Index, std::span<const uint8_t> Picture,
                           const TPictureBlockInfo& Info) {
    if (Index < 0 || Index >= CoverArtCount()) return false;
    TMetaData& block = *MetaBlocksCoverArts[static_cast<size_t>(Index)];
    block.BlockType = fbtPicture;
    // Picture must lie outside this block's own Data, which is emptied before the new block is
    // built from it.
    block.Data.Clear();
    block.Data.Bytes() = BuildPictureBlock(Info, Picture, false);
    // Needs the new data in place, since the length comes from it. The decode then points the info
    // at the new bytes.
    block.UpdateHeader();
    return decodePicture(block);
}

int TFlacTag::AddMetaDataCoverArt(TStream* Stream, uint32_t Blocklength) {
    auto block = std::make_unique<TMetaData>();
    block->BlockType = fbtPicture;
    // These bytes are an encoded picture block, not a bare image. For a bare image, add an empty
    // block without a stream and pass the returned index to SetCoverArt.
    if (Stream) block->Data.Bytes() = readUpTo(*Stream, Blocklength);
    block->UpdateHeader();
    // The result is not checked: a block that doesn't decode is still kept, with an empty info.
    decodePicture(*block);
    MetaBlocksCoverArts.push_back(std::move(block));
    return CoverArtCount() - 1;
}

int TFlacTag::AddMetaDataOther(const uint8_t aMetaHeader[4], TStream* Stream, uint32_t Blocklength,
                               uint8_t BlockType) {
    auto block = std::make_unique<TMetaData>();
    // Stored as given, last flag included; neither the data read nor BlockType alters it.
    std::copy(aMetaHeader, aMetaHeader + 4, block->MetaDataBlockHeader);
    block->BlockType = BlockType;
    if (Stream) block->Data.Bytes() = readUpTo(*Stream, Blocklength);
    aMetaBlockOther.push_back(std::move(block));
    return static_cast<int>(aMetaBlockOther.size()) - 1;
}

bool TFlacTag::DeleteCoverArt(int Index) {
    if (Index < 0 || Index >= CoverArtCount()) return false;
    MetaBlocksCoverArts.erase(MetaBlocksCoverArts.begin() + Index);
    return true;
}

void TFlacTag::DeleteAllCoverArts() {
    MetaBlocksCoverArts.clear();
}

// --- sizes

int64_t TFlacTag::CalculateVorbisCommentsSize() const {
    // Builds the real block just to measure it, so the size can't drift from what the builder
    // produces.
    return static_cast<int64_t>(BuildVorbisCommentBlock().size());
}

int64_t TFlacTag::CalculateMetaBlocksSize(bool IncludePadding) const {
    int64_t size = 0;
    for (const auto& b : MetaBlocksCoverArts)
        size += 4 + b->Data.GetSize();
    for (const auto& b : aMetaBlockOther)
        if (IncludePadding || b->BlockType != fbtPadding) size += 4 + b->Data.GetSize();
    return size;
}

int64_t TFlacTag::CalculateTagSize(bool IncludePadding) const {
    // The 4 is the comment block's own header. With one picture of 1000 bytes, 60 bytes of
    // comments and 4092 of padding, the total is 1004 + 64 + 4096 = 5164.
    int64_t size = CalculateMetaBlocksSize(IncludePadding) + 4 + CalculateVorbisCommentsSize();
    // Tests the index and not the size, because a PADDING block without data still takes its 4
    // header bytes.
    if (IncludePadding && FPaddingIndex > 0) size += 4 + FPadding;
    return size;
}

// --- audio facts

void TFlacTag::SetAudioFacts(const TFlacHeader& header) {
    // STREAMINFO bytes 10 to 17 as one number: sample rate (20 bits),
    // channels - 1 (3), bits per sample - 1 (5), then all 36 bits of the
    // sample count, so streams of more than 2^32 samples keep their length.
    ByteReader r({header.Info + 10, 8});
    // The reader spans exactly 8 bytes, so this read has its value. 0A C4 42 F0 00 06 BA A8 gives
    // 44100 Hz, 1 + 1 channels, 15 + 1 bits and 441000 samples.
    const uint64_t v = *r.u64be();
    FSampleRate = static_cast<int>(v >> 44);
    FChannels = static_cast<int>(v >> 41 & 0x07) + 1;
    FBitsPerSample = static_cast<int>(v >> 36 & 0x1F) + 1;
    FSamples = static_cast<int64_t>(v & 0xFFFFFFFFFu);
}

bool TFlacTag::Valid() const {
    const TFlacHeader* header = nullptr;
    // Each kind of stream has its own copy of the header; an unknown type leaves the pointer null
    // and the tag invalid.
    if (StreamType == fstNativeFlac) header = &FHeader;
    if (StreamType == fstOggFlac) header = &FOggFlacHeader.StreamInfo;
    // FLAC writes a sample count of 0 when the length is unknown, so such a stream counts as
    // invalid too.
    return header && std::equal(header->StreamMarker, header->StreamMarker + 4, "fLaC") &&
           FChannels > 0 && FSampleRate > 0 && FBitsPerSample > 0 && FSamples > 0;
}

double TFlacTag::Playtime() const {
    // Valid() also rules out a division by zero. 441000 samples at 44100 Hz last 10 seconds.
    return Valid() ? static_cast<double>(FSamples) / FSampleRate : 0.0;
}

double TFlacTag::Ratio() const {
    // Size of the audio as plain PCM, computed as a double so the product can't overflow. 441000
    // stereo samples of 16 bits make 1764000 bytes, so an FAudioSize of 1058400 gives 60 percent.
    const double pcm = static_cast<double>(FSamples) * FChannels * FBitsPerSample / 8.0;
    return Valid() && pcm > 0 ? static_cast<double>(FAudioSize) / pcm * 100.0 : 0.0;
}

std::u16string TFlacTag::ChannelMode() const {
    if (!Valid()) return {};
    if (FChannels == 1) return u"Mono";
    if (FChannels == 2) return u"Stereo";
    return u"Multi Channel";
}

} // namespace tags
