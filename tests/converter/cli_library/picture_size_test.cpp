// Pictures shrunk for "--max-art": made with ffmpeg, measured with ffprobe,
// and read back out of the tags with mutagen.
#include "library/picture_size.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace testing_support;
using namespace klangor::cli;

namespace {

// A still picture made by ffmpeg: `filter` is the lavfi source and its
// filters, `options` what goes before the output name.
std::string makePicture(const TempDir& dir, const std::string& name, const std::string& filter,
                        const std::string& options = "") {
    // The filter is quoted as one shell word, while the options go in bare so that they split into
    // separate arguments. One frame is asked for because testsrc never ends by itself. A failed
    // run is recorded here, yet the path is returned all the same, so callers that need the file
    // check what they read from it.
    const std::string path = dir.file(name);
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i " + quote(filter) + " -frames:v 1 " + options +
                  " " + quote(path)),
              0);
    return path;
}

// The defaults stay when ffprobe finds no video stream, so an unreadable picture shows up as 0 x 0
// with an empty codec.
struct Probe {
    std::string codec, pixelFormat;
    int width = 0, height = 0;
};

Probe probe(const std::string& path) {
    // Without the section wrappers ffprobe prints one key=value pair a line, such as width=500, in
    // an order of its own; the loop therefore goes by key and not by position.
    std::istringstream out(capture("ffprobe -v error -select_streams v:0 -show_entries "
                                   "stream=codec_name,pix_fmt,width,height -of "
                                   "default=noprint_wrappers=1 " +
                                   quote(path)));
    Probe p;
    for (std::string line; std::getline(out, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") p.codec = value;
        if (key == "pix_fmt") p.pixelFormat = value;
        if (key == "width") p.width = std::atoi(value.c_str());
        if (key == "height") p.height = std::atoi(value.c_str());
    }
    return p;
}

// Each call overwrites the same file. Its name gives no picture type, so the codec ffprobe reports
// comes from the bytes and not from an extension.
Probe probeBytes(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file("probed.bin");
    writeFile(path, bytes);
    return probe(path);
}

// Whether a JPEG's marker segments (up to its scan) name JFIF and a baseline frame.
bool isBaselineJfif(const std::vector<uint8_t>& b) {
    bool jfif = false, baseline = false;
    // Starts behind the two-byte start-of-image marker. Input too short for another segment header
    // skips the loop and gives false.
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
        // length below: a JFIF segment of length 16 at offset 2 leads to offset 20.
        const size_t length = static_cast<size_t>(b[at + 2]) << 8 | b[at + 3];
        // The identifier is five bytes with its closing NUL, so the comparison string is built
        // with an explicit length to keep that NUL.
        if (b[at + 1] == 0xE0 && at + 9 <= b.size())
            jfif = std::string(b.begin() + at + 4, b.begin() + at + 9) == std::string("JFIF", 5);
        // C4 (Huffman tables) and CC (arithmetic conditioning) lie within the range of frame
        // markers without being frames, so they must not end the walk.
        if (b[at + 1] >= 0xC1 && b[at + 1] <= 0xCF && b[at + 1] != 0xC4 && b[at + 1] != 0xCC)
            return false; // any frame type but baseline
        baseline = baseline || b[at + 1] == 0xC0;
        at += 2 + length;
    }
    return jfif && baseline;
}

// One row of the table: the ffmpeg input on one side, the expected type, codec, pixel format and
// size on the other. Width and height are written out and not computed, so the rounding is pinned
// too.
struct ShrinkCase {
    std::string name;
    std::string file, filter, options; // what ffmpeg makes
    int maxSide;
    std::string mimeType, codec, pixelFormat; // what comes out
    int width, height;
    // gtest finds this by argument-dependent lookup and prints the case's name in place of a dump
    // of the struct's bytes.
    friend void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }
};

class PictureSizeShrink : public testing::TestWithParam<ShrinkCase> {};

