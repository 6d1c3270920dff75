#include "mp4/mp4_media.hpp"

#include "streams/byte_io.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tags::mp4 {

namespace {

// A sample description table larger than this holds no audio entry we
// read (the usual one is well under a kilobyte).
constexpr uint64_t kMaxSampleDescriptionBytes = 1u << 20;
// Bytes of an audio sample entry before its child atoms: reserved bytes and
// data reference index (8), then the sound description of version 0 (20);
// version 1 adds 16 bytes, version 2 replaces the rate by 36 more.
constexpr size_t kSoundDescriptionV0 = 28;
constexpr size_t kSoundDescriptionV1 = kSoundDescriptionV0 + 16;
constexpr size_t kSoundDescriptionV2 = kSoundDescriptionV0 + 36;
// The picture size of a visual sample entry follows reserved and
// predefined fields.
constexpr size_t kVisualSizeAt = 24;
// The ALAC magic cookie: frame length (4), compatible version (1), bit
// depth (1), three tuning bytes, channels (1), maximum run (2), maximum
// frame bytes (4), average bit rate (4), sample rate (4).
constexpr size_t kAlacConfig = 24;
constexpr size_t kAlacBitDepthAt = 5, kAlacChannelsAt = 9, kAlacRateAt = 20;
// FLAC in MP4: "dfLa" holds metadata blocks, STREAMINFO first.
constexpr size_t kStreamInfoLength = 34;

struct TEntryFormat {
    const char16_t* type;
    TMP4AudioFormat format;
};
constexpr TEntryFormat kAudioEntries[] = {
    {u"mp4a", mp4afAAC},  {u"alac", mp4afALAC}, {u"ac-3", mpfafAC3},
    {u"Opus", mp4afOpus}, {u"fLaC", mp4afFLAC},
};

TMP4AudioFormat audioFormatOf(const TMP4FourCC& type) {
    for (const TEntryFormat& e : kAudioEntries)
        if (type == MP4FourCC(e.type)) return e.format;
    return mp4afUnknown;
}

// The first child of type `name` inside `parent`.
std::optional<TAtomHeader> findChild(TStream& s, const TAtomHeader& parent, const char16_t* name,
                                     TWalkBudget& budget) {
    std::optional<TAtomHeader> found;
    WalkAtoms(s, parent.dataPosition(), parent.end(), budget, [&](const TAtomHeader& h) {
        if (h.is(name)) found = h;
        return !found;
    });
    return found;
}

// The data of the first child of type `name`, at most `limit` bytes.
std::optional<std::vector<uint8_t>> childData(TStream& s, const TAtomHeader& parent,
                                              const char16_t* name, uint64_t limit,
                                              TWalkBudget& budget) {
    const auto child = findChild(s, parent, name, budget);
    return child ? ReadAtomData(s, *child, limit) : std::nullopt;
}

// The ALAC magic cookie, with or without the version and flags in front.
void readAlacCookie(std::span<const uint8_t> cookie, TTrackFacts& f) {
    if (cookie.size() > kAlacConfig) cookie = cookie.subspan(4);
    if (cookie.size() < kAlacConfig) return;
    ByteReader r(cookie);
    f.bits = cookie[kAlacBitDepthAt];
    f.channels = cookie[kAlacChannelsAt];
    r.seek(kAlacRateAt);
    f.sampleRate = *r.u32be();
}

// "dfLa": version and flags, then a STREAMINFO block header and data:
// block sizes (2 + 2), frame sizes (3 + 3), then 20 bits of sample rate,
// 3 of channels - 1 and 5 of bits per sample - 1.
void readFlacConfig(std::span<const uint8_t> config, TTrackFacts& f) {
    ByteReader r(config);
    const auto header = r.skip(4) ? r.u32be() : std::nullopt;
    if (!header || (*header >> 24 & 0x7F) != 0 || (*header & 0xFFFFFF) < kStreamInfoLength ||
        !r.skip(10))
        return;
    const auto packed = r.u32be();
    if (!packed) return;
    f.sampleRate = *packed >> 12;
    f.channels = (*packed >> 9 & 0x7) + 1;
    f.bits = (*packed >> 4 & 0x1F) + 1;
}

// MPEG-4 descriptors: a tag byte, then a length of 1 to 4 bytes, 7 bits
// each, the top bit saying another follows.
std::optional<std::span<const uint8_t>> descriptor(ByteReader& r, uint8_t tag) {
    const auto found = r.u8();
    if (found != tag) return std::nullopt;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = r.u8();
        if (!b) return std::nullopt;
        length = length << 7 | (*b & 0x7F);
        if (!(*b & 0x80)) break;
    }
    return r.bytes(length);
}

