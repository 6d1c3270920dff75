// Loading an MP4 file: the top-level atoms to "moov", the movie's facts,
// then moov/udta/meta/ilst into the items and moov/udta/Xtra into the Xtra
// entries. Every atom is checked against its parent before it is read, and
// nothing is allocated for more bytes than the file holds.
#include "mp4/mp4_tag.hpp"
#include "utf.hpp"

#include "streams/byte_io.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace tags {

using mp4::TAtomHeader;
using mp4::TAtomRead;

namespace {

// More items, or data atoms and other item children over all items, than
// any tagger writes; a list beyond them is damage.
constexpr size_t kMaxItems = 65536;
constexpr size_t kMaxValues = 65536;
// Tracks looked at for the audio and video facts.
constexpr size_t kMaxTracks = 1024;
// The movie header's fields up to the duration (version 1: 32 bytes).
constexpr uint64_t kMovieHeaderHead = 32;
// A data atom's type (version byte and 24 bits) and reserved bytes.
constexpr int64_t kDataHead = 8;
// "mean" and "name" begin with 4 bytes of version and flags.
constexpr int64_t kFullAtomHead = 4;
constexpr uint64_t kWhole = std::numeric_limits<uint64_t>::max();

const TMP4FourCC kCovr = MP4FourCC(u"covr");

} // namespace