TEST_P(PictureSizeShrink, scalesIntoTheBoxKeepingShapeAndType) {
    const ShrinkCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> original = readFile(makePicture(dir, c.file, c.filter, c.options));
    ASSERT_FALSE(original.empty());

    const std::optional<ShrunkPicture> shrunk = ShrinkPicture(original, c.maxSide);
    // Has to stop the test, since the lines below dereference the optional.
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->mimeType, c.mimeType);
    // The result must also be smaller in bytes, which a picture that already packs very tightly
    // could miss even with fewer pixels.
    EXPECT_LT(shrunk->bytes.size(), original.size());
    EXPECT_EQ(shrunk->width, c.width);
    EXPECT_EQ(shrunk->height, c.height);
    // The size and type that ShrinkPicture reports are its own claim; ffprobe measures the encoded
    // bytes independently, so a wrong report and a wrong picture both show.
    const Probe p = probeBytes(dir, shrunk->bytes);
    EXPECT_EQ(p.codec, c.codec);
    // Catches what the codec name can't: lost alpha, gray turned into colour, or 4:4:4 chroma cut
    // down to 4:2:0.
    EXPECT_EQ(p.pixelFormat, c.pixelFormat);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    if (c.mimeType == "image/jpeg") {
        EXPECT_TRUE(isBaselineJfif(shrunk->bytes));
    }
}

// "testsrc" is opaque; the translucent pictures get half their alpha.
constexpr const char* kWide = "testsrc=size=1200x800";
// The mixer scales the alpha of 255 by 0.5, giving about 128 in every pixel.
constexpr const char* kTranslucent = "testsrc=size=1200x800,format=rgba,colorchannelmixer=aa=0.5";
// WebP packs "testsrc" into a few kilobytes; grain makes it a photograph's size.
constexpr const char* kNoisy = "testsrc=size=1200x800,noise=alls=20:allf=t";
// The grain goes in before the conversion to rgba, so it roughens the colours and leaves the alpha
// even.
constexpr const char* kNoisyTranslucent =
    "testsrc=size=1200x800,noise=alls=20:allf=t,format=rgba,colorchannelmixer=aa=0.5";

// The longer side becomes maxSide and the other follows: 800 * 500 / 1200 = 333.3 gives 333. For
// 20000 x 2 the short side would be 0.05, so it is held at 1. JPEG and PNG keep their type; GIF,
// BMP and opaque WebP become JPEG, while WebP with alpha becomes PNG, because JPEG has no alpha.
INSTANTIATE_TEST_SUITE_P(
    PictureSize, PictureSizeShrink,
    testing::Values(
        ShrinkCase{"jpeg", "a.jpg", kWide, "-q:v 2 -pix_fmt yuvj420p", 500, "image/jpeg", "mjpeg",
                   "yuvj420p", 500, 333},
        ShrinkCase{"jpeg444", "a.jpg", kWide, "-q:v 2 -pix_fmt yuvj444p", 500, "image/jpeg",
                   "mjpeg", "yuvj444p", 500, 333},
        ShrinkCase{"tallJpeg", "a.jpg", "testsrc=size=800x1200", "-q:v 2 -pix_fmt yuvj420p", 300,
                   "image/jpeg", "mjpeg", "yuvj420p", 200, 300},
        ShrinkCase{"png", "a.png", kWide, "-pix_fmt rgb24", 500, "image/png", "png", "rgb24", 500,
                   333},
        ShrinkCase{"pngAlpha", "a.png", kTranslucent, "-pix_fmt rgba", 500, "image/png", "png",
                   "rgba", 500, 333},
        ShrinkCase{"pngGray", "a.png", kWide, "-pix_fmt gray", 500, "image/png", "png", "gray", 500,
                   333},
        ShrinkCase{"gif", "a.gif", kWide, "", 500, "image/jpeg", "mjpeg", "yuvj420p", 500, 333},
        ShrinkCase{"bmp", "a.bmp", kWide, "", 500, "image/jpeg", "mjpeg", "yuvj420p", 500, 333},
        ShrinkCase{"webp", "a.webp", kNoisy, "-quality 90", 500, "image/jpeg", "mjpeg", "yuvj420p",
                   500, 333},
        ShrinkCase{"webpAlpha", "a.webp", kNoisyTranslucent, "-lossless 1", 500, "image/png", "png",
                   "rgba", 500, 333},
        ShrinkCase{"atTheSideLimit", "a.png", "testsrc=size=20000x2", "", 500, "image/png", "png",
                   "rgb24", 500, 1}),
    NameFromField());

