// TTags: the format-neutral tag container. It holds one object of every
// format module, loads a file, stream or memory block through all of them,
// merges what they found into one list of named text fields and one list of
// pictures, and writes the lists back through the module that suits a file.
#pragma once

#include "apev2/apev2_tag.hpp"
#include "attributes/source_audio_attributes.hpp"
#include "container/tag.hpp"
#include "container/tag_types.hpp"
#include "flac/flac_tag.hpp"
#include "id3v1/id3v1_tag.hpp"
#include "id3v2/id3v2_tag.hpp"
#include "mp4/mp4_tag.hpp"
#include "ogg/opus_tag.hpp"
#include "wav/wav_tag.hpp"
#include "wma/wma_tag.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tags {

// What a caller hangs on the container's two free references; the container
// frees them with itself.
class TUserObject {
public:
    virtual ~TUserObject() = default;
};

class TTags {
public:
    TTags();
    ~TTags();
    TTags(const TTags&) = delete;
    TTags& operator=(const TTags&) = delete;

    std::u16string FileName; // the file last loaded by LoadFromFile
    bool Loaded = false;
    TTagPriority TagLoadPriority;
    std::unique_ptr<TAPEv2Tag> APEv2Tag;
    std::unique_ptr<TFlacTag> FlacTag;
    std::unique_ptr<TID3v1Tag> ID3v1Tag;
    std::unique_ptr<TID3v2Tag> ID3v2Tag;
    std::unique_ptr<TMP4Tag> MP4Tag;
    std::unique_ptr<TOpusTag> OggVorbisAndOpusTag;
    std::unique_ptr<TWAVTag> WAVTag;
    std::unique_ptr<TWMATag> WMATag;
    std::vector<std::unique_ptr<TTag>> Tags;
    std::vector<std::unique_ptr<TCoverArt>> CoverArts;
    std::unique_ptr<TSourceAudioAttributes> SourceAudioAttributes;
    bool UpperCaseFieldNamesToWrite = true;
    bool MP4KeepPadding = true;
    bool ParseWavPackAudioAttributes = false;
    bool ParseMusePackAudioAttributes = false;
    bool ParseAudioAttributes = true;
    bool ParseCoverArts = true;
    std::unique_ptr<TUserObject> User1, User2;
    bool PreserveFileDate = false;
    bool ID3v2WriteUTF8Text = false;
    TID3v2Frames* ID3v2FramesContext() { return ID3v2Tag.get(); }

