// Loading through every format module, merging by priority, saving through
// the module a file calls for, and the deep delete that keeps a removed
// field from coming back out of a format object.
#include "container/tags.hpp"

#include "id3v2/id3v2_mapping.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <cstring>
#include <dlfcn.h>

#include <algorithm>

namespace tags {

namespace {

// Each module loads in its own guard: one that fails contributes nothing and
// the next still runs.
template <typename F> void guarded(F&& load) {
    try {
        load();
    } catch (...) {
    }
}

constexpr TTagType kSaveOrder[] = {ttAPEv2, ttFlac,       ttID3v1, ttID3v2,
                                   ttMP4,   ttOpusVorbis, ttWAV,   ttWMA};

} // namespace

// --- loading

int TTags::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    Loaded = false;
    const std::string path = text::pathFromUtf16(_FileName);
    if (!FileExists(path)) return result::kCannotOpen;
    guarded([&] { APEv2Tag->LoadFromFile(_FileName); });
    guarded([&] { FlacTag->LoadFromFile(_FileName); });
    guarded([&] { ID3v1Tag->LoadFromFile(_FileName); });
    guarded([&] {
        ID3v2Tag->ParseAudioAttributes = ParseAudioAttributes;
        ID3v2Tag->ParseCoverArts = ParseCoverArts;
        ID3v2Tag->LoadFromFile(_FileName, true);
        ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
        ID3v2Tag->DeCompressAllFrames();
    });
    guarded([&] {
        MP4Tag->ParseCoverArts = ParseCoverArts;
        MP4Tag->LoadFromFile(_FileName);
    });
    guarded([&] { OggVorbisAndOpusTag->LoadFromFile(_FileName); });
    guarded([&] { WAVTag->LoadFromFile(_FileName); });
    if (!ID3v2Tag->Loaded && !WAVTag->Loaded && AudioContentTypeOfFile(_FileName) == actUnknown)
        guarded([&] { WMATag->LoadFromFile(_FileName); });
    FileName = _FileName;
    Loaded = APEv2Tag->Loaded || FlacTag->Loaded || ID3v1Tag->Loaded || ID3v2Tag->Loaded ||
             MP4Tag->Loaded || OggVorbisAndOpusTag->Loaded || WAVTag->Loaded || WMATag->Loaded;
    LoadTags();
    return result::kOk;
}

int TTags::LoadFromStream(TStream& Stream, bool Buffered) {
    Clear();
    Loaded = false;
    if (Stream.GetSize() <= 0) return result::kCannotOpen;
    auto each = [&](auto&& load) {
        guarded([&] {
            if (Stream.SeekTo(0)) load();
        });
    };
    each([&] { APEv2Tag->LoadFromStream(Stream); });
    each([&] { FlacTag->LoadFromStream(Stream); });
    each([&] { ID3v1Tag->LoadFromStream(Stream); });
    each([&] {
        ID3v2Tag->ParseAudioAttributes = ParseAudioAttributes;
        ID3v2Tag->ParseCoverArts = ParseCoverArts;
        ID3v2Tag->LoadFromStream(Stream, Buffered);
        ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
        ID3v2Tag->DeCompressAllFrames();
    });
    each([&] { MP4Tag->LoadFromStream(Stream); });
    each([&] { OggVorbisAndOpusTag->LoadFromStream(Stream); });
    each([&] { WAVTag->LoadFromStream(Stream); });
    FileName.clear();
    Loaded = APEv2Tag->Loaded || FlacTag->Loaded || ID3v1Tag->Loaded || ID3v2Tag->Loaded ||
             MP4Tag->Loaded || OggVorbisAndOpusTag->Loaded || WAVTag->Loaded;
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

} // namespace

int TTags::LoadFromBASS(uint32_t Channel) {
    Clear();
    Loaded = false;
    // The audio layer must already be in the process; it is never loaded here.
    void* bass = dlopen("libbass.so", RTLD_NOW | RTLD_NOLOAD);
    if (!bass) return result::kBassNotLoaded;
    using GetTags = const char* (*)(uint32_t, uint32_t);
    const auto getTags = reinterpret_cast<GetTags>(dlsym(bass, "BASS_ChannelGetTags"));
    dlclose(bass); // the process keeps its own reference
    if (!getTags) return result::kBassTagsMissing;

    if (const char* v1 = getTags(Channel, 0)) ID3v1Tag->LoadFromMemory(v1);
    if (const char* v2 = getTags(Channel, 1)) {
        // The block is the whole tag: its size field says how long.
        if (const auto size = ID3v2TagSize({reinterpret_cast<const uint8_t*>(v2), 10})) {
            ID3v2Tag->ParseCoverArts = ParseCoverArts;
            ID3v2Tag->LoadFromMemory(v2, static_cast<size_t>(*size));
            ID3v2Tag->RemoveUnsynchronisationOnAllFrames();
            ID3v2Tag->DeCompressAllFrames();
        }
    }
    static constexpr std::pair<uint32_t, const char16_t*> kStringBlocks[] = {
        {2, u"OGG TAG"},
        {3, u"HTTP TAG"},
        {4, u"ICY TAG"},
        {5, u"META TAG"},
        {6, u"APE TAG"},
        {7, u"MP4 TAG"},
        {10, u"LYRICS3 TAG"},
        {13, u"MF TAG"},
        {0x103, u"RIFF DISP TAG"},
        {0x10000, u"MOD MUSIC NAME"},
        {8, u"WMA TAG"}};
    for (const auto& [type, name] : kStringBlocks)
        if (const char* block = getTags(Channel, type))
            LoadNullTerminatedStrings(name, nullTerminatedStrings(block));
    Loaded = Loaded || ID3v1Tag->Loaded || ID3v2Tag->Loaded;
    LoadTags();
    return result::kOk;
}

