/*
 * Shrinks cover pictures whose longer side is above a limit, whether they come as bytes, as a
 * picture file or inside the tags of an audio file. The bytes are recognised by their signature,
 * measured from their headers and only then decoded, scaled, turned upright if need be and encoded
 * again as PNG or JPEG. ShrinkPicture does all of this and gives nothing when the picture should
 * stay as it is, so its callers write only what changed. The file route replaces the picture
 * through a temporary file; the tag route handles one tag format at a time, changing its pictures
 * in place and saving with that format's own code.
 */
#include "library/picture_size.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"
#include "driver/convert_file.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace klangor::cli {

namespace fs = std::filesystem;

namespace {

// --- FFmpeg objects, each freed with its owner

struct CodecContextFree {
    // Runs for decoders too, whose matrix is null, which av_freep accepts. The matrix comes from
    // av_malloc in qualityMatrix, so it has to go back through FFmpeg's allocator.
    void operator()(AVCodecContext* c) const {
        // Set by the encoder's user; FFmpeg 5.1 frees the other matrices, not this one.
        av_freep(&c->chroma_intra_matrix);
        // FFmpeg takes the pointer's address to null it; here that clears only the parameter.
        avcodec_free_context(&c);
    }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// --- what the bytes are, and how large they say the picture is

enum class Kind { Unknown, JPEG, PNG, GIF, BMP, WebP };

// The length comes from strlen, so `text` can't hold a zero byte; exifOrientation tests the zeros
// after "Exif" by itself. An offset past the end gives false, so callers needn't check the size
// first.
bool startsWith(std::span<const uint8_t> bytes, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

Kind kindOf(std::span<const uint8_t> bytes) {
    // The third FF is the first byte of the marker that follows the start-of-image marker.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Kind::JPEG;
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n")) return Kind::PNG;
    if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return Kind::GIF;
    if (startsWith(bytes, 0, "BM")) return Kind::BMP;
    // RIFF alone also opens WAV and AVI files, so the form name at byte 8 has to match as well.
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return Kind::WebP;
    return Kind::Unknown;
}

// None of these readers checks bounds: the caller must know that all the bytes read are there. The
// bytes 01 2C give 300 here and 11265 through le16.
uint32_t be16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 8 | b[at + 1];
}
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}
uint32_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at + 1]) << 8 | b[at];
}
uint32_t le24(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at + 2]) << 16 | le16(b, at);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return le16(b, at + 2) << 16 | le16(b, at);
}

// 64-bit sides hold a full unsigned 32-bit header field as well as a negative BMP width, which
// acceptable then refuses.
struct Size {
    int64_t width = 0, height = 0;
};

