// "--max-art SIZE": pictures larger than SIZE pixels on a side made smaller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace klangor::cli {

// The largest picture decoded at all: one side, and the whole area.
inline constexpr int kMaxPictureSide = 20000;
inline constexpr int64_t kMaxPicturePixels = 100'000'000;

struct ShrunkPicture {
    std::vector<uint8_t> bytes;
    std::string mimeType; // "image/jpeg" or "image/png"
    int width = 0, height = 0;
    int colorDepth = 0; // bits per pixel: 24 for JPEG; 8, 16, 24 or 32 for PNG
};

// A JPEG, PNG, GIF, BMP or WebP picture (told by its first bytes) scaled so
// that neither side exceeds `maxSide`, keeping its shape. A JPEG stays a
// JPEG (baseline JFIF, quality 90) and a PNG a PNG (with its alpha); the
// other types become JPEG, or PNG when they use transparency. Nothing when
// the picture is small enough already, can't be decoded, declares more than
// kMaxPictureSide a side or kMaxPicturePixels in all, or would come out no
// smaller in bytes: the caller keeps the original.
std::optional<ShrunkPicture> ShrinkPicture(std::span<const uint8_t> bytes, int maxSide);

// A cover file beside the outputs, shrunk in place (through a temporary
// name in its folder, so a reader never sees half a picture). JPEG and PNG
// files keep their type; other pictures, and files that don't need it or
// can't be read as pictures, are left as they are. False, with `error`,
// only when the file could not be read or replaced.
bool ShrinkPictureFile(const std::string& path, int maxSide, std::string& error);

// Every picture in the tags of `outputPath` larger than `maxSide` replaced
// by its shrunk version, in each tag format the file holds (ID3v2, FLAC,
// Vorbis comments of Ogg and Opus, MP4, APEv2, WMA), the rest of the tags
// kept. The file is written only when a picture changed. False, with
// `error`, when the tags could not be read or saved.
bool ShrinkEmbeddedPictures(const std::string& outputPath, int maxSide, std::string& error);

} // namespace klangor::cli