// A JPEG stored turned, with an EXIF orientation, comes out upright: it is
// compared with ffmpeg's turn of the picture, scaled the same way.
struct OrientationCase {
    std::string name;
    // The EXIF value, 2 to 8 in the table; 1 means already upright and needs no turn.
    int orientation;
    std::string filter; // what ffmpeg does to show the stored picture
    // The size after turning. Values 5 to 8 swap the sides, so 1200 x 800 is shown as 800 x 1200
    // and fits the box as 333 x 500.
    int width, height;
    friend void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }
};

class PictureSizeOrientation : public testing::TestWithParam<OrientationCase> {};

// Likeness of two pictures in decibels, higher being closer. The filter writes its summary to the
// log on stderr at info level, hence the redirection and no "-v error". Both inputs are brought to
// rgb24 because the filter compares equal formats only.
double psnr(const std::string& a, const std::string& b) {
    const std::string out = capture("ffmpeg -hide_banner -i " + quote(a) + " -i " + quote(b) +
                                    " -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr'"
                                    " -f null - 2>&1");
    const size_t at = out.find("average:");
    // Skips the 8 characters of "average:". Without a summary the result is 0, which fails the
    // caller's threshold; identical pictures print inf, which strtod reads as infinity and which
    // passes.
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + 8, nullptr);
}

TEST_P(PictureSizeOrientation, turnedUpright) {
    const OrientationCase& c = GetParam();
    TempDir dir;
    const std::string plain = makePicture(dir, "plain.jpg", kWide, "-q:v 2 -pix_fmt yuvj420p");
    std::vector<uint8_t> bytes = readFile(plain);
    // The insertion below goes in at offset 2, so at least the start marker must be there.
    ASSERT_GT(bytes.size(), 2u);
    // An EXIF block (big-endian TIFF) whose first directory holds the orientation alone.
    const uint8_t exif[] = {
        0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,
        'M',  'M',  0, 42, 0,   0,   0,   8,   0, 1,
        1,    0x12, 0, 3,  0,   0,   0,   1,   0, static_cast<uint8_t>(c.orientation),
        0,    0,    0, 0,  0,   0};
    // The block goes right behind the start marker, ahead of ffmpeg's own segments. Its length of
    // 34 is made of 2 bytes for the length itself, 6 for "Exif" and two NULs, 8 for the TIFF
    // header, 2 for the entry count, 12 for the one entry and 4 for the next-directory offset. The
    // orientation is a 16-bit value, so it fills the first half of the entry's four-byte value
    // field; any change to the entries has to change the length too.
    bytes.insert(bytes.begin() + 2, std::begin(exif), std::end(exif));

    const std::optional<ShrunkPicture> shrunk = ShrinkPicture(bytes, 500);
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->width, c.width);
    EXPECT_EQ(shrunk->height, c.height);
    const std::string result = dir.file("result.jpg"), reference = dir.file("reference.png");
    writeFile(result, shrunk->bytes);
    // The reference starts from the plain file, which lacks the EXIF block, so the turn comes from
    // the filter alone. It is stored as PNG to add no JPEG loss of its own.
    ASSERT_EQ(run("ffmpeg -v error -i " + quote(plain) + " -vf " + c.filter +
                  ",scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                  ":flags=lanczos " + quote(reference)),
              0);
    // The size check can't tell a mirrored picture from a half turn, both 500 x 333; the content
    // can. The threshold leaves room for JPEG loss and for differences between the two scalers.
    EXPECT_GT(psnr(result, reference), 22.0);
}

