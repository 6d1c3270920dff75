// TMP4Tag: the item list of MP4 files (M4A, M4B, MP4, ...) under
// moov/udta/meta/ilst, the Windows "Xtra" atom under moov/udta, and what the
// movie tells of its media (play time, bit rate, the audio track's format,
// channels, sample size and rate, the video track's picture size).
//
// Loading reads everything into the items (mp4_atoms.hpp) and Xtra entries
// (mp4_xtra.hpp) together with where moov, udta, meta, ilst and mdat lie.
// Saving rebuilds "moov" around the items (mp4_save.cpp): in place when it
// fits the room the old one and the free space after it leave, else by a
// rewrite of the whole file that replaces it only once complete; the chunk
// offsets of every track follow the media data wherever it moves.
#pragma once

#include "mp4/mp4_atoms.hpp"
#include "mp4/mp4_media.hpp"
#include "mp4/mp4_xtra.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tags {

// Whether the freeform items' Xtra alternatives are read and written.
enum TMP4XtraUsageConversion {
    mp4eucNone,
    mp4eucParse,
    mp4eucWrite,
    mp4eucParseAndWrite,
    mp4eucWriteJustXtra,
};
// Which wins when a freeform item and its Xtra alternative both have a text.
enum TMP4XtraPriority { mp4epXtraHasPriority, mp4epCommonHasPriority };