// The frame header's size of a JPEG: the first SOFn marker before the scan.
std::optional<Size> jpegSize(std::span<const uint8_t> b) {
    // Starts after the two-byte start-of-image marker.
    size_t at = 2;
    // Four bytes are a marker and its length, the least that each round reads.
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt; // scan before any frame
        // The length counts its own two bytes but not the marker. A segment at 2 with length 16
        // therefore ends at 20, and a length below 2 is malformed.
        const size_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the SOF range but are Huffman tables, a reserved marker and
        // arithmetic coding conditioning, none of which holds a size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After marker and length come one byte of precision, then the height at 5 and the
            // width at 7, in that order.
            if (at + 9 > b.size() || length < 7) return std::nullopt;
            return Size{be16(b, at + 7), be16(b, at + 5)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// Whether the JPEG's scan data is followed by the end-of-image marker, which
// scan data can't hold (an FF byte there is followed by 00 or a restart marker).
bool hasEndOfImage(std::span<const uint8_t> b) {
    static constexpr uint8_t kStartOfScan[] = {0xFF, 0xDA}, kEnd[] = {0xFF, 0xD9};
    // Without a start of scan this is the end, so the second search has an empty range and the
    // answer is false.
    const auto scan =
        std::search(b.begin(), b.end(), std::begin(kStartOfScan), std::end(kStartOfScan));
    return std::search(scan, b.end(), std::begin(kEnd), std::end(kEnd)) != b.end();
}

// The EXIF orientation of a JPEG (1 to 8: how the stored picture is turned
// and mirrored to be shown); 1 when it has none.
int tiffOrientation(std::span<const uint8_t> t) {
    // `t` has to begin at the byte order mark, because offsets inside a TIFF structure count from
    // there.
    if (t.size() < 8) return 1;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    auto u16 = [&](size_t at) { return little ? le16(t, at) : be16(t, at); };
    // Bytes 4 to 7 hold the offset of the first directory: a two-byte entry count, then entries of
    // 12 bytes each.
    const size_t ifd = little ? le32(t, 4) : be32(t, 4);
    if (ifd + 2 > t.size()) return 1;
    const size_t count = u16(ifd);
    // The stated count isn't relied on alone: an entry is read only when all of its 12 bytes are
    // there, so a directory cut short ends the loop early.
    for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= t.size(); ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != 0x0112 || u16(entry + 2) != 3) continue; // Orientation, SHORT
        // A SHORT fills the first two bytes of the four-byte value field in either byte order, so
        // it is read as 16 bits at offset 8. Values outside 1 to 8 count as upright.
        const int value = static_cast<int>(u16(entry + 8));
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// Walks the segments as jpegSize does, but stops with 1 at anything malformed, so damaged metadata
// costs the turn and not the picture.
int exifOrientation(std::span<const uint8_t> b) {
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const size_t length = be16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size()) break;
        // 16 is the least that can hold the length field (2), "Exif" with its two zeros (6) and a
        // TIFF header (8). Other APP1 segments, such as XMP, fail the test and are stepped over.
        if (marker == 0xE1 && length >= 16 && startsWith(b, at + 4, "Exif") && b[at + 8] == 0 &&
            b[at + 9] == 0)
            return tiffOrientation(b.subspan(at + 10, length - 8));
        at += 2 + length;
    }
    return 1;
}