bool TTags::FormatLoaded(TTagType type) const {
    switch (type) {
    case ttAPEv2:
        return APEv2Tag->Loaded;
    case ttFlac:
        return FlacTag->Loaded;
    case ttID3v1:
        return ID3v1Tag->Loaded;
    case ttID3v2:
        return ID3v2Tag->Loaded;
    case ttMP4:
        return MP4Tag->Loaded;
    case ttOpusVorbis:
        return OggVorbisAndOpusTag->Loaded;
    case ttWAV:
        return WAVTag->Loaded;
    case ttWMA:
        return WMATag->Loaded;
    default:
        return false;
    }
}

void TTags::LoadFormat(TTagType type) {
    switch (type) {
    case ttAPEv2:
        return LoadAPEv2Tags();
    case ttFlac:
        return LoadFlacTags();
    case ttID3v1:
        return LoadID3v1Tags();
    case ttID3v2:
        return LoadID3v2Tags();
    case ttMP4:
        return LoadMP4Tags();
    case ttOpusVorbis:
        return LoadOggVorbisAndOpusTags();
    case ttWAV:
        return LoadWAVTags();
    case ttWMA:
        return LoadWMATags();
    default:
        return;
    }
}

void TTags::LoadTags() {
    // Lowest priority first: each loader replaces what an earlier one put
    // under the same name, so the highest-priority format wins.
    for (size_t i = TagLoadPriority.size(); i-- > 0;)
        if (FormatLoaded(TagLoadPriority[i])) LoadFormat(TagLoadPriority[i]);
}

// --- saving

int TTags::SaveFormat(TTagType type, const std::u16string& _FileName, TStream* Stream,
                      bool Buffered) {
    switch (type) {
    case ttAPEv2:
        return SaveAPEv2Tag(_FileName, Stream);
    case ttFlac:
        return SaveFlacTag(_FileName, Buffered, Stream);
    case ttID3v1:
        return SaveID3v1Tag(_FileName, Stream);
    case ttID3v2:
        return SaveID3v2Tag(_FileName, Buffered, Stream);
    case ttMP4:
        return SaveMP4Tag(_FileName, Buffered, Stream);
    case ttOpusVorbis:
        return SaveOggVorbisAndOpusTag(_FileName, Stream);
    case ttWAV:
        return SaveWAVTag(_FileName, Stream);
    case ttWMA:
        return Stream ? 10 : SaveWMATag(_FileName);
    default:
        return result::kNothingSaved;
    }
}

