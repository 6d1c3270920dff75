// Loading through every format row, merging by priority, saving through the
// rows a file calls for, and the deep delete that keeps a removed field from
// coming back out of a format object.
#include "container/tags.hpp"

#include "bass.h"
#include "container/format_registry.hpp"
#include "library_loader.hpp"
#include "streaminfo/mpeg_audio.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"
#include "wav/wav_tag.hpp"

#include <cstddef>
#include <cstring>

#include <algorithm>

namespace tags {

namespace {

// Each row loads in its own guard: one that fails contributes nothing and
// the next still runs.
template <typename F> void guarded(F&& load) {
    try {
        load();
    } catch (...) {
    }
}

bool anyLoaded(const TTags& tags) {
    const auto rows = TagFormats();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const TTagFormat* format) { return format->loaded(tags); });
}

// --- loading

} // namespace

void TTags::LoadFormats(TStream& stream, const std::u16string& fileName, bool buffered) {
    const TLoadSource source{stream, fileName, buffered};
    for (const TTagFormat* format : TagFormats())
        guarded([&] {
            if (stream.SeekTo(0)) format->load(*this, source);
        });

    // The WavPack and Musepack stream information, when asked for: for a
    // file, only by its extension; the tags around the stream are left out
    // of its bit rate.
    const std::u16string extension = UpperExtension(fileName);
    const bool wavPack = ParseWavPackAudioAttributes && (fileName.empty() || extension == u".WV");
    const bool musePack =
        ParseMusePackAudioAttributes && (fileName.empty() || extension == u".MPC");
    if (!wavPack && !musePack) return;
    guarded([&] {
        uint8_t head[10] = {};
        const bool headRead = stream.SeekTo(0) && stream.ReadExact(head, sizeof head);
        const int64_t id3v2 = headRead ? ID3v2TagSize(head).value_or(0) : 0;
        const uint32_t ape = MeasureAPEv2TagSize(stream);
        const uint32_t endTags = ape + MeasureID3v1AndLyricsSize(stream);
        SourceAudioAttributes->ReadStreamInformation(
            stream, wavPack, musePack, ape,
            static_cast<uint32_t>(std::clamp<int64_t>(id3v2, 0, UINT32_MAX)), endTags);
    });
}

int TTags::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    Loaded = false;
    const std::string path = text::pathFromUtf16(_FileName);
    if (!FileExists(path)) return result::kCannotOpen;
    // One open for every format; a file that can't be read loads nothing.
    if (const auto file = TFileStream::Open(path, TFileStream::Mode::Read))
        LoadFormats(*file, _FileName, true);
    FileName = _FileName;
    Loaded = anyLoaded(*this);
    LoadTags();
    return result::kOk;
}

int TTags::LoadFromStream(TStream& Stream, bool Buffered) {
    Clear();
    Loaded = false;
    if (Stream.GetSize() <= 0) return result::kCannotOpen;
    LoadFormats(Stream, u"", Buffered);
    FileName.clear();
    Loaded = anyLoaded(*this);
    LoadTags();
    return result::kOk;
}

int TTags::LoadFromMemory(const void* Address, int32_t Size) {
    if (!Address || Size <= 0) return result::kInvalidArgument;
    TReadMemoryStream stream(Address, static_cast<size_t>(Size));
    return LoadFromStream(stream, true);
}