    // --- loading (result codes: see tag_types.hpp and the mapping functions)
    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& Stream, bool Buffered);
    int LoadFromMemory(const void* Address, int32_t Size);
    // The tag blocks of an audio-layer channel (ID3v1, ID3v2, Ogg comments,
    // APE and MP4 items, ...); 11 when libbass.so is not in the process, 12
    // when it has no BASS_ChannelGetTags.
    int LoadFromBASS(uint32_t Channel);
    // Merges the loaded format objects into the lists by TagLoadPriority.
    void LoadTags();

    // --- saving
    int SaveToFile(const std::u16string& _FileName, TTagType TagType);
    int SaveToStream(TStream& Stream, bool Buffered, TTagType TagType);

    // --- the field list (names compared ignoring the case of ASCII letters)
    TTag* Add(const std::u16string& Name);
    TTag* Tag(const std::u16string& Name);
    int Exists(const std::u16string& Name) const;
    std::u16string GetTag(const std::u16string& Name) const;
    int SetTag(const std::u16string& Name, const std::u16string& Text);
    int SetList(const std::u16string& Name, const std::vector<std::u16string>& List);
    int TypeCount(const std::u16string& Name) const;
    int Count() const { return static_cast<int>(Tags.size()); }
    // Deep delete: the field goes from the list and from every format object.
    bool Delete(int Index);
    bool Delete(const std::u16string& Name);
    // Takes the field out of the list only.
    bool Remove(int Index);
    int Clear(const std::u16string& Name);
    void DeleteAllTags();
    void Clear();
    static bool ItemAlreadyOnList(const std::vector<std::u16string>& List,
                                  const std::u16string& Item);
    bool GetMultipleList(const std::u16string& Name, std::vector<std::u16string>& List) const;
    void RemoveEmptyTags();
    void ReSetAlreadyParsedState();

    // --- pictures
    int CoverArtCount() const { return static_cast<int>(CoverArts.size()); }
    TCoverArt* CoverArt(const std::u16string& Name);
    TCoverArt* AddCoverArt(const std::u16string& Name);
    TCoverArt* AddCoverArt(const std::u16string& Name, TStream& Stream,
                           const std::u16string& MIMEType);
    TCoverArt* AddCoverArt(const std::u16string& Name, const std::u16string& _FileName);
    bool DeleteCoverArt(int Index);
    void DeleteAllCoverArts();

    bool Assign(const TTags& Source);
    int64_t Size() const;

    bool ClearAllID3v2FramesByID(TID3v2Tag& Tag, const char* ID);
    bool ClearAllID3v2FramesTXXXByDescription(TID3v2Tag& Tag, const std::u16string& Description);
    // One field per entry: "name=value", or the whole entry under TagType.
    void LoadNullTerminatedStrings(const std::u16string& TagType,
                                   const std::vector<std::u16string>& TagList);
    // "IART=text" entries as the WAV tag's INFO frames (which it replaces).
    void LoadNullTerminatedWAVRIFFINFOStrings(const std::vector<std::u16string>& TagList);

    // --- the format modules' three operations
    void LoadAPEv2Tags();
    void LoadFlacTags();
    void LoadID3v1Tags();
    void LoadID3v2Tags();
    void LoadMP4Tags();
    void LoadOggVorbisAndOpusTags();
    void LoadWAVTags();
    void LoadWMATags();
    bool LoadAPEv2CoverArts(TAPEv2Tag& FromAPEv2Tag);
    bool LoadMP4CoverArts(TMP4Tag& FromMP4Tag);
    bool LoadID3v2CoverArts(TID3v2Tag& FromID3v2Tag);
    bool LoadOggVorbisAndOpusCoverArts(TOpusTag& FromOggTag);
    bool LoadFlacCoverArts(TFlacTag& FromFlacTag);
    void PrepareAPEv2Tag();
    void PrepareFlacTag();
    void PrepareID3v1Tag();
    void PrepareID3v2Tag();
    void PrepareMP4Tag();
    void PrepareOggVorbisAndOpusTag();
    void PrepareWAVTag();
    void PrepareWMATag();
    int SaveAPEv2Tag(const std::u16string& _FileName, TStream* Stream);
    int SaveFlacTag(const std::u16string& _FileName, bool Buffered, TStream* Stream);
    int SaveID3v1Tag(const std::u16string& _FileName, TStream* Stream);
    int SaveID3v2Tag(const std::u16string& _FileName, bool Buffered, TStream* Stream);
    int SaveMP4Tag(const std::u16string& _FileName, bool Buffered, TStream* Stream);
    int SaveOggVorbisAndOpusTag(const std::u16string& _FileName, TStream* Stream);
    int SaveWAVTag(const std::u16string& _FileName, TStream* Stream);
    int SaveWMATag(const std::u16string& _FileName);

    // Removes (not deletes) every field named `Name`: a format's loader does
    // this before it adds the fields of that name.
    void RemoveAllNamed(const std::u16string& Name);

private:
    // Loads every format row from the one open `stream`.
    void LoadFormats(TStream& stream, const std::u16string& fileName, bool buffered);
};

// What a stream or file holds (TAudioContentType values).
int AudioContentTypeOfStream(TStream& Stream);
int AudioContentTypeOfFile(const std::u16string& FileName);
// The tag types a file gets by its extension when nothing else decides.
TTagTypes DefaultTagTypesForExtension(const std::u16string& FileName);

// Module result codes in the container's numbering (each format row's
// table, container/format_registry.hpp).
int MapAPEv2Code(int code);
int MapOggCode(int code);
int MapID3v2Code(int code);
int MapWAVCode(int code);
int MapMP4Code(int code);
int MapFlacCode(int code);
int MapID3v1Code(int code);
int MapWMACode(int code);

} // namespace tags