// Each filter undoes what its EXIF value describes: 6 means the stored picture must be turned
// clockwise to be upright, 8 counterclockwise, and the transpose modes with "flip" also mirror it.
INSTANTIATE_TEST_SUITE_P(
    PictureSize, PictureSizeOrientation,
    testing::Values(OrientationCase{"mirrored", 2, "hflip", 500, 333},
                    OrientationCase{"halfTurn", 3, "hflip,vflip", 500, 333},
                    OrientationCase{"upsideDownMirrored", 4, "vflip", 500, 333},
                    OrientationCase{"transposed", 5, "transpose=cclock_flip", 333, 500},
                    OrientationCase{"turnedRight", 6, "transpose=clock", 333, 500},
                    OrientationCase{"transversed", 7, "transpose=clock_flip", 333, 500},
                    OrientationCase{"turnedLeft", 8, "transpose=cclock", 333, 500}),
    NameFromField());

// The translucent PNG keeps its translucency, not just an alpha channel.
TEST(PictureSizeAlpha, translucentPixelsStayTranslucent) {
    TempDir dir;
    const auto original = readFile(makePicture(dir, "a.png", kTranslucent, "-pix_fmt rgba"));
    const std::optional<ShrunkPicture> shrunk = ShrinkPicture(original, 400);
    ASSERT_TRUE(shrunk.has_value());
    writeFile(dir.file("small.png"), shrunk->bytes);
    // Takes the alpha plane, crops it to the single pixel at (100, 100), which lies inside the 400
    // x 267 result, and writes it raw, so the captured output is exactly one byte.
    const std::string alpha =
        capture("ffmpeg -v error -i " + quote(dir.file("small.png")) +
                " -vf alphaextract,crop=1:1:100:100 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(alpha.size(), 1u);
    // The cast matters where char is signed, since 128 would read as -128 there. Half of 255 is
    // 127.5, and the tolerance covers rounding and resampling.
    EXPECT_NEAR(static_cast<unsigned char>(alpha[0]), 128, 2);
}

// Pictures left as they are: nothing comes back.
TEST(PictureSizeLeftAlone, smallDamagedUnknownAndOversizedPictures) {
    TempDir dir;
    const auto jpeg = readFile(makePicture(dir, "a.jpg", kWide));
    const auto png = readFile(makePicture(dir, "a.png", kWide));
    const auto tooWide = readFile(makePicture(dir, "wide.png", "testsrc=size=20001x2"));
    // Whole, they shrink: what the cases below refuse is their damage or size.
    ASSERT_TRUE(ShrinkPicture(jpeg, 500).has_value());
    ASSERT_TRUE(ShrinkPicture(png, 500).has_value());
    // Shows that ffmpeg really made the wide picture; an empty file would be refused too and prove
    // nothing about the side limit.
    ASSERT_GT(tooWide.size(), 100u);

    // The first n bytes as a copy; n must not exceed the size.
    auto part = [](const std::vector<uint8_t>& b, size_t n) {
        return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
    };
    // A PNG whose header declares another size (its check sum no longer fits).
    auto declaring = [&](uint32_t width, uint32_t height) {
        std::vector<uint8_t> b = png;
        // The header chunk's data begins at offset 16, behind the 8-byte signature, the chunk
        // length and the chunk type: width first, height at 20, both big-endian. A width of 30000
        // is written as 00 00 75 30.
        for (int i = 0; i < 4; ++i) {
            b[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
            b[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
        }
        return b;
    };
    // The JPEG with its frame header declaring 30000 x 30000.
    std::vector<uint8_t> hugeJpeg = jpeg;
    // Walks the segments from behind the start marker to the baseline frame header. The bound
    // covers the furthest byte touched, at + 8.
    for (size_t at = 2; at + 9 < hugeJpeg.size();) {
        if (hugeJpeg[at + 1] == 0xC0) {
            // Behind the marker, the length and one precision byte come height and width, two
            // bytes each. 30000 splits into 117 and 48, as 117 * 256 + 48 = 30000. Had no frame
            // header been found, the picture would stay whole and shrink, and its row below would
            // fail.
            hugeJpeg[at + 5] = hugeJpeg[at + 7] = 30000 >> 8;
            hugeJpeg[at + 6] = hugeJpeg[at + 8] = 30000 & 0xFF;
            break;
        }
        at += 2 + (static_cast<size_t>(hugeJpeg[at + 2]) << 8 | hugeJpeg[at + 3]);
    }
    std::vector<uint8_t> damagedPng = png;
    // XOR with a nonzero value changes each of the 64 bytes, whatever it held before.
    for (size_t i = png.size() / 3; i < png.size() / 3 + 64; ++i)
        damagedPng[i] ^= 0x5A;
    const std::string text = "not a picture at all, just some words";

    // A box equal to the longer side, 1200, already counts as small enough. The side limit is
    // tried one pixel past the 20000 that the table above accepts, and 10100 x 10000 declares 101
    // million pixels with both sides below that limit.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int maxSide;
    } cases[] = {
        {"jpegSmallEnough", jpeg, 1200},
        {"pngSmallEnough", png, 5000},
        {"jpegTruncated", part(jpeg, jpeg.size() / 2), 500},
        {"jpegHeaderOnly", part(jpeg, 200), 500},
        {"pngTruncated", part(png, png.size() / 2), 500},
        {"pngDamaged", damagedPng, 500},
        {"signatureOnly", part(png, 8), 500},
        {"empty", {}, 500},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), 5},
        {"overTheSideLimit", tooWide, 500},
        {"pngDeclares30000Wide", declaring(30000, 10), 500},
        {"pngDeclares101Megapixels", declaring(10100, 10000), 500},
        {"jpegDeclares30000Square", hugeJpeg, 500},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ShrinkPicture(c.bytes, c.maxSide).has_value()) << c.name;
}