std::optional<Size> webpSize(std::span<const uint8_t> b) {
    // 30 bytes reach the last field read below: the second side of a VP8 frame at 28 and the
    // canvas height of VP8X at 27 to 29.
    if (b.size() < 30) return std::nullopt;
    if (startsWith(b, 12, "VP8 ")) {
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
        // Each side is 14 bits; the upper two bits of its field are a scaling hint and are masked
        // off.
        return Size{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (startsWith(b, 12, "VP8L")) {
        if (b[20] != 0x2F) return std::nullopt;
        // Lossless WebP packs both sides, each less one, into 28 bits: 300 by 200 is stored as 299
        // in the low 14 bits and 199 in the next 14.
        const uint32_t bits = le32(b, 21);
        return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    // The extended header gives the canvas, again as each side less one, in 24 bits.
    if (startsWith(b, 12, "VP8X")) return Size{le24(b, 24) + 1, le24(b, 27) + 1};
    return std::nullopt;
}

// What the picture's headers declare, read before anything is decoded.
std::optional<Size> declaredSize(std::span<const uint8_t> b, Kind kind) {
    switch (kind) {
    case Kind::JPEG:
        return jpegSize(b);
    case Kind::PNG:
        // IHDR has to be the first chunk: 8 bytes of signature and 4 of chunk length put its name
        // at 12 and the two sides at 16 and 20.
        if (b.size() < 24 || !startsWith(b, 12, "IHDR")) return std::nullopt;
        return Size{be32(b, 16), be32(b, 20)};
    case Kind::GIF:
        if (b.size() < 10) return std::nullopt;
        return Size{le16(b, 6), le16(b, 8)};
    case Kind::BMP: {
        if (b.size() < 26) return std::nullopt;
        // The header's own size tells the variants apart: 12 means 16-bit sides, the longer
        // headers have signed 32-bit ones.
        if (le32(b, 14) == 12) return Size{le16(b, 18), le16(b, 20)}; // OS/2 header
        // Widened to 64 bits before the sign is turned, since the lowest 32-bit value has no
        // positive counterpart in 32 bits.
        const int64_t height = static_cast<int32_t>(le32(b, 22));     // negative: top-down
        return Size{static_cast<int32_t>(le32(b, 18)), height < 0 ? -height : height};
    }
    case Kind::WebP:
        return webpSize(b);
    case Kind::Unknown:
        break;
    }
    return std::nullopt;
}

// Used on the declared size and again on the decoded one. The sides are tested before they are
// multiplied: a PNG may declare 4294967295 for both, and that product doesn't fit in 64 signed
// bits.
bool acceptable(const Size& s) {
    return s.width >= 1 && s.height >= 1 && s.width <= kMaxPictureSide &&
           s.height <= kMaxPictureSide && s.width * s.height <= kMaxPicturePixels;
}

// --- decoding, scaling, encoding

AVCodecID decoderOf(Kind kind) {
    switch (kind) {
    case Kind::JPEG:
        return AV_CODEC_ID_MJPEG;
    case Kind::PNG:
        return AV_CODEC_ID_PNG;
    case Kind::GIF:
        return AV_CODEC_ID_GIF;
    case Kind::BMP:
        return AV_CODEC_ID_BMP;
    case Kind::WebP:
        return AV_CODEC_ID_WEBP;
    case Kind::Unknown:
        break;
    }
    return AV_CODEC_ID_NONE;
}

// The first picture of `bytes`; nothing when the decoder reports any damage.
Frame decode(std::span<const uint8_t> bytes, Kind kind) {
    const AVCodec* codec = avcodec_find_decoder(decoderOf(kind));
    // Packet sizes are int and FFmpeg adds its padding to them, so larger input is refused before
    // the cast further down.
    if (!codec || bytes.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return nullptr;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->thread_count = 1;
    // The decoder applies this limit to the size it finds in the stream itself, which can differ
    // from what declaredSize read.
    context->max_pixels = kMaxPicturePixels;
    // Makes the decoder fail on errors it would otherwise conceal, and check the checksums a
    // format carries, such as those of PNG chunks.
    context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    // av_new_packet adds zeroed padding behind the data, which FFmpeg's bit readers may read into;
    // handing over `bytes` directly wouldn't provide it.
    if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        return nullptr;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
    int got = avcodec_receive_frame(context.get(), frame.get());
    // A decoder may hold its picture back until it knows no more input follows. The null packet
    // says so, and the second receive then gets the picture.
    if (got == AVERROR(EAGAIN)) {
        if (avcodec_send_packet(context.get(), nullptr) < 0) return nullptr;
        got = avcodec_receive_frame(context.get(), frame.get());
    }
    // Some damage is only flagged on a frame that is delivered all the same, so the flags are
    // tested besides the result code.
    if (got < 0 || frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT) ||
        !acceptable({frame->width, frame->height}))
        return nullptr;
    return frame;
}

// Whether any pixel of the frame is less than opaque.
bool usesAlpha(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (format == AV_PIX_FMT_PAL8) {
        // Only the colours in use count: a palette is often padded with zeros.
        const auto* palette = reinterpret_cast<const uint32_t*>(frame.data[1]);
        bool translucent[256];
        for (int i = 0; i < 256; ++i)
            translucent[i] = palette[i] >> 24 != 0xFF;
        // Rows are found through linesize because they may be padded beyond the width; the cast
        // keeps the product from overflowing int.
        for (int y = 0; y < frame.height; ++y) {
            const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
            if (std::any_of(row, row + frame.width, [&](uint8_t i) { return translucent[i]; }))
                return true;
        }
        return false;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_ALPHA)) return false;
    // FFmpeg lists alpha as the last component of a pixel format.
    const AVComponentDescriptor& alpha = desc->comp[desc->nb_components - 1];
    if (alpha.depth != 8 || alpha.shift != 0) return true; // not worth a closer look
    // Distance between two alpha values in a row: in RGBA the step is 4 and the offset 3, so bytes
    // 3, 7, 11 and so on are read.
    const int step = alpha.step;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.data[alpha.plane] +
                             static_cast<ptrdiff_t>(y) * frame.linesize[alpha.plane] + alpha.offset;
        for (int x = 0; x < frame.width; ++x)
            if (row[static_cast<ptrdiff_t>(x) * step] != 0xFF) return true;
    }
    return false;
}

// One component is grey and two are grey with alpha. A palette format also has one component, but
// that is an index into colours, so it is ruled out by its flag.
bool isGray(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_PAL) && desc->nb_components <= 2;
}