// Reads bits from the most significant on.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::optional<uint32_t> bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            if (pos_ / 8 >= bytes_.size()) return std::nullopt;
            v = v << 1 | (bytes_[pos_ / 8] >> (7 - pos_ % 8) & 1);
        }
        return v;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// The AAC AudioSpecificConfig's object type, rate and channels; with SBR
// signalled (HE-AAC) the rate is the one the decoder gives out.
void readAudioSpecificConfig(std::span<const uint8_t> config, TTrackFacts& f) {
    static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    constexpr uint32_t kEscapedType = 31, kExplicitRate = 15, kSbr = 5, kPs = 29;
    BitReader b(config);
    auto objectType = [&]() -> std::optional<uint32_t> {
        const auto t = b.bits(5);
        if (t != kEscapedType) return t;
        const auto more = b.bits(6);
        return more ? std::optional<uint32_t>(32 + *more) : std::nullopt;
    };
    auto rate = [&]() -> std::optional<uint32_t> {
        const auto index = b.bits(4);
        if (index == kExplicitRate) return b.bits(24);
        if (!index || *index >= std::size(kRates)) return std::nullopt;
        return kRates[*index];
    };
    const auto type = objectType();
    const auto sampleRate = type ? rate() : std::nullopt;
    const auto channels = sampleRate ? b.bits(4) : std::nullopt;
    if (!channels) return;
    f.sampleRate = *sampleRate;
    // 0: the channels are given by a program element; 7 stands for 7.1.
    if (*channels >= 1 && *channels <= 6) f.channels = *channels;
    if (*channels == 7) f.channels = 8;
    if (type == kSbr || type == kPs) {
        if (const auto extended = rate()) f.sampleRate = *extended;
    }
}

// "esds": version and flags, then the ES descriptor: its ID, flags (and
// what they announce), the decoder configuration (object type, stream
// type, buffer size, two bit rates) and in it the decoder's own
// configuration.
void readElementaryStream(std::span<const uint8_t> esds, TTrackFacts& f) {
    constexpr uint8_t kES = 0x03, kDecoderConfig = 0x04, kDecoderSpecific = 0x05;
    constexpr uint8_t kDependsOn = 0x80, kUrl = 0x40, kOcrStream = 0x20;
    ByteReader r(esds);
    const auto es = r.skip(4) ? descriptor(r, kES) : std::nullopt;
    if (!es) return;
    ByteReader e(*es);
    const auto flags = e.skip(2) ? e.u8() : std::nullopt;
    if (!flags) return;
    if (*flags & kDependsOn) e.skip(2);
    if (*flags & kUrl) e.skip(e.u8().value_or(0));
    if (*flags & kOcrStream) e.skip(2);
    const auto decoder = descriptor(e, kDecoderConfig);
    if (!decoder) return;
    ByteReader d(*decoder);
    const auto specific = d.skip(13) ? descriptor(d, kDecoderSpecific) : std::nullopt;
    if (specific) readAudioSpecificConfig(*specific, f);
}

// "dOps": version, then the output channel count.
void readOpusConfig(std::span<const uint8_t> config, TTrackFacts& f) {
    if (config.size() >= 2) f.channels = config[1];
}

void readAudioEntry(std::span<const uint8_t> entry, TTrackFacts& f, TWalkBudget& budget) {
    ByteReader r(entry);
    const auto version = r.skip(8) ? r.u16be() : std::nullopt;
    const auto channels = r.skip(6) ? r.u16be() : std::nullopt;
    const auto bits = channels ? r.u16be() : std::nullopt;
    const auto rate = r.skip(4) ? r.u32be() : std::nullopt;
    if (!rate) return;
    f.channels = *channels;
    f.bits = *bits;
    f.sampleRate = *rate >> 16; // 16.16 fixed point
    size_t children = kSoundDescriptionV0;
    if (*version == 1) children = kSoundDescriptionV1;
    if (*version == 2) {
        // QuickTime's version 2: the rate as a double, the channels and the
        // bits per channel in fields of their own.
        r.seek(kSoundDescriptionV0 + 4);
        const auto rateBits = r.u64be();
        const auto channels2 = r.u32be();
        const auto bits2 = r.skip(4) ? r.u32be() : std::nullopt;
        if (!bits2) return;
        const auto rate2 = std::bit_cast<double>(*rateBits);
        f.sampleRate = std::isfinite(rate2) && rate2 >= 0 && rate2 < UINT32_MAX
                           ? static_cast<uint32_t>(std::lround(rate2))
                           : 0;
        f.channels = *channels2;
        f.bits = *bits2;
        children = kSoundDescriptionV2;
    }
    if (children > entry.size()) return;

    // The codec's own configuration knows better than the sound
    // description, whose rate field can't hold more than 65535 Hz and whose
    // channel count MP4 files leave at 2.
    TReadMemoryStream m(entry.data(), entry.size());
    WalkAtoms(m, static_cast<int64_t>(children), static_cast<int64_t>(entry.size()), budget,
              [&](const TAtomHeader& h) {
                  const bool alac = f.format == mp4afALAC && h.is(u"alac");
                  const bool flac = f.format == mp4afFLAC && h.is(u"dfLa");
                  const bool opus = f.format == mp4afOpus && h.is(u"dOps");
                  const bool aac = f.format == mp4afAAC && h.is(u"esds");
                  if (!alac && !flac && !opus && !aac) return true;
                  const auto data = ReadAtomData(m, h, entry.size());
                  if (!data) return false;
                  if (alac) readAlacCookie(*data, f);
                  if (flac) readFlacConfig(*data, f);
                  if (opus) readOpusConfig(*data, f);
                  if (aac) readElementaryStream(*data, f);
                  return false;
              });
}

