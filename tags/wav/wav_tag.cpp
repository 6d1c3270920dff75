// Reading a WAV tag: the top-level chunks of a RIFF or RF64 file are walked
// by their headers alone; only the chunks that hold text or format facts
// are read, and only once their size is known to fit inside both the RIFF
// data and the file. A chunk that does not fit ends the walk: what came
// before it stays loaded.
#include "wav/wav_tag.hpp"

#include "id3v2/id3v2_tag.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tags {

namespace {

// In an RF64 file a chunk header with this value in its 32-bit size field has its real size in
// ds64. In a plain RIFF file the same value is taken as an ordinary size.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
// Text chunks beyond this size are no tags; they are passed over unread.
constexpr uint64_t kMaxTagChunk = uint64_t{64} << 20;

// Compares exactly four bytes, case included, so `name` must have at least four characters and
// short identifiers need their blank, as in "fmt ".
bool is(const std::array<char, 4>& id, const char* name) {
    return std::memcmp(id.data(), name, 4) == 0;
}

// Reads `count` bytes at `at`; nothing when the stream has fewer.
std::optional<std::vector<uint8_t>> readAt(TStream& s, int64_t at, uint64_t count) {
    // The buffer is allocated before the stream is asked for anything, so callers bound `count`
    // first, by a fixed length, the room in the file or kMaxTagChunk.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!s.SeekTo(at) || !s.ReadExact(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

// The 64-bit sizes of an RF64 file: its ds64 chunk's body.
struct Ds64 {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    uint64_t sampleCount = 0;
    std::vector<std::pair<std::array<char, 4>, uint64_t>> table;

    // Needs 28 bytes: three 8-byte sizes and a 4-byte entry count. With fewer it returns false and
    // sets nothing; a table that is cut short still counts as read.
    bool read(std::span<const uint8_t> body) {
        ByteReader r(body);
        const auto riff = r.u64le(), data = r.u64le(), samples = r.u64le();
        const auto entries = r.u32le();
        if (!riff || !data || !samples || !entries) return false;
        riffSize = *riff;
        dataSize = *data;
        sampleCount = *samples;
        // The table holds no more entries than the body has room for.
        for (uint32_t i = 0; i < *entries; ++i) {
            const auto id = r.fourcc();
            const auto size = r.u64le();
            // An entry takes 12 bytes, so a 40-byte body yields one entry whatever the count field
            // claims, and a huge count can't keep the loop running.
            if (!id || !size) break;
            table.emplace_back(*id, *size);
        }
        return true;
    }

    // The size of a chunk whose 32-bit size field defers to ds64.
    std::optional<uint64_t> sizeOf(const std::array<char, 4>& id) const {
        // The data chunk has its own field in ds64 and is not looked up in the table. For other
        // chunks the first entry of that name wins.
        if (is(id, "data")) return dataSize;
        for (const auto& [name, size] : table)
            if (name == id) return size;
        return std::nullopt;
    }
};

// Each byte becomes one UTF-16 unit. The step through uint8_t keeps bytes above 127 from being
// sign-extended where char is signed: 0xA9 gives U+00A9, not U+FFA9.
std::u16string nameOf(const std::array<char, 4>& id) {
    std::u16string name;
    for (const char c : id)
        name += static_cast<char16_t>(static_cast<uint8_t>(c));
    return name;
}

} // namespace

// Resets what a load fills in, and FixedOnSave. FileName and the options AutomaticallyFix and
// PreserveFileDateTime keep their values, so they survive a reload.
void TWAVTag::Clear() {
    FFileSize = 0;
    Loaded = false;
    RF64 = false;
    Frames.clear();
    BEXT.Clear();
    CART.Clear();
    Attributes = TWaveFmt();
    PlayTime = 0;
    SampleCount = 0;
    BitRate = 0;
    SampleDataStartPosition = 0;
    SampleDataSize = 0;
    Chunks.clear();
    FixedOnSave = TFixWAVEResult::fwrFalse;
}

int TWAVTag::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    const auto file = TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file);
    // FileName changes only on kOk. After any other result it still holds the earlier name, though
    // the rest of the tag was already cleared.
    if (result == kOk) FileName = _FileName;
    return result;
}