// Also serves as a plain pixel format conversion when the size asked for is the source's own.
// Gives null when any step fails.
Frame scale(const AVFrame& source, int width, int height, AVPixelFormat format) {
    Scaler scaler(sws_getContext(
        source.width, source.height, static_cast<AVPixelFormat>(source.format), width, height,
        format, SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    Frame scaled(av_frame_alloc());
    if (!scaler || !scaled) return nullptr;
    // av_frame_get_buffer works out the planes from format and size, so all three have to be set
    // before it.
    scaled->format = format;
    scaled->width = width;
    scaled->height = height;
    if (av_frame_get_buffer(scaled.get(), 0) < 0) return nullptr;
    // The whole source goes in as one slice, so fewer rows out than `height` means the scaling
    // failed.
    if (sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, scaled->data,
                  scaled->linesize) != height)
        return nullptr;
    return scaled;
}

// An RGB24 picture turned and mirrored as EXIF orientation `orientation`
// (2 to 8) says it is shown.
Frame orient(const AVFrame& rgb, int orientation) {
    const int w = rgb.width, h = rgb.height;
    // Orientations 5 to 8 swap the axes, so the result is as wide as the stored picture is high.
    const bool turned = orientation >= 5;
    Frame out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = AV_PIX_FMT_RGB24;
    out->width = turned ? h : w;
    out->height = turned ? w : h;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    // Goes over the shown picture and looks up where each pixel is stored, so every output pixel
    // is written exactly once.
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            int sx = x, sy = y; // where pixel (x, y) of the shown picture is stored
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            // A quarter turn clockwise. With 4 by 3 stored pixels the result is 3 by 4: its top
            // left (0, 0) comes from (0, 2), the stored bottom left, and its bottom right (2, 3)
            // from (3, 0), the stored top right.
            case 6:
                sx = y, sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y, sy = x;
                break;
            default:
                break;
            }
            std::memcpy(out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0] + 3 * x,
                        rgb.data[0] + static_cast<ptrdiff_t>(sy) * rgb.linesize[0] + 3 * sx, 3);
        }
    return out;
}

// libjpeg's tables at quality 90: the example tables of the JPEG standard
// (natural order) scaled by 0.2.
constexpr int kJpegQuality = 90;
constexpr uint8_t kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                    58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                    22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                    77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                    103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The mjpeg encoder quantizes with matrix * qscale / 8; at qscale 2 a matrix
// of four times libjpeg's values gives libjpeg's values exactly.
constexpr int kJpegQScale = 2;

// The caller owns the result, which has to come from av_malloc because FFmpeg's allocator frees
// it. An entry of 16 becomes (16 * 20 + 50) / 100 = 3 and is stored as 12, which the encoder turns
// back into 12 * 2 / 8 = 3. The lower clamp keeps a divisor from becoming 0.
uint16_t* qualityMatrix(const uint8_t (&base)[64]) {
    auto* matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
    if (!matrix) return nullptr;
    // libjpeg's percentage for qualities from 50 up: 20 at quality 90. Below 50 libjpeg uses
    // another formula.
    const int factor = 200 - 2 * kJpegQuality;
    for (int i = 0; i < 64; ++i)
        matrix[i] = static_cast<uint16_t>(std::clamp((base[i] * factor + 50) / 100, 1, 255) *
                                          (8 / kJpegQScale));
    return matrix;
}

