/*
 * Gets a CueSheet out of the audio file itself. EmbeddedSheet tries the CUESHEET tag first and
 * passes its text through ReadCueSheet; only without such a tag does it turn to a FLAC file's
 * CUESHEET block, which SheetOfFlacBlock converts from samples to CD frames. Either way the sheet
 * ends up with one FILE, named after the image.
 */
#include "cue/embedded_sheet.hpp"

#include "bytes/byte_reader.hpp"
#include "container/tags.hpp"
#include "flac/flac_tag.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

#include <algorithm>
#include <filesystem>

namespace klangor::cue {

namespace {

// The CUESHEET block's fixed parts (FLAC format, METADATA_BLOCK_CUESHEET).
constexpr size_t kCatalogBytes = 128, kReservedAfterLeadIn = 259, kIsrcBytes = 12,
                 kReservedInTrack = 14, kReservedInIndex = 3;
// A CD's lead-out track is 170; other sheets use 255.
constexpr unsigned kLeadOutCd = 170, kLeadOut = 255;

// Stops at the first zero byte, the padding of a shorter text, and drops bytes that aren't
// printable ASCII.
std::string asciiField(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        if (b == 0) break;
        if (b >= 0x20 && b < 0x7F) text += static_cast<char>(b);
    }
    return text;
}

} // namespace

std::optional<CueSheet> SheetOfFlacBlock(std::span<const uint8_t> block,
                                         const std::string& fileName, uint32_t rate) {
    // The rate is a divisor in `frames` below, so zero has to be turned away first.
    if (rate == 0) return std::nullopt;
    bytes::ByteReader r(block);
    const auto catalog = r.bytes(kCatalogBytes);
    if (!catalog || !r.u64be() || !r.skip(kReservedAfterLeadIn)) return std::nullopt;
    const std::optional<uint8_t> count = r.u8();
    if (!count) return std::nullopt;
    CueSheet sheet;
    sheet.catalog = asciiField(*catalog);
    sheet.files.push_back({fileName, "WAVE"});
    // Samples in CD frames: only where every offset is a whole frame.
    const auto frames = [&](uint64_t samples) -> std::optional<uint64_t> {
        // The product may wrap round, but the next line then discards it. At 44100 Hz a frame is
        // 588 samples: 588 * 75 / 44100 = 1, while 600 samples leave a remainder and give nothing.
        const uint64_t scaled = samples * kFramesPerSecond;
        if (samples > UINT64_MAX / kFramesPerSecond || scaled % rate != 0) return std::nullopt;
        return scaled / rate;
    };
    for (unsigned t = 0; t < *count; ++t) {
        const std::optional<uint64_t> offset = r.u64be();
        const std::optional<uint8_t> number = r.u8();
        const auto isrc = r.bytes(kIsrcBytes);
        const std::optional<uint8_t> flags = r.u8();
        // The flags byte is the first of the 14, so 13 are left to skip.
        if (!offset || !number || !isrc || !flags || !r.skip(kReservedInTrack - 1))
            return std::nullopt;
        const std::optional<uint8_t> points = r.u8();
        if (!points) return std::nullopt;
        Track track;
        track.number = *number;
        track.type = (*flags & 0x80) ? "DATA" : "AUDIO"; // the first bit: not audio
        track.isrc = asciiField(*isrc);
        for (unsigned i = 0; i < *points; ++i) {
            const std::optional<uint64_t> relative = r.u64be();
            const std::optional<uint8_t> n = r.u8();
            if (!relative || !n || !r.skip(kReservedInIndex) || *relative > UINT64_MAX - *offset)
                return std::nullopt;
            // Index offsets count from their track's start, so the two are added; the test above
            // keeps the sum from wrapping.
            const std::optional<uint64_t> time = frames(*offset + *relative);
            if (!time) return std::nullopt;
            track.indexes.push_back({*n, *time, 0});
        }
        // Has to come before the number check, which would refuse 170 and 255 as above 99.
        if (*number == kLeadOutCd || *number == kLeadOut) break; // where the audio ends
        // The same rules as ReadCueSheet keeps: numbers from 1 to 99, rising, and an INDEX 01 in
        // each track.
        if (track.number == 0 || track.number > kMostTracks || !track.index(1) ||
            (!sheet.tracks.empty() && track.number <= sheet.tracks.back().number))
            return std::nullopt;
        sheet.tracks.push_back(std::move(track));
    }
    if (sheet.tracks.empty()) return std::nullopt;
    return sheet;
}

EmbeddedResult EmbeddedSheet(const std::string& image) {
    EmbeddedResult result;
    const std::string name = std::filesystem::path(image).filename().string();
    tags::TTags tags;
    tags.LoadFromFile(text::pathToUtf16(image));
    const std::u16string text = tags.GetTag(u"CUESHEET");
    if (!text.empty()) {
        // A tag that can't be used ends the search with a problem; the FLAC block isn't tried in
        // its place.
        ReadResult r = ReadCueSheet(tags::toUtf8(text));
        if (!r.sheet) {
            result.problem =
                r.line ? "its CUESHEET tag, line " + std::to_string(r.line) + ": " + r.message
                       : "its CUESHEET tag: " + r.message;
            return result;
        }
        // The sheet's FILE named the image before it went into it.
        if (r.sheet->files.size() != 1) {
            result.problem = "its CUESHEET tag names several files";
            return result;
        }
        r.sheet->files[0].name = name;
        result.sheet = std::move(r.sheet);
        return result;
    }
    if (!tags.FlacTag) return result;
    for (const auto& block : tags.FlacTag->aMetaBlockOther) {
        if (block->BlockType != tags::fbtCueSheet) continue;
        // Only the first CUESHEET block counts. A negative sample rate becomes 0, which
        // SheetOfFlacBlock refuses.
        const std::optional<CueSheet> sheet =
            SheetOfFlacBlock(block->Data.Bytes(), name,
                             static_cast<uint32_t>(std::max(0, tags.FlacTag->FSampleRate)));
        if (!sheet) result.problem = "its CUESHEET block is damaged or not in CD frames";
        result.sheet = sheet;
        return result;
    }
    return result;
}

} // namespace klangor::cue