class TMP4Tag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1; // an MP4 file without an item list
    static constexpr int kCannotOpen = 4;
    static constexpr int kLoadFailed = 5;  // a damaged atom, for one
    static constexpr int kWriteFailed = 6; // the new file could not be written or placed
    static constexpr int kTooLarge = 7;    // a box would outgrow its size field
    static constexpr int kVersionNotSupported = 8;
    static constexpr int kNotMP4 = 9; // the first box is not "ftyp"
    static constexpr int kNoWriteAccess = 10;
    static constexpr int kStcoNotCorrected = 11; // the chunk offsets could not all be moved
    static constexpr int kCo64NotCorrected = 12;
    static constexpr int kNotSupported = 0xFFFF;

    TMP4Tag() = default;
    TMP4Tag(const TMP4Tag&) = delete;
    TMP4Tag& operator=(const TMP4Tag&) = delete;

    // --- layout of the file last loaded (positions of headers, sizes with
    // headers; -1 and 0 for an atom it does not have)
    bool FValid = false;   // the file starts with "ftyp"
    bool FDamaged = false; // a walk met a damaged atom: the items may be incomplete
    int64_t FFileSize = 0;
    int64_t FAtomftypPosition = -1, FAtomftypSize = 0;
    int64_t FAtommdatPosition = -1,
            FAtommdatSize = 0; // the first "mdat"; may reach past a cut file's end
    int64_t FAtommoovPosition = -1, FAtommoovSize = 0;
    int64_t FAtomudtaPosition = -1, FAtomudtaSize = 0;
    int64_t FAtommetaPosition = -1, FAtommetaSize = 0;
    int64_t FAtomilstPosition = -1, FAtomilstSize = 0;

    // --- media facts
    double FPlaytime = 0; // seconds
    int FAudioChannelCount = 0;
    int FAudioResolution = 0; // bits per sample
    int FAudioSampleRate = 0;
    int FBitRate = 0; // kbit/s, from the media data and the play time
    int FVideoWidth = 0, FVideoHeight = 0;
    TMP4AudioFormat FAudioFormat = mp4afUnknown;

    std::u16string FileName;
    bool Loaded = false;                          // at least one item was read
    std::vector<std::unique_ptr<TMP4Atom>> Atoms; // the items, in file order
    std::vector<std::unique_ptr<TMP4Xtra>> Xtras;
    uint8_t Version = 0; // of the "meta" atom
    uint32_t Flags = 0;  // 24 bits

    // --- options
    uint32_t PaddingToWrite = 4096;
    bool KeepPadding = true;
    bool ParseXtra = true;
    TMP4XtraUsageConversion XtraUsageConversion = mp4eucParseAndWrite;
    TMP4XtraPriority XtraPriority = mp4epXtraHasPriority;
    bool ParseCoverArts = true;
    bool ParseMediaAttributes = true;
    bool PreserveFileDateTime = false;

    void Clear();
    // kCannotOpen when the file can't be opened; else LoadFromStream, buffered.
    int LoadFromFile(const std::u16string& MP4FileName);
    // Reads from the stream's start; its position is put back. kOk with an
    // item list of at least one item, kNoTag for an MP4 file without one,
    // kNotMP4 when the first atom is not "ftyp", kLoadFailed when a damaged
    // atom ended a walk (the items read before it stay).
    int LoadFromStream(TStream& MP4Stream, bool Buffered = false);
    // Saves the items and Xtra entries into the file (created when missing).
    // kOk; kNotMP4 when it is no MP4 file; kLoadFailed when its atoms are
    // damaged; kWriteFailed when writing failed (the file as it was);
    // kStcoNotCorrected / kCo64NotCorrected when a chunk offset table does
    // not hold its count, the media data would move past what a 32-bit
    // "stco" offset reaches, or the movie's fragments would have to move
    // (nothing written).
    int SaveToFile(const std::u16string& MP4FileName);
    // The same into a stream; a rewrite is assembled in memory first.
    int SaveToStream(TStream& MP4Stream);

    // --- items (types as text: "©nam", see MP4FourCC)
    int Count() const { return static_cast<int>(Atoms.size()); }
    TMP4Atom* AddAtom(const std::u16string& AtomName);
    bool DeleteAtom(int Index);
    // The first item of that type; DeleteAllAtoms every one.
    bool DeleteAtom(const std::u16string& AtomName);
    int DeleteAllAtoms(const std::u16string& AtomName);
    bool DeleteAtomCommon(const std::u16string& _name, const std::u16string& _mean);
    bool DeleteXtra(const std::u16string& FieldName);
    void ClearXtras() { Xtras.clear(); }
    TMP4Xtra* AddXtra(const std::u16string& FieldName);
    // The first item of that type.
    TMP4Atom* FindAtom(const std::u16string& AtomName) const;
    // The first freeform item ("----") with that name and mean, compared
    // exactly.
    TMP4Atom* FindAtomCommon(const std::u16string& _name, const std::u16string& _mean) const;
    // The Xtra entry of that name, ignoring case.
    TMP4Xtra* FindAtomXtra(const std::u16string& FieldName) const;
    int XtraCount() const { return static_cast<int>(Xtras.size()); }

    // The first item of that type: its first value's text (an integer in
    // decimal), integer, truth and "name=value" list.
    std::u16string GetText(const std::u16string& AtomName) const;
    std::optional<int64_t> GetInteger(const std::u16string& AtomName) const;
    bool GetBool(const std::u16string& AtomName) const;
    bool GetList(const std::u16string& AtomName, std::vector<std::u16string>& List) const;
    // The text of each item of that type.
    std::vector<std::u16string>
    GetMultipleValuesMultipleAtoms(const std::u16string& AtomName) const;

    // Setters act on the first item of the type and make it when missing;
    // the item then holds just the value set. An empty text deletes it.
    void SetText(const std::u16string& AtomName, const std::u16string& Text);
    // A big-endian integer of 1, 2, 4, 6 or 8 bytes.
    void SetInteger(const std::u16string& AtomName, uint64_t Value, size_t Bytes);
    void SetInteger8(const std::u16string& AtomName, uint8_t Value) {
        SetInteger(AtomName, Value, 1);
    }
    void SetInteger16(const std::u16string& AtomName, uint16_t Value) {
        SetInteger(AtomName, Value, 2);
    }
    void SetInteger32(const std::u16string& AtomName, uint32_t Value) {
        SetInteger(AtomName, Value, 4);
    }
    void SetInteger64(const std::u16string& AtomName, uint64_t Value) {
        SetInteger(AtomName, Value, 8);
    }
    void SetBool(const std::u16string& AtomName, bool Value) { SetInteger(AtomName, Value, 1); }
    void SetList(const std::u16string& AtomName, const std::vector<std::u16string>& List);
    // One item of the type per non-empty value, replacing all of them.
    void SetMultipleValuesMultipleAtoms(const std::u16string& AtomName,
                                        const std::vector<std::u16string>& Values);
    // One item whose text is the values joined by `Separator`.
    void SetMultipleValuesCommaSeparated(const std::u16string& AtomName,
                                         const std::vector<std::u16string>& Values,
                                         const std::u16string& Separator = u", ");

    // "gnre" (an ID3v1 genre number from 1) as its name, else "©gen".
    std::u16string GetGenre() const;
    // Both genre items go; a name of the ID3v1 list (any case) is written as
    // "gnre", any other as "©gen".
    void SetGenre(const std::u16string& Genre);
    // Number and total; both 0 delete the item.
    void SetTrack(int Track, int Total);
    void SetDisc(int Disc, int Total);
    // False, with the item unchanged, for a name not in the table.
    bool SetMediaType(const std::u16string& MediaType);
    bool SetPurchaseCountry(const std::u16string& Country);
    // "trkn" and "disk": 2 bytes, then the number and the total (16 bits
    // each); 0 when missing.
    int GetTrack() const;
    int GetTotalTracks() const;
    int GetDisc() const;
    int GetTotalDiscs() const;
    // "stik" by its name ("Music", "Audiobook", ...); empty when unknown.
    std::u16string GetMediaType() const;
    // "sfID" by the store's country name; empty when unknown.
    std::u16string GetPurchaseCountry() const;

    // The freeform item's text, or, where the name has a Windows
    // counterpart and the Xtra entries are read, that entry's text.
    std::u16string GetCommon(const std::u16string& _name, const std::u16string& _mean) const;
    // An Xtra entry's text (several values joined by ";" when
    // `MultipleValues`) and integer.
    std::u16string GetTextXtra(const std::u16string& FieldName, bool MultipleValues = false) const;
    std::optional<uint64_t> GetIntegerXtra(const std::u16string& FieldName) const;
    // The freeform item (empty value: deleted), and, as the conversion
    // option says, its Windows counterpart.
    void SetCommon(const std::u16string& _name, const std::u16string& _mean,
                   const std::u16string& Value);
    void SetTextXtra(const std::u16string& FieldName, const std::u16string& Text);
    void SetIntegerXtra(const std::u16string& FieldName, uint64_t Value);

    // Data atoms of the "covr" items.
    int CoverArtCount() const;
    // The "covr" data atom of that index, counted over all "covr" items.
    const TMP4AtomData* CoverArt(int Index) const;

    // The item list as a save writes it: 8 + every item's size, or 0
    // without items.
    int64_t CalculateSize() const;
    int64_t CalculateTagSize() const { return CalculateSize(); }
    void Assign(const TMP4Tag& Source);
    void ReSetAlreadyParsedState();

private:
    // Reads into memory the values a load left in `s` (pictures not
    // parsed); false when they are no longer where the load found them.
    bool ReadSkippedValues(TStream& s);
    using Rewriter = std::function<int(const std::function<bool(TStream&)>&)>;
    int Save(TStream& target, const Rewriter& rewrite);
    int Read(TStream& s);
    // The children of "moov": the movie header's facts, the tracks' facts
    // and "udta".
    bool ReadMovie(TStream& s, const mp4::TAtomHeader& moov, int64_t mdatSize);
    bool ReadUserData(TStream& s, const mp4::TAtomHeader& udta);
    bool ReadItemList(TStream& s, const mp4::TAtomHeader& ilst);
    // One item; false when a damaged child makes it unreadable.
    bool ReadItem(TStream& s, const mp4::TAtomHeader& item);

    mp4::TWalkBudget FBudget;
    size_t FValues = 0; // data atoms and kept children read, over all items
};

} // namespace tags