// Every truncation of a JPEG and a PNG: never a crash, and never a picture
// made from half the data.
TEST(PictureSizeLeftAlone, everyTruncationIsRefused) {
    TempDir dir;
    for (const char* name : {"a.jpg", "a.png"}) {
        const auto bytes =
            readFile(makePicture(dir, name, "testsrc=size=160x120,noise=alls=20:allf=t"));
        // The whole file has to shrink first, or the refusals below would say nothing about the
        // cuts.
        ASSERT_TRUE(ShrinkPicture(bytes, 50).has_value()) << name;
        // Tries the lengths 0, 7, 14 and so on, each at least three bytes short of the whole. A
        // JPEG that lacks only its two-byte end marker still holds its full scan, so such a cut
        // isn't among them.
        for (size_t n = 0; n + 2 < bytes.size(); n += 7)
            EXPECT_FALSE(ShrinkPicture(std::span(bytes).first(n), 50).has_value())
                << name << " cut at " << n;
    }
}

TEST(PictureSizeFile, coverFilesShrinkInPlaceKeepingTheirType) {
    TempDir dir;
    const std::string jpeg = makePicture(dir, "cover.jpg", kWide, "-q:v 2");
    const std::string png = makePicture(dir, "folder.png", kTranslucent, "-pix_fmt rgba");
    const std::string gif = makePicture(dir, "front.gif", kWide);
    const std::string small = makePicture(dir, "album.jpg", "testsrc=size=300x200");
    // Read before the loop, which works on the files in place.
    const auto gifBytes = readFile(gif), smallBytes = readFile(small);

    // 800 * 400 / 1200 = 266.7 rounds up to 267. The GIF keeps its full size, since shrinking
    // would turn it into a JPEG under a .gif name.
    const struct {
        std::string path, codec;
        int width, height;
    } cases[] = {{jpeg, "mjpeg", 400, 267},
                 {png, "png", 400, 267},
                 {gif, "gif", 1200, 800},
                 {small, "mjpeg", 300, 200}};
    for (const auto& c : cases) {
        std::string error;
        // A file left as it is counts as success too; false is kept for failures such as a missing
        // file.
        EXPECT_TRUE(ShrinkPictureFile(c.path, 400, error)) << c.path << ": " << error;
        const Probe p = probe(c.path);
        EXPECT_EQ(p.codec, c.codec) << c.path;
        EXPECT_EQ(p.width, c.width) << c.path;
        EXPECT_EQ(p.height, c.height) << c.path;
    }
    // Compares bytes and not just sizes, so a re-encoded picture of the same dimensions would be
    // noticed.
    EXPECT_EQ(readFile(gif), gifBytes);
    EXPECT_EQ(readFile(small), smallBytes);
    // The four covers are all this directory may hold, so this test must not write other files
    // before the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "a temporary file was left behind";

    std::string error;
    // The message has to name the file, not only report that something failed.
    EXPECT_FALSE(ShrinkPictureFile(dir.file("missing.jpg"), 400, error));
    EXPECT_NE(error.find("missing.jpg"), std::string::npos);
}

