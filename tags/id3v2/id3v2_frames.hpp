// TID3v2Frames: an ordered list of frames (a tag's, or a chapter's embedded
// ones) with the operations that read and write frame contents.
#pragma once

#include "id3v2/id3v2_frame.hpp"

#include <optional>

namespace tags {

class TID3v2Tag;

// How a frame's data is laid out, by its identifier.
enum class FrameContent {
    Text = 1,
    UserText = 2,        // TXXX
    Language = 3,        // COMM, USLT
    List = 4,            // TIPL, TMCL
    URL = 5,             // W... other than WXXX
    UserURL = 6,         // WXXX
    Counter = 7,         // PCNT
    Binary = 8,          // APIC, GEOB and everything not listed
    TableOfContents = 9, // CTOC
    Chapter = 10,        // CHAP
    Private = 11,        // PRIV
};
FrameContent FrameContentOf(const FrameID& id);

// A comment or lyrics frame's fields.
struct TID3v2Comment {
    std::u16string Language; // three characters, zero bytes left out
    std::u16string Description;
    std::u16string Text;
};

// An attached picture's fields.
struct TID3v2Picture {
    std::u16string MIMEType;
    uint8_t PictureType = 0;
    std::u16string Description;
    std::span<const uint8_t> Bytes; // inside the frame's data
};

enum TAPICTextEncoding { ateUnicode, ateUTF8, ateANSI };

// The encodings the text setters write, valued as the encoding byte that leads
// the frame's data: UTF-16 with a byte order mark, or UTF-8 (version 2.4 only).
enum class TextEncoding : uint8_t { Unicode = 1, UTF8 = 3 };

class TID3v2Frames {
public:
    explicit TID3v2Frames(TID3v2Tag* root) : Root(root) {}
    virtual ~TID3v2Frames() = default;
    TID3v2Frames(const TID3v2Frames&) = delete;
    TID3v2Frames& operator=(const TID3v2Frames&) = delete;

    TID3v2Tag* Root;
    std::vector<std::unique_ptr<TID3v2Frame>> Frames;

    // --- frame management
    int AddFrame(const FrameID& id); // a CHAP or CTOC identifier makes a chapter frame
    int AddFrame(const char* id) { return AddFrame(MakeFrameID(id)); }
    bool DeleteFrame(int index);
    bool DeleteFrame(const FrameID& id); // the first with that identifier
    void DeleteAllFrames();
    void DeleteAllCoverArts();
    int FrameExists(const FrameID& id) const; // index of the first, or -1
    int FrameTypeCount(const FrameID& id) const;
    int FrameCount() const { return static_cast<int>(Frames.size()); }
    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
    void AssignFrames(const TID3v2Frames& source);
    // Rebuilds the data of every chapter frame (and theirs) from its fields.
    void SetAllFrameDataStreams();
    TID3v2Frame* FrameAt(int index) const;

    // --- text frames (several strings come back joined by CR LF)
    std::u16string GetUnicodeText(int index) const;
    std::u16string GetUnicodeText(const FrameID& id) const;
    std::vector<std::u16string> GetUnicodeTextMultiple(int index) const;
    bool SetTextMultiple(int index, const std::vector<std::u16string>& values,
                         TextEncoding encoding);
    bool SetUnicodeTextMultiple(int index, const std::vector<std::u16string>& values) {
        return SetTextMultiple(index, values, TextEncoding::Unicode);
    }
    bool SetUTF8TextMultiple(int index, const std::vector<std::u16string>& values) {
        return SetTextMultiple(index, values, TextEncoding::UTF8);
    }
    bool SetUnicodeText(int index, const std::u16string& text) {
        return SetTextMultiple(index, {text}, TextEncoding::Unicode);
    }
    bool SetUTF8Text(int index, const std::u16string& text) {
        return SetTextMultiple(index, {text}, TextEncoding::UTF8);
    }
    int SetUnicodeText(const FrameID& id, const std::u16string& text);
    bool SetText(int index, const std::u16string& text); // ISO-8859-1
    bool SetRawText(int index, const std::string& bytes);