namespace {

// The items of a LIST/INFO body (after "INFO"). An item whose size runs past
// the list ends the items. An odd-sized item is followed by a pad byte,
// which some writers leave out: a 0 there is taken as the pad, anything
// else as the next item's identifier.
void readInfoItems(TWAVTag& tag, std::span<const uint8_t> body) {
    ByteReader r(body);
    // Eight bytes are one item header, so the identifier and the size read below are sure to have
    // values and are used unchecked.
    while (r.remaining() >= 8) {
        const auto id = r.fourcc();
        const auto size = r.u32le();
        const auto data = r.bytes(*size);
        // Items added before this point stay in the tag.
        if (!data) return;
        auto frame = std::make_unique<TWAVTagFrame>();
        frame->Name = nameOf(*id);
        frame->Format = TWAVTagFrameFormat::ffText;
        // A plain back pointer: the tag owns the frame, and since tags can't be copied, no copied
        // frame list can point back to the wrong tag.
        frame->Parent = &tag;
        frame->Stream.assign(data->begin(), data->end());
        // With a 5-byte item, a following 0 is skipped and the next header starts after it; a
        // following 'I' is left alone and begins the next header.
        if (*size % 2 == 1 && r.remaining() > 0 && body[r.position()] == 0) r.skip(1);
        tag.Frames.push_back(std::move(frame));
    }
}

// Reads the format in stages, each kept only when complete: 14 bytes up to BlockAlign, 16 with the
// bit depth, 18 with cbSize, and 40 with the extensible part. A field that is cut off keeps its
// default.
void readFormat(TWAVTag& tag, std::span<const uint8_t> body) {
    ByteReader r(body);
    TWaveFmt& f = tag.Attributes;
    // The number of bytes handed in, at most 40, not the chunk's own size field. A value other
    // than 0 also tells LoadFromStream that a format chunk was already read.
    f.fmtSize = static_cast<uint32_t>(body.size());
    const auto formatTag = r.u16le(), channels = r.u16le();
    const auto rate = r.u32le(), bytesPerSec = r.u32le();
    const auto blockAlign = r.u16le(), bits = r.u16le();
    if (!formatTag || !channels || !rate || !bytesPerSec || !blockAlign) return;
    f.FormatTag = *formatTag;
    f.Channels = *channels;
    f.SamplesPerSec = *rate;
    f.AvgBytesPerSec = *bytesPerSec;
    f.BlockAlign = *blockAlign;
    f.BitsPerSample = bits.value_or(0);
    const auto cbSize = r.u16le();
    if (!cbSize) return;
    f.cbSize = *cbSize;
    const auto valid = r.u16le();
    const auto mask = r.u32le();
    const auto sub = r.bytes(16);
    if (!valid || !mask || !sub) return;
    f.ValidBitsPerSample = *valid;
    f.ChannelMask = *mask;
    std::copy(sub->begin(), sub->end(), f.SubFormat.begin());
}

} // namespace