int TMP4Tag::LoadFromFile(const std::u16string& MP4FileName) {
    Clear();
    const auto file = TFileStream::Open(text::pathFromUtf16(MP4FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file, true);
    if (FValid) FileName = MP4FileName;
    return result;
}

int TMP4Tag::LoadFromStream(TStream& MP4Stream, bool Buffered) {
    Clear();
    const int64_t position = MP4Stream.Position();
    int result = kLoadFailed;
    try {
        std::unique_ptr<TBufferedStream> buffer;
        if (Buffered) buffer = std::make_unique<TBufferedStream>(MP4Stream);
        result = Read(buffer ? static_cast<TStream&>(*buffer) : MP4Stream);
    } catch (...) {
        // Out of memory, for one: what was read stays, the load failed.
        FDamaged = true;
    }
    Loaded = !Atoms.empty();
    MP4Stream.SeekTo(std::max<int64_t>(position, 0));
    return result;
}

int TMP4Tag::Read(TStream& s) {
    FFileSize = s.GetSize();
    TAtomHeader h;
    const TAtomRead first = mp4::ReadAtomHeader(s, 0, FFileSize, FBudget, h);
    if (first == TAtomRead::End || !h.is(u"ftyp")) return kNotMP4;
    FValid = true;
    if (first == TAtomRead::Damaged) {
        FDamaged = true;
        return kLoadFailed;
    }
    FAtomftypPosition = h.position;
    FAtomftypSize = h.size;

    // The top-level atoms up to both "moov" and "mdat", in either order.
    std::optional<TAtomHeader> moov, mdat;
    for (int64_t at = h.end(); !(moov && mdat); at = h.end()) {
        const TAtomRead read = mp4::ReadAtomHeader(s, at, FFileSize, FBudget, h);
        if (read == TAtomRead::End) break;
        if (read == TAtomRead::Damaged) {
            // A file cut short ends inside its media data, whose size still
            // says how much there was; any other damage before "moov" hides it.
            if (h.is(u"mdat") && !mdat && h.size >= h.headerSize)
                mdat = h;
            else if (!moov)
                FDamaged = true;
            break;
        }
        if (h.is(u"moov") && !moov) moov = h;
        if (h.is(u"mdat") && !mdat) mdat = h;
    }
    if (mdat) {
        FAtommdatPosition = mdat->position;
        FAtommdatSize = mdat->size;
    }
    if (moov) {
        FAtommoovPosition = moov->position;
        FAtommoovSize = moov->size;
        if (!ReadMovie(s, *moov, FAtommdatSize)) FDamaged = true;
    }
    if (FDamaged) return kLoadFailed;
    return Atoms.empty() ? kNoTag : kOk;
}

bool TMP4Tag::ReadMovie(TStream& s, const TAtomHeader& moov, int64_t mdatSize) {
    std::optional<TAtomHeader> mvhd, udta;
    std::vector<TAtomHeader> tracks;
    const bool whole =
        mp4::WalkAtoms(s, moov.dataPosition(), moov.end(), FBudget, [&](const TAtomHeader& h) {
            if (h.is(u"mvhd") && !mvhd) mvhd = h;
            if (h.is(u"udta") && !udta) udta = h;
            if (h.is(u"trak") && tracks.size() < kMaxTracks) tracks.push_back(h);
            return true;
        });

    if (const auto data = mvhd ? mp4::ReadAtomData(s, *mvhd, kMovieHeaderHead) : std::nullopt) {
        const auto time = mp4::ParseMovieHeader(*data);
        if (time && time->timescale > 0)
            FPlaytime = static_cast<double>(time->duration) / time->timescale;
    }
    if (FPlaytime > 0 && mdatSize > 0) {
        // kbit/s: bytes / seconds / 125.
        const double kbits = std::round(static_cast<double>(mdatSize) / FPlaytime / 125);
        FBitRate = static_cast<int>(std::min<double>(kbits, std::numeric_limits<int>::max()));
    }

    // The first track of sound gives the audio facts, not simply the first
    // track: a film's first track is its picture.
    if (ParseMediaAttributes) {
        bool audio = false, video = false;
        for (const TAtomHeader& trak : tracks) {
            const mp4::TTrackFacts f = mp4::ReadTrackFacts(s, trak, FBudget);
            if (!audio && f.audio()) {
                audio = true;
                FAudioFormat = f.format;
                FAudioChannelCount = static_cast<int>(std::min<uint32_t>(f.channels, INT32_MAX));
                FAudioSampleRate = static_cast<int>(std::min<uint32_t>(f.sampleRate, INT32_MAX));
                FAudioResolution = static_cast<int>(std::min<uint32_t>(f.bits, INT32_MAX));
            }
            if (!video && f.video()) {
                video = true;
                FVideoWidth = static_cast<int>(f.width);
                FVideoHeight = static_cast<int>(f.height);
            }
            if (audio && video) break;
        }
    }

    if (!udta) return whole;
    FAtomudtaPosition = udta->position;
    FAtomudtaSize = udta->size;
    const bool userData = ReadUserData(s, *udta);
    return whole && userData;
}

bool TMP4Tag::ReadUserData(TStream& s, const TAtomHeader& udta) {
    std::optional<TAtomHeader> meta, xtra;
    const bool whole =
        mp4::WalkAtoms(s, udta.dataPosition(), udta.end(), FBudget, [&](const TAtomHeader& h) {
            if (h.is(u"meta") && !meta) meta = h;
            if (h.is(u"Xtra") && !xtra && ParseXtra) xtra = h;
            return !(meta && (xtra || !ParseXtra));
        });

    bool items = true;
    if (meta) {
        FAtommetaPosition = meta->position;
        FAtommetaSize = meta->size;
        // iTunes' "meta" is a full atom: version and flags come before its
        // children. QuickTime's is not; its first child, "hdlr", is there.
        int64_t children = meta->dataPosition();
        const auto head = mp4::ReadAtomData(s, *meta, 8);
        const bool quickTime =
            head && head->size() == 8 && std::memcmp(head->data() + 4, "hdlr", 4) == 0;
        if (head && head->size() >= 4 && !quickTime) {
            ByteReader r(*head);
            Version = *r.u8();
            Flags = *r.u24be();
            children += 4;
        }
        std::optional<TAtomHeader> ilst;
        items = mp4::WalkAtoms(s, children, meta->end(), FBudget, [&](const TAtomHeader& h) {
            if (h.is(u"ilst")) ilst = h;
            return !ilst;
        });
        if (ilst) {
            FAtomilstPosition = ilst->position;
            FAtomilstSize = ilst->size;
            items = ReadItemList(s, *ilst) && items;
        }
    }

    bool xtras = true;
    if (xtra) {
        const auto data = mp4::ReadAtomData(s, *xtra, kWhole);
        xtras = data && ParseMP4Xtra(*data, Xtras);
    }
    return whole && items && xtras;
}

bool TMP4Tag::ReadItemList(TStream& s, const TAtomHeader& ilst) {
    bool items = true;
    const bool walked =
        mp4::WalkAtoms(s, ilst.dataPosition(), ilst.end(), FBudget, [&](const TAtomHeader& h) {
            items = Atoms.size() < kMaxItems && ReadItem(s, h);
            return items;
        });
    return walked && items;
}

bool TMP4Tag::ReadItem(TStream& s, const TAtomHeader& item) {
    auto atom = std::make_unique<TMP4Atom>(this);
    atom->ID = item.type;
    atom->Size = static_cast<uint64_t>(item.size);
    const bool skipValues = atom->ID == kCovr && !ParseCoverArts;
    bool read = true;
    const bool walked =
        mp4::WalkAtoms(s, item.dataPosition(), item.end(), FBudget, [&](const TAtomHeader& h) {
            if (FValues >= kMaxValues) return read = false;
            const bool isMean = h.is(u"mean"), isName = h.is(u"name"), isData = h.is(u"data");
            // A mean, name or data atom too short for its fixed fields holds
            // nothing to read: it is left out.
            if (((isMean || isName) && h.dataSize() < kFullAtomHead) ||
                (isData && h.dataSize() < kDataHead))
                return true;
            if (isData && skipValues) {
                const auto head = mp4::ReadAtomData(s, h, kDataHead);
                if (!head) return read = false;
                TMP4AtomData* data = atom->AddData();
                ByteReader r(*head);
                data->TypeVersion = *r.u8();
                data->DataType = *r.u24be();
                data->Reserved = *r.u32be();
                data->SkippedPosition = h.dataPosition() + kDataHead;
                data->SkippedSize = static_cast<uint64_t>(h.dataSize() - kDataHead);
                ++FValues;
                return true;
            }
            auto bytes = mp4::ReadAtomData(s, h, kWhole);
            if (!bytes) return read = false;
            if (isData) {
                TMP4AtomData* data = atom->AddData();
                ByteReader r(*bytes);
                data->TypeVersion = *r.u8();
                data->DataType = *r.u24be();
                data->Reserved = *r.u32be();
                data->Data.Bytes().assign(bytes->begin() + kDataHead, bytes->end());
                ++FValues;
            } else if (isMean && !atom->mean) {
                atom->mean = std::make_unique<TMP4Atommean>(atom.get());
                atom->mean->Data.Bytes() = std::move(*bytes);
            } else if (isName && !atom->name) {
                atom->name = std::make_unique<TMP4Atomname>(atom.get());
                atom->name->Data.Bytes() = std::move(*bytes);
            } else {
                // Anything else, a second mean or name too, is kept as it is.
                atom->Others.push_back({h.type, std::move(*bytes)});
                ++FValues;
            }
            return true;
        });
    if (!walked || !read) return false;
    Atoms.push_back(std::move(atom));
    return true;
}

} // namespace tags
