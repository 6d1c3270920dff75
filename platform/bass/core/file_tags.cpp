#include "file_tags.hpp"

#include "bass.h"
#include "bytes/ape_items.hpp"
#include "bytes/byte_reader.hpp"
#include "bytes/flac_blocks.hpp"
#include "bytes/ogg_page.hpp"
#include "bytes/vorbis_comments.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace bass {

namespace {

// Limits for reading tag blocks from files we don't trust.
constexpr uint64_t kMaxTagBytes = 64u << 20;    // largest tag block taken over
constexpr int kMaxOggPages = 4096;              // pages searched for the comment packet
constexpr uint32_t kMaxCommentEntries = 100000; // entries of one comment list

using Bytes = std::vector<uint8_t>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

class Source {
public:
    explicit Source(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (file_ && fseeko(file_.get(), 0, SEEK_END) == 0) size_ = ftello(file_.get());
    }
    bool ok() const { return file_ && size_ >= 0; }
    int64_t size() const { return size_; }
    // Reads exactly `n` bytes at `offset`; nothing when the file is shorter.
    std::optional<Bytes> read(int64_t offset, uint64_t n) {
        if (offset < 0 || n > kMaxTagBytes ||
            static_cast<uint64_t>(offset) > static_cast<uint64_t>(size_) ||
            n > static_cast<uint64_t>(size_ - offset))
            return std::nullopt;
        Bytes out(n);
        if (fseeko(file_.get(), offset, SEEK_SET) != 0 ||
            std::fread(out.data(), 1, n, file_.get()) != n)
            return std::nullopt;
        return out;
    }

private:
    File file_;
    int64_t size_ = -1;
};

std::string asText(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Whether `bytes` hold `magic` at `at`.
bool hasAt(std::span<const uint8_t> bytes, size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

void appendEntry(std::string& list, const std::string& entry) {
    list += entry;
    list += '\0';
}

std::string finishList(std::string list) {
    if (list.empty()) return {};
    list += '\0'; // the empty string that ends the list
    return list;
}

// Size of the ID3v2 tag at the start of the file, 0 when there is none.
uint64_t id3v2Size(Source& src) {
    const auto head = src.read(0, 10);
    if (!head || !hasAt(*head, 0, "ID3")) return 0;
    bytes::ByteReader r(*head);
    r.skip(5);
    const uint64_t footer = (*r.u8() & 0x10) ? 10 : 0;
    return 10 + uint64_t{*r.sevenBit32()} + footer;
}

std::string readId3v2(Source& src) {
    const uint64_t size = id3v2Size(src);
    if (size == 0) return {};
    const auto tag = src.read(0, size);
    return tag ? asText(*tag) : std::string{};
}

std::string readId3v1(Source& src) {
    if (src.size() < 128) return {};
    const auto tag = src.read(src.size() - 128, 128);
    if (!tag || !hasAt(*tag, 0, "TAG")) return {};
    return asText(*tag);
}

// A Vorbis comment list: vendor string, count, "NAME=value" entries.
std::string commentList(std::span<const uint8_t> packet) {
    bytes::VorbisCommentWalker comments(packet);
    if (comments.status() != bytes::CommentListRead::Ok) return {};
    if (comments.count() > kMaxCommentEntries || !comments.countFits()) return {};
    std::string list;
    while (const auto entry = comments.next()) {
        if (std::find(entry->begin(), entry->end(), 0) != entry->end())
            continue; // can't be held in the list
        appendEntry(list, asText(*entry));
    }
    return finishList(std::move(list));
}

std::string readFlacComments(Source& src) {
    const auto start = static_cast<int64_t>(id3v2Size(src));
    const auto magic = src.read(start, 4);
    if (!magic || !hasAt(*magic, 0, "fLaC")) return {};
    bytes::FlacBlockWalker blocks(start + 4);
    for (int n = 0; n < 1024 && !blocks.finished(); ++n) {
        const auto header = src.read(blocks.next(), bytes::kFlacBlockHeaderBytes);
        const auto block = header ? blocks.take(*header) : std::nullopt;
        if (!block) return {};
        if (block->header.type == bytes::kFlacVorbisComment) {
            const auto body = src.read(block->data, block->header.length);
            return body ? commentList(*body) : std::string{};
        }
    }
    return {};
}

// Collects the packets of the first logical stream of an Ogg file until
// `wanted` packets are complete.
std::vector<Bytes> oggPackets(Source& src, size_t wanted) {
    std::vector<Bytes> packets;
    Bytes current;
    int64_t pos = 0;
    uint32_t serial = 0;
    bool haveSerial = false;
    uint64_t total = 0;
    for (int pages = 0; pages < kMaxOggPages && packets.size() < wanted; ++pages) {
        auto header = src.read(pos, bytes::kOggFixedHeaderBytes);
        const auto segments = header ? bytes::oggSegmentCount(*header) : std::nullopt;
        if (!segments) break;
        const auto lacing = src.read(pos + int64_t{bytes::kOggFixedHeaderBytes}, *segments);
        if (!lacing) break;
        header->insert(header->end(), lacing->begin(), lacing->end());
        const auto page = bytes::parseOggPageHeader(*header);
        if (!page) break;
        const uint64_t bodySize = page->bodySize();
        const int64_t body = pos + static_cast<int64_t>(page->size());
        pos = body + static_cast<int64_t>(bodySize);
        if (!haveSerial) {
            serial = page->serial;
            haveSerial = true;
        }
        if (page->serial != serial) continue; // another logical stream
        const auto data = src.read(body, bodySize);
        if (!data) break;
        size_t offset = 0;
        for (const uint8_t l : page->lacing) {
            current.insert(current.end(), data->begin() + static_cast<ptrdiff_t>(offset),
                           data->begin() + static_cast<ptrdiff_t>(offset + l));
            offset += l;
            total += l;
            if (total > kMaxTagBytes) return packets;
            if (l < 255) { // a lacing value below 255 ends the packet
                packets.push_back(std::move(current));
                current.clear();
                if (packets.size() >= wanted) break;
            }
        }
    }
    return packets;
}

std::string readOggComments(Source& src) {
    auto packets = oggPackets(src, 2);
    if (packets.empty()) return {};
    if (hasAt(packets[0], 1, "FLAC")) {
        // Ogg FLAC: metadata blocks follow as packets; find the comment block.
        packets = oggPackets(src, 64);
        for (size_t i = 1; i < packets.size(); ++i) {
            const std::span<const uint8_t> p = packets[i];
            const auto block = bytes::parseFlacBlockHeader(p);
            if (block && block->type == bytes::kFlacVorbisComment)
                return commentList(p.subspan(bytes::kFlacBlockHeaderBytes));
        }
        return {};
    }
    if (packets.size() < 2) return {};
    const std::span<const uint8_t> first = packets[0], second = packets[1];
    if (hasAt(second, 0, "\x03vorbis")) return commentList(second.subspan(7));
    if (hasAt(second, 0, "OpusTags")) return commentList(second.subspan(8));
    if (hasAt(first, 0, "Speex   ")) return commentList(second);
    return {};
}

std::string readApe(Source& src) {
    // The APEv2 footer sits at the end of the file, or before an ID3v1 tag.
    for (int64_t end : {src.size(), src.size() - 128}) {
        if (end < static_cast<int64_t>(bytes::kApeFooterBytes)) continue;
        const auto footerBytes = src.read(end - 32, bytes::kApeFooterBytes);
        const auto footer = footerBytes ? bytes::parseApeFooter(*footerBytes) : std::nullopt;
        if (!footer) continue;
        if (footer->size < 32 || footer->size > static_cast<uint64_t>(end)) return {};
        const auto items = src.read(end - footer->size, footer->size - 32);
        if (!items) return {};
        bytes::ApeItemWalker walker(*items);
        std::string list;
        size_t entriesMade = 0;
        for (uint32_t i = 0; i < footer->count && i < kMaxCommentEntries; ++i) {
            const auto item = walker.next();
            if (!item) break;
            if (item->type() != bytes::ApeItemType::Text)
                continue; // binary and external items aren't text
            // Several values of one item are separated by zero bytes; the list
            // never grows past the limit of a tag block.
            const std::string key = asText(item->key), value = asText(item->value);
            size_t start = 0;
            while (start <= value.size()) {
                size_t zero = value.find('\0', start);
                if (zero == std::string::npos) zero = value.size();
                if (++entriesMade > kMaxCommentEntries ||
                    list.size() + key.size() + 2 + (zero - start) > kMaxTagBytes)
                    return finishList(std::move(list));
                appendEntry(list, key + "=" + value.substr(start, zero - start));
                start = zero + 1;
            }
        }
        return finishList(std::move(list));
    }
    return {};
}

std::string readMp4(AVFormatContext* format) {
    if (!format || !std::strstr(format->iformat->name, "mp4")) return {};
    std::string list;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(format->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        appendEntry(list, std::string(e->key) + "=" + e->value);
    return finishList(std::move(list));
}

constexpr int kMaxChunks = 4096; // top-level chunks walked in a RIFF or DSDIFF file
constexpr size_t kBextFixedBytes = 602;
constexpr size_t kCartFixedBytes = 2048;

// A chunk's bytes with a 0 after them, so that the text at their end is
// ended whatever the file held.
std::string terminatedBlock(const Bytes& data) {
    std::string block = asText(data);
    block += '\0';
    return block;
}

// The items of a LIST/INFO chunk's body (after "INFO") as "IART=text"
// strings: each text up to its first 0, its bytes as stored.
std::string infoList(std::span<const uint8_t> items) {
    bytes::ByteReader r(items);
    std::string list;
    while (r.remaining() >= 8) {
        const auto id = r.bytes(4);
        const auto size = r.u32le();
        if (!id || !size || *size > r.remaining()) break;
        const auto text = r.bytes(*size);
        if (!text || (*size % 2 != 0 && !r.atEnd() && !r.skip(1))) break;
        const auto zero = std::find(text->begin(), text->end(), uint8_t{0});
        const std::string name = asText(*id);
        if (name.find('\0') != std::string::npos) break; // no identifier
        appendEntry(list, name + "=" + std::string(text->begin(), zero));
    }
    return finishList(std::move(list));
}

// The text chunks of a RIFF WAVE or RF64 file (behind an ID3v2 tag, if one
// is in front): LIST/INFO, bext and cart. Chunks are walked by their headers
// up to the RIFF size or the end of the file, whichever comes first.
void readRiffChunks(Source& src, TagBlocks& blocks) {
    const auto start = static_cast<int64_t>(id3v2Size(src));
    const auto head = src.read(start, 12);
    if (!head || !hasAt(*head, 8, "WAVE")) return;
    const bool rf64 = hasAt(*head, 0, "RF64");
    if (!rf64 && !hasAt(*head, 0, "RIFF")) return;
    bytes::ByteReader h(*head);
    h.skip(4);
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + 8 + *h.u32le(),
                                      static_cast<uint64_t>(src.size()));
    uint64_t rf64DataSize = 0;
    uint64_t at = static_cast<uint64_t>(start) + 12;
    for (int n = 0; n < kMaxChunks && at + 8 <= end; ++n) {
        const auto header = src.read(static_cast<int64_t>(at), 8);
        if (!header) return;
        bytes::ByteReader r(*header);
        const std::string id = asText(*r.bytes(4));
        uint64_t size = *r.u32le();
        const int64_t body = static_cast<int64_t>(at + 8);
        if (rf64 && n == 0) {
            // ds64 comes first: the 64-bit RIFF and data sizes.
            const auto ds64 = id == "ds64" && size >= 16 ? src.read(body, 16) : std::nullopt;
            if (!ds64) return;
            bytes::ByteReader d(*ds64);
            end = std::min<uint64_t>(static_cast<uint64_t>(start) + 8 + *d.u64le(),
                                     static_cast<uint64_t>(src.size()));
            rf64DataSize = *d.u64le();
        } else if (rf64 && id == "data" && size == 0xFFFFFFFF) {
            size = rf64DataSize;
        }
        if (size > end - (at + 8)) return; // runs past the file: nothing more is sound
        const bool small = size <= kMaxTagBytes;
        if (id == "LIST" && small && size >= 4) {
            const auto list = src.read(body, size);
            if (list && hasAt(*list, 0, "INFO") && !blocks.contains(BASS_TAG_RIFF_INFO)) {
                std::string items = infoList(std::span<const uint8_t>(*list).subspan(4));
                if (!items.empty()) blocks[BASS_TAG_RIFF_INFO] = std::move(items);
            }
        } else if (id == "bext" && small && size >= kBextFixedBytes) {
            if (const auto data = src.read(body, size))
                blocks.try_emplace(BASS_TAG_RIFF_BEXT, terminatedBlock(*data));
        } else if (id == "cart" && small && size >= kCartFixedBytes) {
            if (const auto data = src.read(body, size))
                blocks.try_emplace(BASS_TAG_RIFF_CART, terminatedBlock(*data));
        }
        at += 8 + size + (size & 1);
    }
}

// A DSDIFF text: a 32-bit big-endian byte count and the text.
std::string dsdText(std::span<const uint8_t> body) {
    bytes::ByteReader r(body);
    const auto count = r.u32be();
    const auto text = count ? r.bytes(std::min<size_t>(*count, r.remaining())) : std::nullopt;
    if (!text) return {};
    std::string s = asText(*text);
    s.resize(std::strlen(s.c_str())); // up to a 0 the text may hold
    return s.empty() ? s : s + '\0';
}

// The comments of a COMT chunk, each as a TAG_DSD_COMMENT.
void dsdComments(std::span<const uint8_t> body, TagBlocks& blocks) {
    constexpr size_t kFixed = offsetof(TAG_DSD_COMMENT, commentText);
    constexpr unsigned kMaxComments = 256;
    bytes::ByteReader r(body);
    const auto count = r.u16be();
    for (unsigned i = 0; count && i < *count && i < kMaxComments; ++i) {
        const auto year = r.u16be();
        const auto stamp = r.bytes(4); // month, day, hour, minutes
        const auto type = r.u16be(), ref = r.u16be();
        const auto length = r.u32be();
        if (!year || !stamp || !type || !ref || !length || *length > r.remaining()) return;
        const auto text = r.bytes(*length);
        if (*length % 2 != 0 && !r.atEnd()) r.skip(1);
        TAG_DSD_COMMENT comment{};
        comment.timeStampYear = *year;
        comment.timeStampMonth = (*stamp)[0];
        comment.timeStampDay = (*stamp)[1];
        comment.timeStampHour = (*stamp)[2];
        comment.timeStampMinutes = (*stamp)[3];
        comment.cmtType = *type;
        comment.cmtRef = *ref;
        comment.count = *length;
        std::string block(reinterpret_cast<const char*>(&comment), kFixed);
        block += asText(*text);
        block += '\0';
        blocks[BASS_TAG_DSD_COMMENT + i] = std::move(block);
    }
}

// The artist and title (in the DIIN chunk) and the comments (COMT) of a
// DSDIFF file: "FRM8", a 64-bit big-endian size, "DSD ", then chunks of a
// four-character identifier, a 64-bit big-endian size and their data,
// padded to an even length.
void readDsdiffChunks(Source& src, TagBlocks& blocks) {
    const auto head = src.read(0, 16);
    if (!head || !hasAt(*head, 0, "FRM8") || !hasAt(*head, 12, "DSD ")) return;
    bytes::ByteReader h(*head);
    h.skip(4);
    const uint64_t end = std::min<uint64_t>(12 + *h.u64be(), static_cast<uint64_t>(src.size()));
    uint64_t at = 16;
    for (int n = 0; n < kMaxChunks && at + 12 <= end; ++n) {
        const auto header = src.read(static_cast<int64_t>(at), 12);
        if (!header) return;
        bytes::ByteReader r(*header);
        const std::string id = asText(*r.bytes(4));
        const uint64_t size = *r.u64be();
        if (size > end - (at + 12)) return;
        const auto body = (id == "DIIN" || id == "COMT") && size <= kMaxTagBytes
                              ? src.read(static_cast<int64_t>(at + 12), size)
                              : std::nullopt;
        if (body && id == "COMT") dsdComments(*body, blocks);
        if (body && id == "DIIN") {
            bytes::ByteReader d(*body);
            for (int m = 0; m < kMaxChunks && d.remaining() >= 12; ++m) {
                const std::string sub = asText(*d.bytes(4));
                const uint64_t subSize = *d.u64be();
                if (subSize > d.remaining()) break;
                const auto data = d.bytes(static_cast<size_t>(subSize));
                if (subSize % 2 != 0 && !d.atEnd()) d.skip(1);
                const uint32_t type = sub == "DIAR"   ? BASS_TAG_DSD_ARTIST
                                      : sub == "DITI" ? BASS_TAG_DSD_TITLE
                                                      : 0;
                if (std::string text = type ? dsdText(*data) : std::string{}; !text.empty())
                    blocks[type] = std::move(text);
            }
        }
        at += 12 + size + (size & 1);
    }
}

} // namespace

TagBlocks readTagBlocks(const std::string& path, AVFormatContext* format) {
    TagBlocks blocks;
    Source src(path);
    if (!src.ok()) return blocks;
    const auto keep = [&](DWORD type, std::string block) {
        if (!block.empty()) blocks[type] = std::move(block);
    };
    keep(BASS_TAG_ID3, readId3v1(src));
    keep(BASS_TAG_ID3V2, readId3v2(src));
    std::string comments = readFlacComments(src);
    keep(BASS_TAG_OGG, comments.empty() ? readOggComments(src) : std::move(comments));
    keep(BASS_TAG_APE, readApe(src));
    keep(BASS_TAG_MP4, readMp4(format));
    readRiffChunks(src, blocks);
    readDsdiffChunks(src, blocks);
    return blocks;
}

} // namespace bass
