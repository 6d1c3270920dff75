#include "file_tags.hpp"

#include "bass.h"
#include "bytes/ape_items.hpp"
#include "bytes/byte_reader.hpp"
#include "bytes/flac_blocks.hpp"
#include "bytes/ogg_page.hpp"
#include "bytes/vorbis_comments.hpp"

#include <algorithm>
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

} // namespace

std::vector<std::string> readTagBlocks(const std::string& path, AVFormatContext* format) {
    std::vector<std::string> blocks(BASS_TAG_MP4 + 1);
    Source src(path);
    if (!src.ok()) return blocks;
    blocks[BASS_TAG_ID3] = readId3v1(src);
    blocks[BASS_TAG_ID3V2] = readId3v2(src);
    blocks[BASS_TAG_OGG] = readFlacComments(src);
    if (blocks[BASS_TAG_OGG].empty()) blocks[BASS_TAG_OGG] = readOggComments(src);
    blocks[BASS_TAG_APE] = readApe(src);
    blocks[BASS_TAG_MP4] = readMp4(format);
    return blocks;
}

} // namespace bass