    // --- comment, lyrics and other language-tagged content
    std::optional<TID3v2Comment> GetUnicodeContent(int index) const;
    bool SetContent(int index, const TID3v2Comment& content, TextEncoding encoding);
    bool SetUnicodeContent(int index, const TID3v2Comment& content) {
        return SetContent(index, content, TextEncoding::Unicode);
    }
    bool SetUTF8Content(int index, const TID3v2Comment& content) {
        return SetContent(index, content, TextEncoding::UTF8);
    }
    std::optional<TID3v2Comment> GetUnicodeComment(const FrameID& id) const;
    int FindUnicodeCommentByDescription(const std::u16string& description) const;
    int SetUnicodeCommentByDescription(const std::u16string& description,
                                       const std::u16string& language, const std::u16string& text);
    std::optional<TID3v2Comment> GetUnicodeLyrics() const;
    int SetUnicodeLyrics(const std::u16string& language, const std::u16string& description,
                         const std::u16string& text);

    // --- user-defined text (TXXX)
    bool GetUnicodeUserDefinedTextInformationMultiple(int index, std::u16string& description,
                                                      std::vector<std::u16string>& values) const;
    int FindTXXXByDescription(const std::u16string& description) const;
    bool SetUserDefinedTextInformationMultiple(int index, const std::u16string& description,
                                               const std::vector<std::u16string>& values,
                                               TextEncoding encoding);
    bool SetUnicodeUserDefinedTextInformationMultiple(int index, const std::u16string& description,
                                                      const std::vector<std::u16string>& values) {
        return SetUserDefinedTextInformationMultiple(index, description, values,
                                                     TextEncoding::Unicode);
    }
    bool SetUTF8UserDefinedTextInformationMultiple(int index, const std::u16string& description,
                                                   const std::vector<std::u16string>& values) {
        return SetUserDefinedTextInformationMultiple(index, description, values,
                                                     TextEncoding::UTF8);
    }
    // Writes the TXXX frame with that description, added when there is none.
    int SetTXXXByDescriptionMultiple(const std::u16string& description,
                                     const std::vector<std::u16string>& values,
                                     TextEncoding encoding);
    int SetUnicodeTXXXByDescriptionMultiple(const std::u16string& description,
                                            const std::vector<std::u16string>& values) {
        return SetTXXXByDescriptionMultiple(description, values, TextEncoding::Unicode);
    }
    int SetUTF8TXXXByDescriptionMultiple(const std::u16string& description,
                                         const std::vector<std::u16string>& values) {
        return SetTXXXByDescriptionMultiple(description, values, TextEncoding::UTF8);
    }

    // --- URLs
    std::u16string GetURL(int index) const;
    bool SetURL(int index, const std::u16string& url);
    bool GetUnicodeUserDefinedURLLink(int index, std::u16string& description,
                                      std::u16string& url) const;
    int FindUnicodeUserDefinedURLLinkByDescription(const std::u16string& description) const;
    // The UTF-16 layout writes the URL as ISO-8859-1, the UTF-8 one as UTF-8.
    bool SetUserDefinedURLLink(int index, const std::u16string& description,
                               const std::u16string& url, TextEncoding encoding);
    bool SetUnicodeUserDefinedURLLink(int index, const std::u16string& description,
                                      const std::u16string& url) {
        return SetUserDefinedURLLink(index, description, url, TextEncoding::Unicode);
    }
    bool SetUTF8UserDefinedURLLink(int index, const std::u16string& description,
                                   const std::u16string& url) {
        return SetUserDefinedURLLink(index, description, url, TextEncoding::UTF8);
    }
    // Writes the WXXX frame with that description, added when there is none.
    int SetUserDefinedURLLinkByDescription(const std::u16string& description,
                                           const std::u16string& url, TextEncoding encoding);
    int SetUnicodeUserDefinedURLLinkByDescription(const std::u16string& description,
                                                  const std::u16string& url) {
        return SetUserDefinedURLLinkByDescription(description, url, TextEncoding::Unicode);
    }
    int SetUTF8UserDefinedURLLinkByDescription(const std::u16string& description,
                                               const std::u16string& url) {
        return SetUserDefinedURLLinkByDescription(description, url, TextEncoding::UTF8);
    }