// The frame isn't const because the JPEG branch sets its quality. Its size and format become the
// encoder's, so it must already be in a format that the encoder takes.
std::optional<std::vector<uint8_t>> encode(AVFrame& frame, AVCodecID id) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return std::nullopt;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    context->width = frame.width;
    context->height = frame.height;
    context->pix_fmt = static_cast<AVPixelFormat>(frame.format);
    // Encoders want a time base even for a single picture; the value doesn't show in the result.
    context->time_base = {1, 25};
    context->thread_count = 1;
    // No encoder name in the file.
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    if (id == AV_CODEC_ID_MJPEG) {
        // A square pixel ratio is what makes the encoder write the JFIF header.
        context->sample_aspect_ratio = {1, 1};
        context->color_range = AVCOL_RANGE_JPEG;
        // Fixes the quantizer instead of letting rate control choose it, without which the
        // matrices below wouldn't give the intended tables. The quality is given in lambda units,
        // hence the factor.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = kJpegQScale * FF_QP2LAMBDA;
        frame.quality = context->global_quality;
        context->intra_matrix = qualityMatrix(kLuminance);
        context->chroma_intra_matrix = qualityMatrix(kChrominance);
        // Tested only after both are assigned: the context then owns whichever was allocated and
        // frees it on this return.
        if (!context->intra_matrix || !context->chroma_intra_matrix) return std::nullopt;
    } else {
        // PNG is lossless, so these settings trade time for size only; "mixed" lets the encoder
        // choose a filter for each row.
        context->compression_level = 9;
        av_opt_set(context->priv_data, "pred", "mixed", 0);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
    // The null frame ends the input, so an encoder that holds its output back has to give it up
    // before the packet is asked for.
    if (avcodec_send_frame(context.get(), &frame) < 0 ||
        avcodec_send_frame(context.get(), nullptr) < 0)
        return std::nullopt;
    Packet packet(av_packet_alloc());
    if (!packet || avcodec_receive_packet(context.get(), packet.get()) < 0) return std::nullopt;
    // Copied out because the packet's memory is freed on return.
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

// --- files

std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty vector rather than nothing; kindOf then finds it Unknown.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Widens byte by byte, which is right for ASCII such as the MIME types passed here, but not for
// UTF-8 text.
std::u16string ascii16(const std::string& text) {
    return {text.begin(), text.end()};
}

// --- pictures in tags, each format's own objects edited in place

// The picture-block fields of a shrunk picture.
void describe(tags::TPictureBlockInfo& info, const ShrunkPicture& shrunk) {
    // Sets only what shrinking changes; whatever else the caller's block holds is left alone.
    info.MIMEType = ascii16(shrunk.mimeType);
    info.Width = static_cast<uint32_t>(shrunk.width);
    info.Height = static_cast<uint32_t>(shrunk.height);
    info.ColorDepth = static_cast<uint32_t>(shrunk.colorDepth);
    // Zero means no palette, which holds for both kinds of output since encode is never given a
    // palette format.
    info.NoOfColors = 0;
    info.SizeOfPictureData = static_cast<uint32_t>(shrunk.bytes.size());
}

bool shrinkID3v2(tags::TID3v2Tag& id3, int maxSide) {
    bool changed = false;
    for (int k = 0; k < id3.CoverArtCount(); ++k) {
        const int index = id3.GetFrameIndexOfCoverArtIndex(k);
        const std::optional<tags::TID3v2Picture> picture = id3.GetUnicodeCoverPictureInfo(index);
        if (!picture) continue;
        std::optional<ShrunkPicture> shrunk = ShrinkPicture(picture->Bytes, maxSide);
        // Nothing means the picture is small enough, unreadable or wouldn't get smaller; its frame
        // is left as it is and the loop goes on.
        if (!shrunk) continue;
        tags::TMemoryStream stream(std::move(shrunk->bytes));
        // The setter stands before the "||" so that it runs for each shrunk picture; the other way
        // round, the first success would skip all later ones.
        changed =
            id3.SetUnicodeCoverPictureFromStream(index, picture->Description, stream,
                                                 ascii16(shrunk->mimeType), picture->PictureType) ||
            changed;
    }
    return changed;
}

bool shrinkFlac(tags::TFlacTag& flac, int maxSide) {
    bool changed = false;
    for (int i = 0; i < flac.CoverArtCount(); ++i) {
        tags::TFlacTagCoverArtInfo info;
        if (!flac.GetCoverArtInfo(i, info) || !info.PictureData) continue;
        const std::optional<ShrunkPicture> shrunk =
            ShrinkPicture({info.PictureData, info.SizeOfPictureData}, maxSide);
        if (!shrunk) continue;
        // Starts from the block's present fields, so those that describe doesn't set are written
        // back as they were.
        tags::TPictureBlockInfo next = info;
        describe(next, *shrunk);
        changed = flac.SetCoverArt(i, shrunk->bytes, next) || changed;
    }
    return changed;
}

bool shrinkOgg(tags::TOpusTag& ogg, int maxSide) {
    bool changed = false;
    for (int k = 0; k < ogg.CoverArtCount(); ++k) {
        const int index = ogg.GetFrameIndexOfCoverArtIndex(k);
        // The older COVERART field holds a bare picture, not a picture block.
        if (index < 0 || tags::upperAscii(ogg.Frames[static_cast<size_t>(index)]->Name) !=
                             u"METADATA_BLOCK_PICTURE")
            continue;
        tags::TMemoryStream stream;
        tags::TOpusVorbisCoverArtInfo info;
        if (!ogg.GetCoverArtFromFrame(index, stream, info)) continue;
        std::optional<ShrunkPicture> shrunk = ShrinkPicture(stream.Bytes(), maxSide);
        if (!shrunk) continue;
        // Has to come before the bytes are moved into the stream, because it takes the data size
        // from them.
        describe(info, *shrunk);
        tags::TMemoryStream smaller(std::move(shrunk->bytes));
        changed = ogg.SetCoverArtFrame(index, smaller, info) || changed;
    }
    return changed;
}

bool shrinkMP4(tags::TMP4Tag& mp4, int maxSide) {
    bool changed = false;
    for (int i = 0; i < mp4.CoverArtCount(); ++i) {
        // The tag hands its atoms out read-only; this one is ours to change.
        auto* data = const_cast<tags::TMP4AtomData*>(mp4.CoverArt(i));
        if (!data) continue;
        std::optional<ShrunkPicture> shrunk = ShrinkPicture(data->GetAsBytes(), maxSide);
        if (!shrunk) continue;
        // The type is set along with the bytes because it can change: an opaque BMP comes back as
        // JPEG. ShrinkPicture gives only these two MIME types.
        data->SetAsBytes(std::move(shrunk->bytes),
                         shrunk->mimeType == "image/png" ? tags::mp4dtPNG : tags::mp4dtJPEG);
        changed = true;
    }
    return changed;
}

bool shrinkAPEv2(tags::TAPEv2Tag& ape, int maxSide) {
    bool changed = false;
    for (int k = 0; k < ape.CoverArtCount(); ++k) {
        const int index = ape.GetFrameIndexOfCoverArtIndex(k);
        tags::TAPEv2CoverArtInfo info;
        if (!ape.GetCoverArtInfo(index, info) || !info.Data) continue;
        std::optional<ShrunkPicture> shrunk =
            ShrinkPicture({info.Data, static_cast<size_t>(info.DataSize)}, maxSide);
        if (!shrunk) continue;
        tags::TMemoryStream smaller(std::move(shrunk->bytes));
        changed = ape.SetCoverArtFrame(index, smaller, info.Description) || changed;
    }
    return changed;
}

bool shrinkWMA(tags::TWMATag& wma, int maxSide) {
    bool changed = false;
    for (int k = 0; k < wma.CoverArtCount(); ++k) {
        tags::TWMAPicture picture;
        if (!wma.GetCoverArtFromFrame(wma.GetFrameIndexOfCoverArtIndex(k), picture)) continue;
        const std::optional<ShrunkPicture> shrunk = ShrinkPicture(picture.Data, maxSide);
        if (!shrunk) continue;
        changed = wma.SetCoverArtFrame(k, shrunk->bytes, ascii16(shrunk->mimeType),
                                       picture.PictureType, picture.Description) ||
                  changed;
    }
    return changed;
}

// The pictures of the loaded format `type` shrunk and, when any changed,
// saved into `name` by that format's module: its result code. Nothing when
// no picture changed.
std::optional<int> shrinkAndSave(tags::TTags& tags, tags::TTagType type, const std::u16string& name,
                                 int maxSide) {
    switch (type) {
    case tags::ttID3v2:
        if (!shrinkID3v2(*tags.ID3v2Tag, maxSide)) return std::nullopt;
        tags.ID3v2Tag->SetAllFrameDataStreams();
        return tags.ID3v2Tag->SaveToFile(name, true);
    case tags::ttFlac:
        if (!shrinkFlac(*tags.FlacTag, maxSide)) return std::nullopt;
        return tags.FlacTag->SaveToFile(name);
    case tags::ttOpusVorbis:
        if (!shrinkOgg(*tags.OggVorbisAndOpusTag, maxSide)) return std::nullopt;
        return tags.OggVorbisAndOpusTag->SaveToFile(name);
    case tags::ttMP4:
        if (!shrinkMP4(*tags.MP4Tag, maxSide)) return std::nullopt;
        // This save goes past the container object, so its padding setting has to be handed to the
        // MP4 tag here.
        tags.MP4Tag->KeepPadding = tags.MP4KeepPadding;
        return tags.MP4Tag->SaveToFile(name);
    case tags::ttAPEv2:
        if (!shrinkAPEv2(*tags.APEv2Tag, maxSide)) return std::nullopt;
        return tags.APEv2Tag->SaveToFile(name);
    case tags::ttWMA:
        if (!shrinkWMA(*tags.WMATag, maxSide)) return std::nullopt;
        return tags.WMATag->SaveToFile(name);
    // A format without a branch counts as having nothing to save, which the caller doesn't treat
    // as a failure.
    default:
        return std::nullopt;
    }
}

} // namespace