int TTags::SaveToFile(const std::u16string& _FileName, TTagType TagType) {
    const std::string path = text::pathFromUtf16(_FileName);
    const std::optional<timespec> fileTime = ModificationTime(path);
    int last = result::kNothingSaved;
    if (TagType == ttAutomatic) {
        bool saved = false;
        // a. The file that was loaded: every format it had, in place.
        if (!FileName.empty() && _FileName == FileName) {
            for (TTagType t : kSaveOrder) {
                if (!FormatLoaded(t)) continue;
                last = SaveFormat(t, _FileName, nullptr, true);
                if (last == result::kOk && t != ttID3v1) saved = true;
            }
        }
        // b. Otherwise what the file holds decides.
        if (!saved) {
            const int content = AudioContentTypeOfFile(_FileName);
            switch (content) {
            case actMonkeysAudio:
            case actOptimFROG:
            case actMusepack:
            case actWavPack:
                last = SaveFormat(ttAPEv2, _FileName, nullptr, true);
                saved = last == result::kOk;
                break;
            case actFLAC:
            case actOggFLAC:
                last = SaveFormat(ttFlac, _FileName, nullptr, true);
                saved = last == result::kOk;
                break;
            case actMPEG:
            case actRIFFWAVE:
            case actRF64:
            case actAIFF:
            case actAIFC:
            case actDSDIFF:
            case actDSF:
                for (const char* id : {"SEFC", "SESC", "TLEN"})
                    ID3v2Tag->DeleteFrame(MakeFrameID(id));
                last = SaveFormat(ttID3v2, _FileName, nullptr, true);
                saved = last == result::kOk;
                if (content == actRIFFWAVE || content == actRF64) {
                    last = SaveFormat(ttWAV, _FileName, nullptr, true);
                    saved = saved || last == result::kOk;
                }
                break;
            case actMP4:
                last = SaveFormat(ttMP4, _FileName, nullptr, true);
                saved = last == result::kOk;
                break;
            case actOggOpus:
            case actOggVorbis:
            case actOggTheora:
                last = SaveFormat(ttOpusVorbis, _FileName, nullptr, true);
                saved = last == result::kOk;
                break;
            default:
                break;
            }
        }
        // c. Still nothing: the extension decides.
        if (!saved) {
            const TTagTypes types = DefaultTagTypesForExtension(_FileName);
            for (TTagType t : kSaveOrder)
                if (types & TagTypeBit(t)) last = SaveFormat(t, _FileName, nullptr, true);
        }
    } else {
        last = SaveFormat(TagType, _FileName, nullptr, true);
    }
    if (PreserveFileDate && fileTime) RestoreModificationTime(path, *fileTime);
    return last;
}

int TTags::SaveToStream(TStream& Stream, bool Buffered, TTagType TagType) {
    if (TagType != ttAutomatic) return SaveFormat(TagType, u"", &Stream, Buffered);
    const int content = AudioContentTypeOfStream(Stream);
    switch (content) {
    case actMonkeysAudio:
    case actOptimFROG:
    case actMusepack:
    case actWavPack:
        return SaveFormat(ttAPEv2, u"", &Stream, Buffered);
    case actFLAC:
    case actOggFLAC:
        return SaveFormat(ttFlac, u"", &Stream, Buffered);
    case actMPEG:
    case actRIFFWAVE:
    case actRF64:
    case actAIFF:
    case actAIFC:
    case actDSDIFF:
    case actDSF: {
        int last = SaveFormat(ttID3v2, u"", &Stream, Buffered);
        if (content == actRIFFWAVE || content == actRF64)
            last = SaveFormat(ttWAV, u"", &Stream, Buffered);
        return last;
    }
    case actMP4:
        return SaveFormat(ttMP4, u"", &Stream, Buffered);
    case actOggOpus:
    case actOggVorbis:
        return SaveFormat(ttOpusVorbis, u"", &Stream, Buffered);
    default:
        return result::kNothingSaved;
    }
}

// --- deep delete

bool TTags::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    const TTag& tag = *Tags[static_cast<size_t>(Index)];
    const std::u16string N = tag.Name, V = tag.Value;
    const std::u16string upper = upperAscii(N);

    // ID3v1: the fixed fields.
    if (upper == u"TITLE") ID3v1Tag->Title.clear();
    if (upper == u"ARTIST") ID3v1Tag->Artist.clear();
    if (upper == u"ALBUM") ID3v1Tag->Album.clear();
    if (upper == u"YEAR") ID3v1Tag->Year.clear();
    if (upper == u"COMMENT") ID3v1Tag->Comment.clear();
    if (upper == u"GENRE") ID3v1Tag->Genre.clear();
    if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
        ID3v1Tag->Track = 0;
        ID3v1Tag->TrackString.clear();
    }

    // ID3v2: user-defined frames by description and value, else the mapped frame.
    TID3v2Tag& id3 = *ID3v2Tag;
    if (tag.ExtTagType == ettTXXX) {
        for (int i = id3.FrameCount() - 1; i >= 0; --i) {
            if (FrameIDText(id3.Frames[static_cast<size_t>(i)]->ID) != "TXXX") continue;
            std::u16string description;
            std::vector<std::u16string> values;
            id3.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
            if (description == N && std::find(values.begin(), values.end(), V) != values.end())
                id3.DeleteFrame(i);
        }
    } else if (tag.ExtTagType == ettWXXX) {
        for (int i = id3.FrameCount() - 1; i >= 0; --i) {
            if (FrameIDText(id3.Frames[static_cast<size_t>(i)]->ID) != "WXXX") continue;
            std::u16string description, url;
            id3.GetUnicodeUserDefinedURLLink(i, description, url);
            if (description == N && url == V) id3.DeleteFrame(i);
        }
    } else if (const char* id = ID3v2FrameIDForName(upper)) {
        id3.DeleteFrame(MakeFrameID(id));
    }
    // FLAC and Ogg: every comment of that name and text.
    for (int i = FlacTag->Count() - 1; i >= 0; --i) {
        TVorbisComment& c = *FlacTag->Tags[static_cast<size_t>(i)];
        if (sameText(c.Name, N) && sameText(c.GetAsText(), V)) FlacTag->DeleteFrame(i);
    }
    for (int i = OggVorbisAndOpusTag->Count() - 1; i >= 0; --i) {
        TOpusTagFrame& f = *OggVorbisAndOpusTag->Frames[static_cast<size_t>(i)];
        if (f.Format == otffText && sameText(f.Name, N) && sameText(f.GetAsText(), V))
            OggVorbisAndOpusTag->DeleteFrame(i);
    }
    // APEv2, MP4, WAV and WMA hold nothing yet.
    Tags.erase(Tags.begin() + Index);
    return true;
}