// Finds the RIFF header, settles where its data ends, walks the chunks up to there and works out
// the play time last. All offsets, including those kept in Chunks, count from the start of the
// stream, not from the RIFF header.
int TWAVTag::LoadFromStream(TStream& TagStream) {
    Clear();
    FFileSize = TagStream.GetSize();
    const int64_t fileSize = FFileSize;

    // An ID3v2 tag in front moves the RIFF data back by its size.
    int64_t start = 0;
    // At most 10 bytes are asked for, fewer in a shorter file, as readAt fails when it can't get
    // them all. A tag size that reaches the end of the file is ignored and the RIFF header is
    // looked for at 0.
    if (const auto head = readAt(TagStream, 0, std::min<int64_t>(fileSize, 10)))
        if (const auto size = ID3v2TagSize(*head); size && *size < fileSize) start = *size;
    if (fileSize - start < 12) return kNotWave;
    const auto header = readAt(TagStream, start, 12);
    if (!header) return kNotWave;
    ByteReader h(*header);
    const auto form = h.fourcc();
    const uint32_t size32 = *h.u32le();
    if (!is(*h.fourcc(), "WAVE")) return kNotWave;
    RF64 = is(*form, "RF64");
    if (!RF64 && !is(*form, "RIFF")) return kNotWave;

    // The bytes after the identifier and size field, which is what a RIFF size counts. A 1000-byte
    // file with a 100-byte ID3v2 tag in front has room for 892.
    const uint64_t room = static_cast<uint64_t>(fileSize - start - 8);
    // A valid size is at least 4, as it includes "WAVE"; anything smaller is replaced by all that
    // the file holds.
    uint64_t riffSize = size32 < 4 ? room : size32; // a size nobody filled in
    Ds64 ds64;
    bool damaged = false;
    if (RF64) {
        // ds64 comes first and its body is at least its three sizes and table length.
        const auto ds = readAt(TagStream, start + 12, 8);
        ByteReader d(ds ? std::span<const uint8_t>(*ds) : std::span<const uint8_t>());
        const auto id = d.fourcc();
        const auto size = d.u32le();
        // The order of the tests matters: `id` is set only if 8 bytes could be read after "WAVE",
        // which means `room` is at least 12 and the unsigned subtraction can't wrap. Those 12
        // bytes are "WAVE" and the ds64 header.
        if (!id || !is(*id, "ds64") || *size < 28 || *size > room - 12) return kBadChunks;
        const auto body = readAt(TagStream, start + 20, *size);
        if (!body || !ds64.read(*body)) return kBadChunks;
        riffSize = ds64.riffSize < 4 ? room : ds64.riffSize;
    }
    // The smaller value is taken before the cast, so even a 64-bit size near its maximum can't
    // overflow the sum or put `end` past the file.
    const int64_t end = start + 8 + static_cast<int64_t>(std::min(riffSize, room));

    // The walk starts right after "WAVE", so ds64 is passed again here and gets its entry in
    // Chunks. The difference is signed: a last chunk whose pad byte is absent leaves `pos` one
    // past `end`, giving -1, and the loop stops.
    for (int64_t pos = start + 12; end - pos >= 8;) {
        const auto chunkHeader = readAt(TagStream, pos, 8);
        if (!chunkHeader) break;
        ByteReader c(*chunkHeader);
        const auto id = *c.fourcc();
        const uint32_t field = *c.u32le();
        uint64_t size = field;
        // A chunk that ds64 doesn't list keeps 0xFFFFFFFF as its size and then has to pass the
        // same fit test as the others.
        if (RF64 && field == kSizeInDs64) size = ds64.sizeOf(id).value_or(field);
        const int64_t body = pos + 8;
        const auto left = static_cast<uint64_t>(end - body);
        // Recorded before the fit test, so a chunk that is cut off is the last entry and shows the
        // size it claims, not the bytes present.
        Chunks.push_back({id, pos, size});
        if (size > left) {
            // A cut data chunk (a file whose writing was stopped) still
            // tells where the samples begin.
            if (is(id, "data")) {
                SampleDataStartPosition = body;
                SampleDataSize = left;
            }
            damaged = true;
            break;
        }
        // Items of several INFO lists add up, whereas bext and cart are read only until one has
        // loaded. Chunks that match no branch are left unread and only listed in Chunks.
        if (is(id, "LIST") && size >= 4) {
            // Only an INFO list is read, and only one of a tag's size.
            const auto type = readAt(TagStream, body, 4);
            if (type && std::memcmp(type->data(), "INFO", 4) == 0 && size <= kMaxTagChunk)
                if (const auto bytes = readAt(TagStream, body + 4, size - 4))
                    readInfoItems(*this, *bytes);
        } else if (is(id, "bext") && !BEXT.Loaded && size <= kMaxTagChunk) {
            if (const auto bytes = readAt(TagStream, body, size)) BEXT.Read(*bytes);
        } else if (is(id, "cart") && !CART.Loaded && size <= kMaxTagChunk) {
            if (const auto bytes = readAt(TagStream, body, size)) CART.Read(*bytes);
        } else if (is(id, "fmt ") && Attributes.fmtSize == 0) {
            // The 40 bytes are all that readFormat uses; a longer chunk is still stepped over by
            // its full size.
            if (const auto bytes = readAt(TagStream, body, std::min<uint64_t>(size, 40)))
                readFormat(*this, *bytes);
        } else if (is(id, "data") && SampleDataStartPosition == 0) {
            SampleDataStartPosition = body;
            SampleDataSize = size;
        }
        // Chunks start at even distances: a body at 108 with size 5 is followed by a header at
        // 114. The size is known to fit the file by now, so the cast loses nothing.
        pos = body + static_cast<int64_t>(size + size % 2);
    }

    // Done after the walk because the format chunk may come after the data. For 176400 data bytes,
    // a block of 4 and a rate of 44100 this gives 44100 samples and 1 second. A missing format
    // chunk leaves zeros, which the tests keep from being divisors.
    if (Attributes.BlockAlign > 0) SampleCount = SampleDataSize / Attributes.BlockAlign;
    if (Attributes.SamplesPerSec > 0)
        PlayTime = static_cast<double>(SampleCount) / Attributes.SamplesPerSec;
    // Widened to 64 bits first, since the product with 8 can exceed 32 bits. 176400 bytes per
    // second give 1411.
    BitRate = static_cast<uint32_t>(uint64_t{Attributes.AvgBytesPerSec} * 8 / 1000);

    // Damage is reported only when no text was found; otherwise the load succeeds with what was
    // read. In both failing cases the format facts and Chunks remain filled in while Loaded stays
    // false.
    if (Frames.empty() && !BEXT.Loaded && !CART.Loaded) return damaged ? kBadChunks : kNoTag;
    Loaded = true;
    return kOk;
}