namespace {

// A block of zero-terminated UTF-8 strings, ended by an empty one. The
// blocks come from the audio layer in this process; the walk still stops
// after a generous limit.
std::vector<std::u16string> nullTerminatedStrings(const char* block) {
    constexpr size_t kMostBytes = 64u << 20;
    std::vector<std::u16string> list;
    size_t used = 0;
    for (const char* p = block; *p && used < kMostBytes;) {
        const size_t n = std::strlen(p);
        list.push_back(text::fromUtf8(std::string(p, n)));
        p += n + 1;
        used += n + 1;
    }
    return list;
}

// Texts of the RIFF and DSDIFF blocks are the file's own bytes: UTF-8 when
// they are well-formed UTF-8, the Windows code page otherwise.
std::u16string fileText(std::string_view bytes) {
    return fromUtf8OrWindows1252({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::u16string> rawTerminatedStrings(const char* block) {
    std::vector<std::u16string> list;
    for (const char* p = block; *p; p += std::strlen(p) + 1)
        list.push_back(fileText(p));
    return list;
}

// A chunk block of the audio layer: its fixed part, then a text ended by a 0.
std::span<const uint8_t> chunkBlock(const char* block, size_t fixed) {
    return {reinterpret_cast<const uint8_t*>(block), fixed + std::strlen(block + fixed)};
}

// The texts of a DSDIFF file as "NAME=value" entries.
std::vector<std::u16string> dsdEntries(uint32_t type, const char* block) {
    if (type == BASS_TAG_DSD_ARTIST) return {u"ARTIST=" + fileText(block)};
    if (type == BASS_TAG_DSD_TITLE) return {u"TITLE=" + fileText(block)};
    TAG_DSD_COMMENT c;
    std::memcpy(&c, block, offsetof(TAG_DSD_COMMENT, commentText));
    const auto n = [](unsigned v) { return u16(std::to_string(v).c_str()); };
    return {u"RECORDINGDATE=" + n(c.timeStampYear) + u"-" + n(c.timeStampMonth) + u"-" +
                n(c.timeStampDay) + u" " + n(c.timeStampHour) + u":" + n(c.timeStampMinutes),
            u"COMMENT=" + fileText(block + offsetof(TAG_DSD_COMMENT, commentText))};
}

} // namespace

int TTags::LoadFromBASS(uint32_t Channel) {
    Clear();
    Loaded = false;
    // The audio layer must already be in the process; it is never loaded here.
    const platform::SharedLibrary bass = platform::shareLoadedLibrary("libbass.so");
    if (!bass) return result::kBassNotLoaded;
    using GetTags = const char* (*)(uint32_t, uint32_t);
    const auto getTags = reinterpret_cast<GetTags>(bass.symbol("BASS_ChannelGetTags"));
    if (!getTags) return result::kBassTagsMissing;

    if (const char* v1 = getTags(Channel, BASS_TAG_ID3)) ID3v1Tag->LoadFromMemory(v1);
    if (const char* v2 = getTags(Channel, BASS_TAG_ID3V2)) {
        // The block is the whole tag: its size field says how long.
        if (const auto size = ID3v2TagSize({reinterpret_cast<const uint8_t*>(v2), 10})) {
            ID3v2Tag->ParseCoverArts = ParseCoverArts;
            ID3v2Tag->LoadFromMemory(v2, static_cast<size_t>(*size));
            ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
            ID3v2Tag->DeCompressAllFrames();
        }
    }
    static constexpr std::pair<uint32_t, const char16_t*> kStringBlocks[] = {
        {BASS_TAG_OGG, u"OGG TAG"},
        {BASS_TAG_HTTP, u"HTTP TAG"},
        {BASS_TAG_ICY, u"ICY TAG"},
        {BASS_TAG_META, u"META TAG"},
        {BASS_TAG_APE, u"APE TAG"},
        {BASS_TAG_MP4, u"MP4 TAG"},
        {BASS_TAG_LYRICS3, u"LYRICS3 TAG"},
        {BASS_TAG_MF, u"MF TAG"},
        {BASS_TAG_RIFF_DISP, u"RIFF DISP TAG"},
        {BASS_TAG_MUSIC_NAME, u"MOD MUSIC NAME"},
        {BASS_TAG_WMA, u"WMA TAG"}};
    for (const auto& [type, name] : kStringBlocks)
        if (const char* block = getTags(Channel, type))
            LoadNullTerminatedStrings(name, nullTerminatedStrings(block));
    if (const char* info = getTags(Channel, BASS_TAG_RIFF_INFO))
        LoadNullTerminatedWAVRIFFINFOStrings(rawTerminatedStrings(info));
    if (const char* bext = getTags(Channel, BASS_TAG_RIFF_BEXT))
        WAVTag->BEXT.Read(chunkBlock(bext, kBEXTFixedSize));
    if (const char* cart = getTags(Channel, BASS_TAG_RIFF_CART))
        WAVTag->CART.Read(chunkBlock(cart, kCARTFixedSize));
    WAVTag->Loaded = WAVTag->Loaded || WAVTag->BEXT.Loaded || WAVTag->CART.Loaded;
    // Only the first comment of a DSDIFF file is taken.
    for (uint32_t type : {BASS_TAG_DSD_COMMENT, BASS_TAG_DSD_ARTIST, BASS_TAG_DSD_TITLE})
        if (const char* block = getTags(Channel, type))
            LoadNullTerminatedStrings(u"DSD IFF TAG", dsdEntries(type, block));
    Loaded = Loaded || ID3v1Tag->Loaded || ID3v2Tag->Loaded || WAVTag->Loaded;
    LoadTags();
    return result::kOk;
}

void TTags::LoadTags() {
    // Lowest priority first: each loader replaces what an earlier one put
    // under the same name, so the highest-priority format wins.
    for (size_t i = TagLoadPriority.size(); i-- > 0;)
        if (const TTagFormat* format = TagFormatOf(TagLoadPriority[i]);
            format && format->loaded(*this))
            format->loadFields(*this);
    // What each format found of the audio: in the same priority for most
    // answers; the play time asks every format in its own order.
    std::vector<TStreamFacts> byPriority, everyFormat;
    for (TTagType type : TagLoadPriority)
        if (const TTagFormat* format = TagFormatOf(type); format && format->facts)
            byPriority.push_back(format->facts(*this));
    for (const TTagFormat* format : TagFormats())
        if (format->facts) everyFormat.push_back(format->facts(*this));
    SourceAudioAttributes->SetFacts(std::move(byPriority), std::move(everyFormat));
}

// --- saving

namespace {

// The rows that files of `content` are saved through; none for unknown content.
std::vector<const TTagFormat*> formatsForContent(int content) {
    std::vector<const TTagFormat*> rows;
    for (const TTagFormat* format : TagFormats())
        if (std::find(format->contents.begin(), format->contents.end(), content) !=
            format->contents.end())
            rows.push_back(format);
    return rows;
}

int saveAs(TTags& tags, TTagType type, const std::u16string& fileName, TStream* stream,
           bool buffered) {
    const TTagFormat* format = TagFormatOf(type);
    return format ? format->save(tags, fileName, stream, buffered) : result::kNothingSaved;
}

} // namespace

int TTags::SaveToFile(const std::u16string& _FileName, TTagType TagType) {
    const std::string path = text::pathFromUtf16(_FileName);
    const std::optional<timespec> fileTime = ModificationTime(path);
    int last = result::kNothingSaved;
    if (TagType == ttAutomatic) {
        bool saved = false;
        // a. The file that was loaded: every format it had, in place.
        if (!FileName.empty() && _FileName == FileName) {
            for (const TTagFormat* format : TagFormats()) {
                if (!format->loaded(*this)) continue;
                last = format->save(*this, _FileName, nullptr, true);
                if (last == result::kOk && !format->supplementary) saved = true;
            }
        }
        // b. Otherwise what the file holds decides.
        if (!saved) {
            for (const TTagFormat* format : formatsForContent(AudioContentTypeOfFile(_FileName))) {
                if (format->beforeSaveByContent) format->beforeSaveByContent(*this);
                last = format->save(*this, _FileName, nullptr, true);
                saved = saved || last == result::kOk;
            }
        }
        // c. Still nothing: the extension decides.
        if (!saved) {
            const TTagTypes types = DefaultTagTypesForExtension(_FileName);
            for (const TTagFormat* format : TagFormats())
                if (types & TagTypeBit(format->type))
                    last = format->save(*this, _FileName, nullptr, true);
        }
    } else {
        last = saveAs(*this, TagType, _FileName, nullptr, true);
    }
    if (PreserveFileDate && fileTime) RestoreModificationTime(path, *fileTime);
    return last;
}

int TTags::SaveToStream(TStream& Stream, bool Buffered, TTagType TagType) {
    if (TagType != ttAutomatic) return saveAs(*this, TagType, u"", &Stream, Buffered);
    // As for files, except that a stream of Theora content is left alone.
    const int content = AudioContentTypeOfStream(Stream);
    if (content == actOggTheora) return result::kNothingSaved;
    int last = result::kNothingSaved;
    for (const TTagFormat* format : formatsForContent(content))
        last = format->save(*this, u"", &Stream, Buffered);
    return last;
}

// --- deep delete

bool TTags::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    const TTag& field = *Tags[static_cast<size_t>(Index)];
    for (const TTagFormat* format : TagFormats())
        if (format->deepDelete) format->deepDelete(*this, field);
    Tags.erase(Tags.begin() + Index);
    return true;
}

// --- the rest

bool TTags::Assign(const TTags& Source) {
    try {
        Clear();
        FileName = Source.FileName;
        Loaded = Source.Loaded;
        for (const TTagFormat* format : TagFormats())
            if (format->loaded(Source)) format->assign(*this, Source);
        LoadTags();
        return true;
    } catch (...) {
        return false;
    }
}

int64_t TTags::Size() const {
    int64_t size = 0;
    for (const TTagFormat* format : TagFormats())
        if (format->loaded(*this)) size += format->size(*this);
    return size;
}

bool TTags::ClearAllID3v2FramesByID(TID3v2Tag& Tag, const char* ID) {
    bool any = false;
    const auto id = MakeFrameID(ID);
    for (int i = Tag.FrameCount() - 1; i >= 0; --i)
        if (Tag.Frames[static_cast<size_t>(i)]->ID == id) any = Tag.DeleteFrame(i) || any;
    return any;
}

bool TTags::ClearAllID3v2FramesTXXXByDescription(TID3v2Tag& Tag,
                                                 const std::u16string& Description) {
    bool any = false;
    for (int i = Tag.FrameCount() - 1; i >= 0; --i) {
        if (FrameIDText(Tag.Frames[static_cast<size_t>(i)]->ID) != "TXXX") continue;
        std::u16string description;
        std::vector<std::u16string> values;
        Tag.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
        if (upperAscii(description) == upperAscii(Description)) any = Tag.DeleteFrame(i) || any;
    }
    return any;
}

void TTags::LoadNullTerminatedWAVRIFFINFOStrings(const std::vector<std::u16string>& TagList) {
    WAVTag->Clear();
    for (const std::u16string& entry : TagList) {
        const auto eq = entry.find(u'=');
        if (eq == std::u16string::npos || eq == 0) continue;
        WAVTag->AddFrame(entry.substr(0, eq))->SetAsText(entry.substr(eq + 1));
    }
    WAVTag->Loaded = true;
    Loaded = true;
}

void TTags::LoadNullTerminatedStrings(const std::u16string& TagType,
                                      const std::vector<std::u16string>& TagList) {
    for (const std::u16string& entry : TagList) {
        const auto eq = entry.find(u'=');
        if (eq == std::u16string::npos) {
            Add(TagType)->Value = entry;
        } else if (sameText(entry.substr(0, eq), u"METADATA_BLOCK_PICTURE")) {
            TCoverArt* picture =
                AddCoverArt(u"Cover art " + u16(std::to_string(CoverArtCount() + 1).c_str()));
            TOpusVorbisCoverArtInfo info;
            if (DecodeOggPictureField(entry.substr(eq + 1), picture->Stream, info)) {
                picture->CoverType = info.PictureType;
                picture->MIMEType = info.MIMEType;
                picture->Description = info.Description;
                picture->Width = info.Width;
                picture->Height = info.Height;
                picture->ColorDepth = info.ColorDepth;
                picture->NoOfColors = info.NoOfColors;
                picture->PictureFormat = PictureFormatFromMIMEType(info.MIMEType);
                picture->Stream.SeekTo(0);
            } else {
                DeleteCoverArt(picture->GetIndex()); // not a picture block
            }
        } else {
            Add(entry.substr(0, eq))->Value = entry.substr(eq + 1);
        }
    }
    Loaded = true;
}

} // namespace tags