// --- the rest

bool TTags::Assign(const TTags& Source) {
    try {
        Clear();
        FileName = Source.FileName;
        Loaded = Source.Loaded;
        if (Source.APEv2Tag->Loaded) APEv2Tag->Assign(*Source.APEv2Tag);
        if (Source.FlacTag->Loaded) FlacTag->Assign(*Source.FlacTag);
        if (Source.ID3v1Tag->Loaded) ID3v1Tag->Assign(*Source.ID3v1Tag);
        if (Source.ID3v2Tag->Loaded) ID3v2Tag->Assign(*Source.ID3v2Tag);
        if (Source.MP4Tag->Loaded) MP4Tag->Assign(*Source.MP4Tag);
        if (Source.OggVorbisAndOpusTag->Loaded)
            OggVorbisAndOpusTag->Assign(*Source.OggVorbisAndOpusTag);
        if (Source.WAVTag->Loaded) WAVTag->Assign(*Source.WAVTag);
        if (Source.WMATag->Loaded) WMATag->Assign(*Source.WMATag);
        LoadTags();
        return true;
    } catch (...) {
        return false;
    }
}

int64_t TTags::Size() const {
    int64_t size = 0;
    if (APEv2Tag->Loaded) size += APEv2Tag->CalculateTagSize();
    if (FlacTag->Loaded) size += FlacTag->CalculateTagSize();
    if (OggVorbisAndOpusTag->Loaded) size += OggVorbisAndOpusTag->CalculateTagSize();
    if (WMATag->Loaded) size += WMATag->CalculateTagSize();
    if (ID3v1Tag->Loaded) size += static_cast<int64_t>(TID3v1Tag::kTagSize);
    if (ID3v2Tag->Loaded) size += ID3v2Tag->Size;
    if (MP4Tag->Loaded) size += MP4Tag->CalculateTagSize();
    if (WAVTag->Loaded) size += WAVTag->CalculateTagSize();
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

// --- formats not read or written yet: they never load, and refuse to save.

void TTags::LoadAPEv2Tags() {}
void TTags::LoadMP4Tags() {}
void TTags::LoadWAVTags() {}
void TTags::LoadWMATags() {}
void TTags::PrepareAPEv2Tag() {}
void TTags::PrepareMP4Tag() {}
void TTags::PrepareWAVTag() {}
void TTags::PrepareWMATag() {}

namespace {
template <typename Module>
int saveModule(Module& m, const std::u16string& fileName, TStream* stream) {
    if (stream) {
        stream->SeekTo(0);
        return m.SaveToStream(*stream);
    }
    return m.SaveToFile(fileName);
}
} // namespace

int TTags::SaveAPEv2Tag(const std::u16string& _FileName, TStream* Stream) {
    APEv2Tag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareAPEv2Tag();
    return MapAPEv2Code(saveModule(*APEv2Tag, _FileName, Stream));
}

int TTags::SaveFlacTag(const std::u16string& _FileName, bool, TStream* Stream) {
    FlacTag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareFlacTag();
    return MapFlacCode(saveModule(*FlacTag, _FileName, Stream));
}

int TTags::SaveMP4Tag(const std::u16string& _FileName, bool, TStream* Stream) {
    MP4Tag->KeepPadding = MP4KeepPadding;
    PrepareMP4Tag();
    return MapMP4Code(saveModule(*MP4Tag, _FileName, Stream));
}

int TTags::SaveOggVorbisAndOpusTag(const std::u16string& _FileName, TStream* Stream) {
    OggVorbisAndOpusTag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareOggVorbisAndOpusTag();
    return MapOggCode(saveModule(*OggVorbisAndOpusTag, _FileName, Stream));
}

int TTags::SaveWAVTag(const std::u16string& _FileName, TStream* Stream) {
    PrepareWAVTag();
    return MapWAVCode(saveModule(*WAVTag, _FileName, Stream));
}

int TTags::SaveWMATag(const std::u16string& _FileName) {
    PrepareWMATag();
    return MapWMACode(WMATag->SaveToFile(_FileName));
}

} // namespace tags