// `Source` must be another tag, because this one is emptied first. FixedOnSave is not taken over
// and stays as Clear() sets it.
void TWAVTag::Assign(const TWAVTag& Source) {
    Clear();
    FileName = Source.FileName;
    FFileSize = Source.FFileSize;
    Loaded = Source.Loaded;
    RF64 = Source.RF64;
    // The frames are held by unique_ptr and can't be shared, so a new one is made here for each
    // and filled from its source.
    for (const auto& f : Source.Frames)
        AddFrame(f->Name)->Assign(*f);
    BEXT.Assign(Source.BEXT);
    CART.Assign(Source.CART);
    Attributes = Source.Attributes;
    PlayTime = Source.PlayTime;
    SampleCount = Source.SampleCount;
    BitRate = Source.BitRate;
    SampleDataStartPosition = Source.SampleDataStartPosition;
    SampleDataSize = Source.SampleDataSize;
    Chunks = Source.Chunks;
    AutomaticallyFix = Source.AutomaticallyFix;
    PreserveFileDateTime = Source.PreserveFileDateTime;
}

// Always appends, even when the name exists already. The frame lives on the heap, so the returned
// pointer stays valid while Frames grows, until that frame is removed.
TWAVTagFrame* TWAVTag::AddFrame(const std::u16string& Name) {
    auto frame = std::make_unique<TWAVTagFrame>();
    frame->Name = Name;
    frame->Parent = this;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

bool TWAVTag::FrameExists(const std::u16string& Name) const {
    return std::any_of(Frames.begin(), Frames.end(),
                       [&](const auto& f) { return sameText(f->Name, Name); });
}

std::u16string TWAVTag::ReadFrameByNameAsText(const std::u16string& Name) const {
    for (const auto& f : Frames)
        if (sameText(f->Name, Name)) return f->GetAsText();
    return {};
}

bool TWAVTag::ReadFrameByNameAsList(const std::u16string& Name,
                                    std::vector<std::u16string>& List) const {
    // Emptied first, so the caller gets no old entries even when no frame matches.
    List.clear();
    for (const auto& f : Frames) {
        if (!sameText(f->Name, Name)) continue;
        f->GetAsList(List);
        return true;
    }
    return false;
}

int TWAVTag::FrameTypeCount(const std::u16string& Name) const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(),
                                          [&](const auto& f) { return sameText(f->Name, Name); }));
}