    // --- involved people and musician credits: (role, name) pairs
    std::vector<std::pair<std::u16string, std::u16string>> GetUnicodeListFrame(int index) const;
    bool SetListFrame(int index, const std::vector<std::pair<std::u16string, std::u16string>>& list,
                      TextEncoding encoding);
    bool SetUnicodeListFrame(int index,
                             const std::vector<std::pair<std::u16string, std::u16string>>& list) {
        return SetListFrame(index, list, TextEncoding::Unicode);
    }
    bool SetUTF8ListFrame(int index,
                          const std::vector<std::pair<std::u16string, std::u16string>>& list) {
        return SetListFrame(index, list, TextEncoding::UTF8);
    }
    // The list as lines "role=name", each ended by CR LF.
    std::u16string GetUnicodeListFrameText(int index) const;

    // --- pictures
    std::optional<TID3v2Picture> GetUnicodeCoverPictureInfo(int index) const;
    bool SetUnicodeCoverPictureFromStream(int index, const std::u16string& description,
                                          TStream& picture, const std::u16string& mimeType,
                                          uint8_t pictureType);

    // --- counters and ratings
    std::optional<uint64_t> GetPlayCount(int index) const;
    bool SetPlayCount(int index, uint32_t count);
    struct TPopularimeter {
        std::u16string Email;
        uint8_t Rating = 0;
        uint64_t Counter = 0;
    };
    std::optional<TPopularimeter> GetPopularimeter(int index) const;
    bool SetPopularimeter(int index, const TPopularimeter& value);

    // --- the rarer frames, laid out as the ID3v2 standard has them
    struct TUFID {
        std::u16string Owner;
        std::vector<uint8_t> Identifier; // at most 64 bytes
    };
    struct TGEOB {
        std::u16string MIMEType, FileName, Description;
        std::vector<uint8_t> Object;
    };
    struct TOWNE {
        std::u16string PricePaid;      // currency code and amount, "EUR12.50"
        std::u16string DateOfPurchase; // YYYYMMDD
        std::u16string Seller;
    };
    struct TUSER {
        std::u16string Language, Text;
    };
    struct TAENC {
        std::u16string Owner;
        uint16_t PreviewStart = 0, PreviewLength = 0;
        std::vector<uint8_t> EncryptionInfo;
    };
    // An ID3v2.4 time stamp ("yyyy-MM-ddTHH:mm:ss", any tail left out).
    struct TTimeStamp {
        int Year = 0, Month = 0, Day = 0, Hour = -1, Minute = -1, Second = -1;
    };
    std::optional<TUFID> GetUFID(int index) const;
    int FindUFIDByOwnerIdentifier(const std::u16string& owner) const;
    int SetUFIDByOwnerIdentifier(const std::u16string& owner, std::span<const uint8_t> identifier);
    bool SetUFID(int index, const TUFID& value);
    std::optional<TGEOB> GetGEOB(int index) const;
    bool SetGEOB(int index, const TGEOB& value);
    std::optional<TOWNE> GetOWNE(int index) const;
    bool SetOWNE(int index, const TOWNE& value);
    std::optional<TUSER> GetUSER(int index) const;
    bool SetUSER(int index, const TUSER& value);
    std::optional<TAENC> GetAENC(int index) const;
    bool SetAENC(int index, const TAENC& value);
    // XMP and iXML documents travel in private frames owned by "XMP" and "iXML".
    std::optional<std::string> GetXMP() const;
    int SetXMP(const std::string& document);
    std::optional<std::string> GetiXML() const;
    int SetiXML(const std::string& document);
    std::optional<TTimeStamp> GetTime(int index) const;
    bool SetTime(int index, const TTimeStamp& time);
    // The play time in milliseconds.
    int SetTLEN(uint64_t milliseconds);
    std::vector<uint8_t> GetBytes(int index) const;
    // Index of the CHAP or CTOC frame with that element identifier, or -1.
    int FindChapterElementID(const std::u16string& elementID) const;
    // Index of the first frame with that identifier (any four letters), or -1.
    int FindCustomFrame(const char* id) const { return FrameExists(MakeFrameID(id)); }

    // Every string of a text-like frame's data, starting after `skip` bytes.
    static std::vector<std::u16string> DecodeStrings(std::span<const uint8_t> data, size_t skip,
                                                     uint8_t encoding);

protected:
    bool ValidIndex(int index) const { return index >= 0 && index < FrameCount(); }
    bool TrimText() const;
    TAPICTextEncoding PictureTextEncoding() const;
};

} // namespace tags