// Embedded pictures: each format's cover read back with mutagen, written to
// a file for ffprobe; the script prints the title, the MIME type, the stored
// size of picture blocks, the picture type (where the format has them) and a
// digest of every other field as mutagen reads it.
constexpr const char* kReadCover = R"(
import sys, base64, hashlib, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
t = f.tags
title, mime, size, kind = '', '', '', ''
if hasattr(t, 'getall') and t.getall('APIC'):
    p = t.getall('APIC')[0]; data, mime, kind = p.data, p.mime, int(p.type)
    title = str(t.get('TIT2', ''))
elif getattr(f, 'pictures', None):
    p = f.pictures[0]; data, mime, size = p.data, p.mime, '%dx%d' % (p.width, p.height)
    title, kind = t['title'][0], p.type
elif 'covr' in t:
    data = bytes(t['covr'][0]); title = t['\xa9nam'][0]
    mime = 'image/png' if t['covr'][0].imageformat == 14 else 'image/jpeg'
else:
    p = Picture(base64.b64decode(t['metadata_block_picture'][0]))
    data, mime, size = p.data, p.mime, '%dx%d' % (p.width, p.height)
    title, kind = t['title'][0], p.type
open(sys.argv[2], 'wb').write(data)
other = sorted((k, repr(v)) for k, v in t.items()
               if not k.startswith('APIC') and k not in ('covr', 'metadata_block_picture'))
print(title); print(mime); print(size); print(kind)
print(hashlib.md5(repr(other).encode()).hexdigest() if other else '')
)";

// Embeds $COVER into $OUT with mutagen (Ogg and MP4: formats whose pictures
// ffmpeg 5.1 can't attach).
constexpr const char* kEmbedCover = R"(
import sys, base64, mutagen
from mutagen.flac import Picture
from mutagen.mp4 import MP4Cover
f = mutagen.File(sys.argv[1]); data = open(sys.argv[2], 'rb').read()
if sys.argv[1].endswith('.m4a'):
    f.tags['covr'] = [MP4Cover(data, MP4Cover.FORMAT_JPEG)]
else:
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.width = p.height = 1500; p.depth = 24
    p.data = data
    f.tags['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]
f.save()
)";

struct EmbeddedCase {
    std::string name, file, make; // $AUDIO made, then $COVER put into it as $OUT
    friend void PrintTo(const EmbeddedCase& c, std::ostream* os) { *os << c.name; }
};

class PictureSizeEmbedded : public testing::TestWithParam<EmbeddedCase> {};