int TWAVTag::AddTextFrame(const std::u16string& Name, const std::u16string& Text) {
    AddFrame(Name)->SetAsText(Text);
    return Count() - 1;
}

int TWAVTag::AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream, int64_t DataSize) {
    const int64_t position = BinaryStream.Position();
    const int64_t size = BinaryStream.GetSize();
    // Compared by subtraction, so a very large DataSize can't overflow a sum, and it is refused
    // before any memory is requested for it.
    if (DataSize < 0 || position < 0 || size < position || DataSize > size - position) return -1;
    std::vector<uint8_t> data = BinaryStream.ReadBytes(static_cast<size_t>(DataSize));
    // Put back before the length is tested, so a short read restores the position too. The frame
    // is added only after that test, which leaves the tag unchanged on failure.
    BinaryStream.SeekTo(position);
    if (data.size() != static_cast<size_t>(DataSize)) return -1;
    TWAVTagFrame* frame = AddFrame(Name);
    frame->Format = TWAVTagFrameFormat::ffBinary;
    frame->Stream = std::move(data);
    return Count() - 1;
}

void TWAVTag::SetTextFrameText(const std::u16string& Name, const std::u16string& Text) {
    for (size_t i = 0; i < Frames.size(); ++i) {
        if (!sameText(Frames[i]->Name, Name)) continue;
        if (Text.empty())
            Frames.erase(Frames.begin() + static_cast<std::ptrdiff_t>(i));
        else
            Frames[i]->SetAsText(Text);
        // Leaving here keeps later frames of the same name as they are, and the index is not used
        // again after an erase has shifted the list.
        return;
    }
    if (!Text.empty()) AddTextFrame(Name, Text);
}

void TWAVTag::SetListFrameText(const std::u16string& Name,
                               const std::vector<std::u16string>& List) {
    for (const auto& f : Frames) {
        if (!sameText(f->Name, Name)) continue;
        // Unlike an empty text in SetTextFrameText, an empty list doesn't remove the frame.
        f->SetAsList(List);
        return;
    }
    AddFrame(Name)->SetAsList(List);
}

bool TWAVTag::DeleteFrame(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    // Later frames move down by one index, while pointers to them stay valid.
    Frames.erase(Frames.begin() + Index);
    return true;
}

bool TWAVTag::DeleteFrameByName(const std::u16string& Name) {
    for (size_t i = 0; i < Frames.size(); ++i)
        if (sameText(Frames[i]->Name, Name)) return DeleteFrame(static_cast<int>(i));
    return false;
}

void TWAVTag::RemoveEmptyFrames() {
    // ffUnknown frames are judged as text too, so one holding a single 0 byte goes, while a binary
    // frame with that byte stays.
    std::erase_if(Frames, [](const auto& f) {
        return f->Stream.empty() ||
               (f->Format != TWAVTagFrameFormat::ffBinary && f->GetAsText().empty());
    });
}

void TWAVTag::ReSetAlreadyParsedState() {
    for (const auto& f : Frames)
        f->AlreadyParsed = false;
}