void readVisualEntry(std::span<const uint8_t> entry, TTrackFacts& f) {
    ByteReader r(entry);
    const auto width = r.skip(kVisualSizeAt) ? r.u16be() : std::nullopt;
    const auto height = width ? r.u16be() : std::nullopt;
    if (!height) return;
    f.width = *width;
    f.height = *height;
}

// The first entry of a sample description table: version and flags, entry
// count, then the entries, each an atom named by its format.
void readSampleDescription(std::span<const uint8_t> stsd, TTrackFacts& f, TWalkBudget& budget) {
    TReadMemoryStream m(stsd.data(), stsd.size());
    TAtomHeader entry;
    if (stsd.size() < 8 ||
        ReadAtomHeader(m, 8, static_cast<int64_t>(stsd.size()), budget, entry) != TAtomRead::Atom)
        return;
    f.entry = entry.type;
    f.format = audioFormatOf(entry.type);
    const auto body = stsd.subspan(static_cast<size_t>(entry.dataPosition()),
                                   static_cast<size_t>(entry.dataSize()));
    if (f.video())
        readVisualEntry(body, f);
    else if (f.audio())
        readAudioEntry(body, f, budget);
}

} // namespace

std::optional<TMovieTime> ParseMovieHeader(std::span<const uint8_t> mvhd) {
    ByteReader r(mvhd);
    const auto version = r.u8();
    if (!version || !r.skip(3)) return std::nullopt;
    TMovieTime t;
    if (*version == 1) {
        const auto timescale = r.skip(16) ? r.u32be() : std::nullopt;
        const auto duration = timescale ? r.u64be() : std::nullopt;
        if (!duration) return std::nullopt;
        t = {*duration, *timescale};
    } else {
        const auto timescale = r.skip(8) ? r.u32be() : std::nullopt;
        const auto duration = timescale ? r.u32be() : std::nullopt;
        if (!duration) return std::nullopt;
        t = {*duration, *timescale};
    }
    return t;
}

bool TTrackFacts::audio() const {
    if (handler == TMP4FourCC{}) return format != mp4afUnknown;
    return handler == MP4FourCC(u"soun");
}

TTrackFacts ReadTrackFacts(TStream& s, const TAtomHeader& trak, TWalkBudget& budget) {
    TTrackFacts f;
    const auto mdia = findChild(s, trak, u"mdia", budget);
    if (!mdia) return f;
    // "hdlr": version and flags, a predefined field, the handler type.
    if (const auto hdlr = childData(s, *mdia, u"hdlr", 12, budget); hdlr && hdlr->size() >= 12)
        std::memcpy(f.handler.data(), hdlr->data() + 8, 4);
    const auto minf = findChild(s, *mdia, u"minf", budget);
    const auto stbl = minf ? findChild(s, *minf, u"stbl", budget) : std::nullopt;
    const auto stsd =
        stbl ? childData(s, *stbl, u"stsd", kMaxSampleDescriptionBytes, budget) : std::nullopt;
    if (stsd) readSampleDescription(*stsd, f, budget);
    // ffmpeg and others count an audio track's media time in samples: when
    // the sound description has no rate (more than 65535 Hz in its 16-bit
    // field), the media header's time scale is the rate.
    if (f.audio() && f.sampleRate == 0) {
        if (const auto mdhd = childData(s, *mdia, u"mdhd", 32, budget); mdhd && !mdhd->empty()) {
            ByteReader r(*mdhd);
            const auto timescale = r.skip((*mdhd)[0] == 1 ? 20 : 12) ? r.u32be() : std::nullopt;
            f.sampleRate = timescale.value_or(0);
        }
    }
    return f;
}

} // namespace tags::mp4
