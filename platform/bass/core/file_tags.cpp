#include "file_tags.hpp"

#include "bass.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

namespace bass {

namespace {

// Limits for reading tag blocks from files we don't trust.
constexpr uint64_t kMaxTagBytes = 64u << 20;    // largest tag block taken over
constexpr int kMaxOggPages = 4096;              // pages searched for the comment packet
constexpr uint32_t kMaxCommentEntries = 100000; // entries of one comment list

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
    std::optional<std::string> read(int64_t offset, uint64_t n) {
        if (offset < 0 || n > kMaxTagBytes ||
            static_cast<uint64_t>(offset) > static_cast<uint64_t>(size_) ||
            n > static_cast<uint64_t>(size_ - offset))
            return std::nullopt;
        std::string out(n, '\0');
        if (fseeko(file_.get(), offset, SEEK_SET) != 0 ||
            std::fread(out.data(), 1, n, file_.get()) != n)
            return std::nullopt;
        return out;
    }

private:
    File file_;
    int64_t size_ = -1;
};

// Reads little-endian values from a block, refusing to go past its end.
class Reader {
public:
    explicit Reader(const std::string& data) : data_(data) {}
    size_t remaining() const { return data_.size() - pos_; }
    bool u32le(uint32_t& v) {
        if (remaining() < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
        v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        pos_ += 4;
        return true;
    }
    bool bytes(size_t n, std::string& out) {
        if (n > remaining()) return false;
        out.assign(data_, pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }

private:
    const std::string& data_;
    size_t pos_ = 0;
};

uint32_t be32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint32_t le32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t syncsafe(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return ((p[0] & 0x7Fu) << 21) | ((p[1] & 0x7Fu) << 14) | ((p[2] & 0x7Fu) << 7) | (p[3] & 0x7Fu);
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
    auto head = src.read(0, 10);
    if (!head || head->compare(0, 3, "ID3") != 0) return 0;
    const uint64_t footer = ((*head)[5] & 0x10) ? 10 : 0;
    return 10 + syncsafe(*head, 6) + footer;
}

std::string readId3v2(Source& src) {
    const uint64_t size = id3v2Size(src);
    if (size == 0) return {};
    return src.read(0, size).value_or(std::string{});
}

std::string readId3v1(Source& src) {
    if (src.size() < 128) return {};
    auto tag = src.read(src.size() - 128, 128);
    if (!tag || tag->compare(0, 3, "TAG") != 0) return {};
    return *tag;
}

// A Vorbis comment list: vendor string, count, "NAME=value" entries.
std::string commentList(const std::string& packet) {
    Reader r(packet);
    uint32_t vendorLength = 0, count = 0;
    if (!r.u32le(vendorLength) || !r.skip(vendorLength) || !r.u32le(count)) return {};
    if (count > kMaxCommentEntries || count > r.remaining() / 4) return {};
    std::string list, entry;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!r.u32le(length) || !r.bytes(length, entry)) break;
        if (entry.find('\0') != std::string::npos) continue; // can't be held in the list
        appendEntry(list, entry);
    }
    return finishList(std::move(list));
}

std::string readFlacComments(Source& src) {
    int64_t pos = static_cast<int64_t>(id3v2Size(src));
    auto magic = src.read(pos, 4);
    if (!magic || *magic != "fLaC") return {};
    pos += 4;
    for (int blocks = 0; blocks < 1024; ++blocks) {
        auto header = src.read(pos, 4);
        if (!header) return {};
        const unsigned type = static_cast<unsigned char>((*header)[0]) & 0x7F;
        const bool last = static_cast<unsigned char>((*header)[0]) & 0x80;
        const uint32_t length = be32(*header, 0) & 0xFFFFFF;
        if (type == 4) {
            auto body = src.read(pos + 4, length);
            return body ? commentList(*body) : std::string{};
        }
        if (last) return {};
        pos += 4 + static_cast<int64_t>(length);
    }
    return {};
}

// Collects the packets of the first logical stream of an Ogg file until
// `wanted` packets are complete.
std::vector<std::string> oggPackets(Source& src, size_t wanted) {
    std::vector<std::string> packets;
    std::string current;
    int64_t pos = 0;
    uint32_t serial = 0;
    bool haveSerial = false;
    uint64_t total = 0;
    for (int pages = 0; pages < kMaxOggPages && packets.size() < wanted; ++pages) {
        auto header = src.read(pos, 27);
        if (!header || header->compare(0, 4, "OggS") != 0) break;
        const uint32_t pageSerial = le32(*header, 14);
        const unsigned segments = static_cast<unsigned char>((*header)[26]);
        auto lacing = src.read(pos + 27, segments);
        if (!lacing) break;
        uint64_t bodySize = 0;
        for (unsigned char l : *lacing)
            bodySize += l;
        const int64_t body = pos + 27 + segments;
        pos = body + static_cast<int64_t>(bodySize);
        if (!haveSerial) {
            serial = pageSerial;
            haveSerial = true;
        }
        if (pageSerial != serial) continue; // another logical stream
        auto data = src.read(body, bodySize);
        if (!data) break;
        size_t offset = 0;
        for (unsigned char l : *lacing) {
            current.append(*data, offset, l);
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
    const std::string& first = packets[0];
    if (first.size() >= 5 && first.compare(1, 4, "FLAC") == 0) {
        // Ogg FLAC: metadata blocks follow as packets; find the comment block.
        packets = oggPackets(src, 64);
        for (size_t i = 1; i < packets.size(); ++i) {
            const std::string& p = packets[i];
            if (p.size() >= 4 && (static_cast<unsigned char>(p[0]) & 0x7F) == 4)
                return commentList(p.substr(4));
        }
        return {};
    }
    if (packets.size() < 2) return {};
    const std::string& second = packets[1];
    if (second.size() >= 7 && second.compare(0, 7, "\x03vorbis") == 0)
        return commentList(second.substr(7));
    if (second.size() >= 8 && second.compare(0, 8, "OpusTags") == 0)
        return commentList(second.substr(8));
    if (first.compare(0, 8, "Speex   ") == 0) return commentList(second);
    return {};
}

std::string readApe(Source& src) {
    // The APEv2 footer sits at the end of the file, or before an ID3v1 tag.
    for (int64_t end : {src.size(), src.size() - 128}) {
        if (end < 32) continue;
        auto footer = src.read(end - 32, 32);
        if (!footer || footer->compare(0, 8, "APETAGEX") != 0) continue;
        const uint32_t size = le32(*footer, 12);
        const uint32_t count = le32(*footer, 16);
        if (size < 32 || size > static_cast<uint64_t>(end)) return {};
        auto items = src.read(end - size, size - 32);
        if (!items) return {};
        Reader r(*items);
        std::string list;
        size_t entriesMade = 0;
        for (uint32_t i = 0; i < count && i < kMaxCommentEntries; ++i) {
            uint32_t valueSize = 0, flags = 0;
            if (!r.u32le(valueSize) || !r.u32le(flags)) break;
            // The key is 2 to 255 printable ASCII characters, ended by a zero byte.
            std::string key, value, one;
            bool keyValid = false;
            while (r.bytes(1, one)) {
                const auto c = static_cast<unsigned char>(one[0]);
                if (c == 0) {
                    keyValid = key.size() >= 2;
                    break;
                }
                if (c < 0x20 || c > 0x7E || key.size() == 255) break;
                key += static_cast<char>(c);
            }
            if (!keyValid || !r.bytes(valueSize, value)) break;
            if (((flags >> 1) & 3) != 0) continue; // binary and external items aren't text
            // Several values of one item are separated by zero bytes; the list
            // never grows past the limit of a tag block.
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
