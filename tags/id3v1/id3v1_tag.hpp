// TID3v1Tag: the 128-byte ID3v1 / ID3v1.1 tag at the end of a file, and the
// Lyrics3 version 2 block that may stand in front of it.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tags {

// One field of a Lyrics3 v2 block: a three-letter name ("IND", "LYR", "EAL",
// "EAR", "ETT", ...) and its text.
struct TLyrics3Field {
    std::string Name;
    std::u16string Value;
};

class TID3v1Tag {
public:
    // Result codes of the module.
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = 3;  // file missing or can't be opened
    static constexpr int kReadFailed = 4;  // reading failed (also while preparing a save)
    static constexpr int kWriteFailed = 5; // writing failed
    static constexpr int kNoTag = 0xFFFF;  // no tag found, or any other failure

    static constexpr size_t kTagSize = 128;

    TID3v1Tag();

    uint32_t LyricsSize = 0; // the Lyrics3 block's size with its 15 closing bytes
    int64_t FileSize = 0;
    std::u16string SourceFileName;
    bool Loaded = false;
    bool Revision1 = false; // carries a track number (ID3v1.1)
    std::u16string Title, Artist, Album, Year, Comment;
    uint8_t Track = 0;
    std::u16string TrackString; // decimal, empty without a track
    std::u16string Genre;
    std::vector<TLyrics3Field> LyricsFrames;

    // Settings.
    bool LyricsHasTimeStamp = false;
    bool InhibitTracksForRandomSelection = false;
    bool TrimText = true;
    bool TreatUnknownGenresAsOther = false;
    bool ReturnANSIText = true; // decode texts as Windows-1252, else ISO-8859-1
    bool SetANSIText = true;    // encode texts as Windows-1252, else the low byte
    bool PreserveFileDateTime = false;

    void Clear();
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& TagStream);
    // The 128 bytes at `MemoryAddress`.
    int LoadFromMemory(const void* MemoryAddress);
    int SaveToFile(const std::u16string& FileName, bool WriteLyricsTag);
    int SaveToStream(TStream& TagStream);
    void Assign(const TID3v1Tag& Source);

    std::u16string GetLyrics() const;
    void SetLyrics(const std::u16string& Lyrics);
    // Appends a field; returns its index.
    int AddLyricsFrame(const std::string& Name, const std::u16string& Value);
    // Index of the first field with that name, or -1.
    int FindLyricsFrame(const std::string& Name) const;
    bool DeleteLyricsFrame(int Index);
    // Reads the Lyrics3 block in front of the tag at the stream's end.
    int LoadLyricsTag(TStream& TagStream);
    // Writes the Lyrics3 block at the stream's position.
    int LyricsTagSaveToStream(TStream& TagStream);
};

} // namespace tags