// Nothing is the answer both when no shrinking is needed and when it isn't possible; callers keep
// the original in either case.
std::optional<ShrunkPicture> ShrinkPicture(std::span<const uint8_t> bytes, int maxSide) {
    const Kind kind = kindOf(bytes);
    if (kind == Kind::Unknown || maxSide < 1) return std::nullopt;
    // The decoder makes a picture of a JPEG cut short (filling in grey); one
    // whose end marker is missing is not shrunk.
    if (kind == Kind::JPEG && !hasEndOfImage(bytes)) return std::nullopt;
    // The size is judged from a few header bytes, so a picture that is small enough or beyond the
    // limits is never decoded.
    const std::optional<Size> declared = declaredSize(bytes, kind);
    if (!declared || !acceptable(*declared) ||
        std::max(declared->width, declared->height) <= maxSide)
        return std::nullopt;

    const Frame source = decode(bytes, kind);
    // The decoded frame can differ from the headers, so the limit is tested again before the ratio
    // is taken from it.
    if (!source || std::max(source->width, source->height) <= maxSide) return std::nullopt;
    const double ratio = static_cast<double>(maxSide) / std::max(source->width, source->height);
    // At a limit of 1000, 3000 by 2000 becomes 1000 by 667. The clamp is for very narrow pictures:
    // 3000 by 4 at a limit of 300 gives a height of 0.4, which rounds to 0 and is raised to 1.
    const int width = std::clamp(static_cast<int>(std::lround(source->width * ratio)), 1, maxSide);
    const int height =
        std::clamp(static_cast<int>(std::lround(source->height * ratio)), 1, maxSide);

    const auto sourceFormat = static_cast<AVPixelFormat>(source->format);
    const bool alpha = usesAlpha(*source);
    ShrunkPicture result;
    result.width = width;
    result.height = height;
    AVPixelFormat format;
    // PNG and JPEG keep their kind, which ShrinkPictureFile relies on. GIF, BMP and WebP become
    // PNG only when some pixel is translucent, as JPEG has no alpha, and JPEG otherwise.
    if (kind == Kind::PNG || (kind != Kind::JPEG && alpha)) {
        result.mimeType = "image/png";
        const bool gray = isGray(sourceFormat);
        format = gray ? (alpha ? AV_PIX_FMT_YA8 : AV_PIX_FMT_GRAY8)
                      : (alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
        // Bits per pixel of the format just chosen: 8 for grey, 16 with alpha, 24 for colour, 32
        // with alpha.
        result.colorDepth = (gray ? 8 : 24) + (alpha ? 8 : 0);
    } else {
        result.mimeType = "image/jpeg";
        // A source with full colour resolution keeps it; all others, RGB ones included, get the
        // colour planes at half size in both directions.
        const bool full = sourceFormat == AV_PIX_FMT_YUVJ444P || sourceFormat == AV_PIX_FMT_YUV444P;
        format = full ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUVJ420P;
        result.colorDepth = 24;
    }
    // The new JPEG carries no EXIF: a picture stored turned is turned upright.
    const int orientation = kind == Kind::JPEG ? exifOrientation(bytes) : 1;
    Frame scaled;
    if (orientation == 1) {
        scaled = scale(*source, width, height, format);
    } else {
        // orient moves whole three-byte pixels, so the picture is scaled to RGB24, turned, and
        // then only converted by a second scale at its own size. No alpha is lost, since only
        // JPEGs get here.
        const Frame stored = scale(*source, width, height, AV_PIX_FMT_RGB24);
        const Frame shown = stored ? orient(*stored, orientation) : nullptr;
        if (shown) scaled = scale(*shown, shown->width, shown->height, format);
        // The size was worked out for the stored picture; after a quarter turn 1000 by 667 is
        // shown as 667 by 1000. The longer side stays within the limit.
        if (orientation >= 5) std::swap(result.width, result.height);
    }
    if (!scaled) return std::nullopt;
    std::optional<std::vector<uint8_t>> encoded =
        encode(*scaled, result.mimeType == "image/png" ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    // Fewer pixels can still take more bytes when the original was compressed harder; such a
    // result is dropped.
    if (!encoded || encoded->empty() || encoded->size() >= bytes.size()) return std::nullopt;
    result.bytes = std::move(*encoded);
    return result;
}

// True also when the file was left alone; false means that reading or replacing it failed, with
// `error` set.
bool ShrinkPictureFile(const std::string& path, int maxSide, std::string& error) {
    const std::optional<std::vector<uint8_t>> bytes = readWhole(path);
    if (!bytes) {
        error = path + ": cannot be read";
        return false;
    }
    const Kind kind = kindOf(*bytes);
    // Other kinds would come back as PNG or JPEG and no longer match the file's extension.
    if (kind != Kind::JPEG && kind != Kind::PNG) return true;
    const std::optional<ShrunkPicture> shrunk = ShrinkPicture(*bytes, maxSide);
    if (!shrunk) return true;

    // Written under another name and renamed at the end, so a failed write leaves the old picture
    // in place.
    const std::string partial = TemporaryOutputName(path);
    std::error_code e;
    // A failure here stays in `e`, so the steps below are skipped and the temporary file is
    // removed.
    const fs::file_time_type time = fs::last_write_time(path, e);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(shrunk->bytes.data()),
                  static_cast<std::streamsize>(shrunk->bytes.size()));
        // Closed before the test, because the last buffered bytes are written only now and that
        // can fail too.
        out.close();
        if (!out) e = std::make_error_code(std::errc::io_error);
    }
    // The picture keeps the time of the one it replaces, which a later copy
    // compares with its source's.
    if (!e) fs::last_write_time(partial, time, e);
    // Comes last, so the new file appears under `path` complete and with its time already set.
    if (!e) fs::rename(partial, path, e);
    if (e) {
        // A separate code, so that the removal doesn't overwrite the error reported below.
        std::error_code ignored;
        fs::remove(partial, ignored);
        error = path + ": " + e.message();
        return false;
    }
    return true;
}