TEST_P(PictureSizeEmbedded, coverShrunkAndOtherTagsKept) {
    const EmbeddedCase& c = GetParam();
    TempDir dir;
    // A square cover larger than the box makes both expected sides 600 and keeps rounding out of
    // this test.
    const std::string cover = makePicture(dir, "cover.jpg", "testsrc=size=1500x1500", "-q:v 2");
    const std::string out = dir.file(c.file);
    // A command fragment, not a whole command: it ends in a space, and each case adds the codec
    // and the output. The extra tags are there to be found unchanged afterwards.
    const std::string audio = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 "
                              "-metadata title=Kept -metadata artist=Someone -metadata track=3/12 "
                              "-metadata comment=Words -metadata custom_thing=X ";
    // A copy, as the parameter is const and the placeholders are replaced in place. Each key is
    // searched from the start until none is left, so a value must never contain its own key or the
    // loop wouldn't end. Paths come in quoted, and the shell joins a suffix to them:
    // $OUT.audio.mp3 becomes the quoted path followed by .audio.mp3.
    std::string command = c.make;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"$AUDIO", audio},
                                     {"$COVER", quote(cover)},
                                     {"$OUT", quote(out)},
                                     {"$EMBED", quote(kEmbedCover)}})
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), value);
    ASSERT_EQ(run(command), 0) << command;

    // Runs the script and returns its five lines in print order (title, MIME type, stored size,
    // picture type, digest) with a probe of the extracted picture. A field that a format lacks is
    // an empty line, which keeps the later ones in place.
    auto readBack = [&] {
        const std::string picture = dir.file("read.bin");
        std::istringstream lines(capture("/usr/bin/python3 -c " + quote(kReadCover) + " " +
                                         quote(out) + " " + quote(picture)));
        std::vector<std::string> fields(5);
        for (std::string& f : fields)
            std::getline(lines, f);
        return std::pair{fields, probe(picture)};
    };
    const auto [before, beforePicture] = readBack();
    // Confirms that the cover went in at full size and that the script can read it, before
    // anything is shrunk.
    ASSERT_EQ(beforePicture.width, 1500);
    const int64_t samples = ffmpegSampleCount(out);
    // ffmpegSampleCount must give a real count here, or the comparison at the end could match two
    // failures.
    ASSERT_GT(samples, 0);

    // A box the cover fits leaves the file as it was.
    const std::vector<uint8_t> unchanged = readFile(out);
    std::string error;
    // 1500 is exactly the cover's side, so this is the edge at which nothing needs shrinking.
    EXPECT_TRUE(ShrinkEmbeddedPictures(out, 1500, error)) << error;
    EXPECT_EQ(readFile(out), unchanged);

    EXPECT_TRUE(ShrinkEmbeddedPictures(out, 600, error)) << error;
    const auto [after, picture] = readBack();
    EXPECT_EQ(after[0], "Kept");
    EXPECT_EQ(after[1], "image/jpeg");
    EXPECT_EQ(picture.codec, "mjpeg");
    EXPECT_EQ(picture.width, 600);
    EXPECT_EQ(picture.height, 600);
    // FLAC and Opus store the picture's width and height beside its data, and those must follow
    // the new picture. The script prints no size for MP3 and M4A, so they skip this.
    if (!before[2].empty()) { // the picture block's own fields
        EXPECT_EQ(after[2], "600x600");
    }
    EXPECT_EQ(after[3], before[3]) << "picture type";
    // The digest is empty when no other field was found, and two empty ones would agree without
    // proving anything.
    EXPECT_FALSE(before[4].empty());
    EXPECT_EQ(after[4], before[4]) << "the other fields changed";
    // The picture sits in the same file as the audio, so a rewrite that moved or cut the audio
    // data would change this count.
    EXPECT_EQ(ffmpegSampleCount(out), samples) << "the audio is untouched";
}

// The cases cover four ways to store a cover: an ID3 APIC frame, a FLAC picture block, a base64
// block in an Opus comment and the MP4 covr atom. MP3 is made in two steps, encoding the audio
// first and then copying both streams together; the stream comment "Cover (front)" is how ffmpeg
// is told the picture type.
INSTANTIATE_TEST_SUITE_P(
    PictureSize, PictureSizeEmbedded,
    testing::Values(
        EmbeddedCase{
            "mp3", "a.mp3",
            "$AUDIO -c:a libmp3lame $OUT.audio.mp3 && ffmpeg -v error -y -i $OUT.audio.mp3 "
            "-i $COVER -map 0 -map 1 -c copy -id3v2_version 3 "
            "-metadata:s:v comment=\"Cover (front)\" $OUT"},
        EmbeddedCase{"flac", "a.flac", "$AUDIO $OUT && metaflac --import-picture-from=$COVER $OUT"},
        EmbeddedCase{"opus", "a.opus",
                     "$AUDIO -c:a libopus $OUT && /usr/bin/python3 -c $EMBED $OUT $COVER"},
        EmbeddedCase{"m4a", "a.m4a",
                     "$AUDIO -c:a aac $OUT && /usr/bin/python3 -c $EMBED $OUT $COVER"}),
    NameFromField());

// The new directory holds no gone.flac, so the call must return false with the file's name in its
// message.
TEST(PictureSizeEmbeddedFailure, aMissingOutputIsReported) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(ShrinkEmbeddedPictures(dir.file("gone.flac"), 600, error));
    EXPECT_NE(error.find("gone.flac"), std::string::npos) << error;
}

} // namespace