namespace {

template <size_t N> bool allZero(const std::array<uint8_t, N>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The fixed part, the text, its terminating 0 when it has none, and a pad
// byte to an even size.
int64_t chunkSize(size_t fixed, const std::vector<uint8_t>& text) {
    auto size = static_cast<int64_t>(fixed + text.size());
    if (!text.empty() && text.back() != 0) ++size;
    return size + size % 2;
}

} // namespace

// Decided by content alone; BEXT.Loaded plays no part. A field added to TAG_BEXT must be tested
// here as well, or a chunk holding only that field counts as empty and is missing from
// CalculateTagSize.
bool TWAVTag::HaveBEXT() const {
    const TAG_BEXT& b = BEXT.BEXTChunk;
    return !BEXT.CodingHistoryBytes.empty() || !allZero(b.Description) || !allZero(b.Originator) ||
           !allZero(b.OriginatorReference) || !allZero(b.OriginationDate) ||
           !allZero(b.OriginationTime) || b.TimeReference != 0 || b.Version != 0 ||
           !allZero(b.UMID) || b.LoudnessValue != 0 || b.LoudnessRange != 0 ||
           b.MaxTruePeakLevel != 0 || b.MaxMomentaryLoudness != 0 || b.MaxShortTermLoudness != 0 ||
           !allZero(b.Reserved);
}

bool TWAVTag::HaveCART() const {
    const TAG_CART& c = CART.CARTChunk;
    // A timer counts as set by its value or its usage alone, so one with value 0 but a usage still
    // keeps the chunk.
    const bool timers = std::any_of(c.PostTimer.begin(), c.PostTimer.end(), [](const auto& t) {
        return t.Value != 0 || !allZero(t.Usage);
    });
    return !CART.TagTextBytes.empty() || timers || c.dwLevelReference != 0 || !allZero(c.Version) ||
           !allZero(c.Title) || !allZero(c.Artist) || !allZero(c.CutID) || !allZero(c.ClientID) ||
           !allZero(c.Category) || !allZero(c.Classification) || !allZero(c.OutCue) ||
           !allZero(c.StartDate) || !allZero(c.StartTime) || !allZero(c.EndDate) ||
           !allZero(c.EndTime) || !allZero(c.ProducerAppID) || !allZero(c.ProducerAppVersion) ||
           !allZero(c.UserDef) || !allZero(c.Reserved) || !allZero(c.URL);
}

int64_t TWAVTag::CalculateBEXTSize() const {
    return chunkSize(kBEXTFixedSize, BEXT.CodingHistoryBytes);
}

int64_t TWAVTag::CalculateCARTSize() const {
    return chunkSize(kCARTFixedSize, CART.TagTextBytes);
}

int64_t TWAVTag::CalculateTotalFramesSize() const {
    int64_t total = 0;
    for (const auto& f : Frames) {
        const auto size = static_cast<int64_t>(f->Stream.size());
        // The 8 bytes are the item's identifier and size field. A 5-byte frame takes 8 + 5 + 1 =
        // 14.
        total += 8 + size + size % 2;
    }
    return total;
}

int64_t TWAVTag::CalculateTagSize() const {
    // The 12 bytes are "LIST", its size field and "INFO". One 5-byte frame makes 12 + 14 = 26; a
    // bext chunk without coding history adds 8 + 602, for 636 in all.
    int64_t total = Frames.empty() ? 0 : 12 + CalculateTotalFramesSize();
    if (HaveBEXT()) total += 8 + CalculateBEXTSize();
    if (HaveCART()) total += 8 + CalculateCARTSize();
    return total;
}

// Goes by FormatTag alone: an extensible format is named as such without looking into SubFormat,
// and a format that was never read has tag 0 and gives "Unknown".
std::u16string TWAVTag::Codec() const {
    switch (Attributes.FormatTag) {
    case 1:
        return u"Windows PCM";
    case 2:
        return u"Microsoft ADPCM";
    case 3:
        return u"PCM Float or IEEE Float";
    case 6:
        return u"A-LAW";
    case 7:
        return u"MU-LAW";
    case 17:
        return u"DVI/IMA ADPCM";
    case 85:
        return u"MPEG Layer III";
    case 0xFFFE:
        return u"EXTENSIBLE";
    default:
        return u"Unknown";
    }
}

} // namespace tags