// Works on the file in place. False leaves a message in `error`; formats saved before the failure
// stay saved.
bool ShrinkEmbeddedPictures(const std::string& outputPath, int maxSide, std::string& error) {
    const std::u16string name = text::pathToUtf16(outputPath);
    try {
        // Which formats the file holds. Each is then loaded afresh (an
        // earlier one's save may have moved the others) and, when one of its
        // pictures shrank, saved by its own module: the container's save
        // would write its merged field list back too.
        std::vector<tags::TTagType> held;
        {
            tags::TTags probe;
            // The first load only has to tell which formats are there, so it skips the pictures.
            probe.ParseCoverArts = false;
            if (probe.LoadFromFile(name) != tags::result::kOk) {
                error = outputPath + ": the tags cannot be read";
                return false;
            }
            for (const tags::TTagFormat* format : tags::TagFormats())
                if (format->loadPictures && format->loaded(probe)) held.push_back(format->type);
        }
        for (const tags::TTagType type : held) {
            tags::TTags tags;
            if (tags.LoadFromFile(name) != tags::result::kOk) {
                error = outputPath + ": the tags cannot be read";
                return false;
            }
            const std::optional<int> saved = shrinkAndSave(tags, type, name, maxSide);
            // No value means no picture changed and nothing was written. Each format has its own
            // result codes, so they are mapped to the common ones before the comparison, while the
            // message gives the format's own number.
            if (saved && tags::TagFormatOf(type)->mapResult(*saved) != tags::result::kOk) {
                error = outputPath + ": the smaller pictures could not be saved (" +
                        tags::TagFormatOf(type)->name + " result " + std::to_string(*saved) + ")";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = outputPath + ": " + e.what();
    } catch (...) {
        error = outputPath + ": the tags cannot be rewritten";
    }
    // Reached only from the two handlers above, which have set `error`.
    return false;
}

} // namespace klangor::cli
