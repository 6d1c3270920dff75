// Saving an MP4 file's items: "moov" is rebuilt around a new moov/udta/meta
// with the item list, the padding and the Xtra atom, every other atom of
// the movie (tracks, their tables, other user data) kept byte for byte.
//
// Where the new "moov" goes:
// - in place, over the old one and the "free" atoms right after it, when it
//   fills that room exactly or leaves at least 10 bytes, which become a
//   "free" atom inside "meta" (so the next save finds them again);
// - otherwise the whole file is rewritten into a new one that replaces it
//   only once complete, with `PaddingToWrite` bytes of padding; whatever
//   followed the old "moov" moves by the difference, and every chunk offset
//   ("stco", "co64") that points there moves with it.
// A file without "moov" gets one at its end; an empty one gets "ftyp" first.
// Nothing is written before every table has been checked, so a refused save
// leaves the file as it was.
#include "mp4/mp4_tag.hpp"
#include "mp4/mp4_walk.hpp"
#include "utf.hpp"

#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tags {

using mp4::TAtomHeader;
using mp4::TAtomRead;

namespace {

// A movie is read whole into memory to be rebuilt; one larger than this is
// no movie of a real file.
constexpr int64_t kMaxMovieSize = int64_t{1} << 30;
// The smallest "free" atom a save leaves inside the room it writes into.
constexpr int64_t kMinPadding = 10;
constexpr int64_t kFreeHeader = 8;

// The handler iTunes puts in front of its item list: "mdir", maker "appl".
std::vector<uint8_t> itunesHandler() {
    ByteWriter w;
    w.u32be(33).fourcc("hdlr").u32be(0).u32be(0).fourcc("mdir").fourcc("appl");
    w.zeros(9);
    return w.take();
}

// Where the top-level atoms lie.
struct TFileLayout {
    int64_t size = 0;
    std::optional<TAtomHeader> moov;
    int64_t roomEnd = 0;  // end of "moov" and the "free" atoms right after it
    int64_t atomsEnd = 0; // end of the last whole top-level atom
};

int readLayout(TStream& s, TFileLayout& layout) {
    layout.size = s.GetSize();
    if (layout.size == 0) return TMP4Tag::kOk;
    mp4::TWalkBudget budget;
    TAtomHeader h;
    const TAtomRead first = mp4::ReadAtomHeader(s, 0, layout.size, budget, h);
    if (first == TAtomRead::End || !h.is(u"ftyp")) return TMP4Tag::kNotMP4;
    layout.roomEnd = layout.size; // without "moov": the new one ends the file
    if (first == TAtomRead::Damaged) return TMP4Tag::kLoadFailed;
    layout.atomsEnd = h.end();
    for (int64_t at = h.end();; at = h.end()) {
        const TAtomRead read = mp4::ReadAtomHeader(s, at, layout.size, budget, h);
        if (read == TAtomRead::End) break;
        // Damage before "moov" hides where it is; after it, the bytes are
        // only carried along.
        if (read == TAtomRead::Damaged) {
            if (!layout.moov) return TMP4Tag::kLoadFailed;
            break;
        }
        layout.atomsEnd = h.end();
        if (!layout.moov) {
            if (h.is(u"moov")) {
                layout.moov = h;
                layout.roomEnd = h.end();
            }
            continue;
        }
        if (!h.is(u"free")) break;
        layout.roomEnd = h.end();
    }
    return TMP4Tag::kOk;
}

// A span of the old movie's bytes.
struct TRange {
    size_t begin = 0, end = 0;
    size_t size() const { return end - begin; }
};

// The old movie sorted out: what a save keeps of each level, in order.
struct TMovie {
    std::vector<uint8_t> bytes; // the whole old "moov", header included
    std::vector<TRange> moovKept, udtaKept, metaKept;
    std::vector<TRange> chunkTables; // every "stco" and "co64"
    // Where the new "udta" and "meta" go among the kept atoms: where the
    // first old one was (readers take the first), else after them.
    std::optional<size_t> udtaAt, metaAt;
    bool metaFullAtom = true; // iTunes' "meta", with version and flags
    bool hasHandler = false;  // "meta" holds its "hdlr"
    // A fragmented movie ("mvex"): its fragments may give their data by
    // file offsets this save does not know how to move.
    bool fragmented = false;
};

uint64_t total(const std::vector<TRange>& ranges) {
    uint64_t n = 0;
    for (const TRange& r : ranges)
        n += r.size();
    return n;
}

TRange rangeOf(const TAtomHeader& h) {
    return {static_cast<size_t>(h.position), static_cast<size_t>(h.end())};
}

// Keeps an atom of the old movie. One whose size field says 0 (to the end of
// its parent) gets its true size, since it will no longer end its parent.
void keep(TMovie& movie, std::vector<TRange>& kept, const TAtomHeader& h) {
    uint8_t* header = movie.bytes.data() + h.position;
    if (h.headerSize == 8 && ByteReader({header, 4}).u32be() == 0u)
        bytes::detail::putNumber(header, static_cast<uint64_t>(h.size), 4, true);
    kept.push_back(rangeOf(h));
}

bool isFree(const TAtomHeader& h) {
    return h.is(u"free") || h.is(u"skip");
}

// Sorts the movie's children; false when an atom in the path walked is
// damaged (its bytes can't be carried over as atoms).
bool sortMovie(TMovie& movie, bool rebuildXtra, mp4::TWalkBudget& budget) {
    TReadMemoryStream s(movie.bytes.data(), movie.bytes.size());
    TAtomHeader moov;
    if (mp4::ReadAtomHeader(s, 0, static_cast<int64_t>(movie.bytes.size()), budget, moov) !=
        TAtomRead::Atom)
        return false;

    // The chunk offset tables of every track: trak/mdia/minf/stbl.
    auto findTables = [&](const TAtomHeader& trak) {
        bool whole = true;
        auto into = [&](const TAtomHeader& parent, const char16_t* type, auto&& next) {
            return mp4::WalkAtoms(s, parent.dataPosition(), parent.end(), budget,
                                  [&](const TAtomHeader& h) {
                                      if (h.is(type)) whole = next(h) && whole;
                                      return true;
                                  });
        };
        auto tables = [&](const TAtomHeader& stbl) {
            return mp4::WalkAtoms(s, stbl.dataPosition(), stbl.end(), budget,
                                  [&](const TAtomHeader& h) {
                                      if (h.is(u"stco") || h.is(u"co64"))
                                          movie.chunkTables.push_back(rangeOf(h));
                                      return true;
                                  });
        };
        auto minf = [&](const TAtomHeader& h) { return into(h, u"stbl", tables); };
        auto mdia = [&](const TAtomHeader& h) { return into(h, u"minf", minf); };
        return into(trak, u"mdia", mdia) && whole;
    };

    bool whole = true;
    std::optional<TAtomHeader> udta;
    whole = mp4::WalkAtoms(s, moov.dataPosition(), moov.end(), budget,
                           [&](const TAtomHeader& h) {
                               if (isFree(h)) return true;
                               if (h.is(u"udta") && !udta) {
                                   udta = h;
                                   movie.udtaAt = movie.moovKept.size();
                                   return true;
                               }
                               if (h.is(u"trak")) whole = findTables(h) && whole;
                               if (h.is(u"mvex")) movie.fragmented = true;
                               keep(movie, movie.moovKept, h);
                               return true;
                           }) &&
            whole;
    if (!whole || !udta) return whole;

    std::optional<TAtomHeader> meta;
    whole = mp4::WalkAtoms(s, udta->dataPosition(), udta->end(), budget, [&](const TAtomHeader& h) {
        // An Xtra atom that was not read stays as it is.
        if (isFree(h) || (h.is(u"Xtra") && rebuildXtra)) return true;
        if (h.is(u"meta") && !meta) {
            meta = h;
            movie.metaAt = movie.udtaKept.size();
            return true;
        }
        keep(movie, movie.udtaKept, h);
        return true;
    });
    if (!whole || !meta) return whole;

    // QuickTime's "meta" has no version and flags: its "hdlr" comes first.
    int64_t children = meta->dataPosition();
    movie.metaFullAtom =
        !(meta->dataSize() >= 8 && std::memcmp(movie.bytes.data() + children + 4, "hdlr", 4) == 0);
    if (movie.metaFullAtom) children += 4;
    if (children > meta->end()) return false;
    return mp4::WalkAtoms(s, children, meta->end(), budget, [&](const TAtomHeader& h) {
        if (isFree(h) || h.is(u"ilst")) return true;
        if (h.is(u"hdlr")) movie.hasHandler = true;
        keep(movie, movie.metaKept, h);
        return true;
    });
}

// Moves every chunk offset at or beyond `from` by `delta`, in the movie's
// own bytes. Checks all tables first: nothing changes unless every one
// holds its count and every moved "stco" offset fits 32 bits.
int moveChunkOffsets(TMovie& movie, int64_t from, int64_t delta) {
    if (delta == 0) return TMP4Tag::kOk;
    for (int pass = 0; pass < 2; ++pass) {
        const bool apply = pass == 1;
        for (const TRange& table : movie.chunkTables) {
            uint8_t* atom = movie.bytes.data() + table.begin;
            const bool wide = std::memcmp(atom + 4, "co64", 4) == 0;
            const int failed = wide ? TMP4Tag::kCo64NotCorrected : TMP4Tag::kStcoNotCorrected;
            // Our tables were walked with 8-byte headers unless sized 1.
            const size_t header = ByteReader({atom, 4}).u32be() == 1 ? 16 : 8;
            if (table.size() < header + 8) return failed;
            const size_t width = wide ? 8 : 4;
            const uint32_t count = *ByteReader({atom + header + 4, 4}).u32be();
            if (uint64_t{count} * width > table.size() - header - 8) return failed;
            uint8_t* entries = atom + header + 8;
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t* entry = entries + size_t{i} * width;
                const uint64_t offset = *ByteReader({entry, width}).uNbe(width);
                if (offset < static_cast<uint64_t>(from)) continue;
                const uint64_t moved = offset + static_cast<uint64_t>(delta);
                if (!wide && moved > std::numeric_limits<uint32_t>::max()) return failed;
                if (apply) bytes::detail::putNumber(entry, moved, width, true);
            }
        }
    }
    return TMP4Tag::kOk;
}

// The kept atoms from `first` up to `last` (or to the end).
void appendRanges(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes,
                  const std::vector<TRange>& ranges, size_t first = 0,
                  std::optional<size_t> last = std::nullopt) {
    for (size_t i = first; i < last.value_or(ranges.size()); ++i)
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ranges[i].begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(ranges[i].end));
}

// Writes `count` zero bytes at the stream's position, a block at a time.
bool writeZeros(TStream& s, int64_t count) {
    static constexpr uint8_t kZeros[64 * 1024] = {};
    while (count > 0) {
        const auto n = static_cast<size_t>(std::min<int64_t>(count, sizeof kZeros));
        if (!s.WriteExact(kZeros, n)) return false;
        count -= static_cast<int64_t>(n);
    }
    return true;
}

} // namespace

bool TMP4Tag::ReadSkippedValues(TStream& s) {
    for (const auto& atom : Atoms) {
        for (const auto& data : atom->Datas) {
            if (!data->ValueSkipped()) continue;
            // Only the file they were found in still holds them there.
            if (s.GetSize() != FFileSize || !s.SeekTo(data->SkippedPosition)) return false;
            std::vector<uint8_t> bytes = s.ReadBytes(static_cast<size_t>(data->SkippedSize));
            if (bytes.size() != data->SkippedSize) return false;
            data->Data.Bytes() = std::move(bytes);
            data->SkippedPosition = -1;
            data->SkippedSize = 0;
        }
    }
    return true;
}

int TMP4Tag::Save(TStream& target, const Rewriter& rewrite) {
    TFileLayout layout;
    {
        TBufferedStream buffered(target);
        const int read = readLayout(buffered, layout);
        if (read != kOk) return read;
        if (!ReadSkippedValues(buffered)) return kLoadFailed;
    }

    TMovie movie;
    // Without a movie the new one follows the last atom; bytes after it,
    // too few to be one, are no atom and go.
    const int64_t moovAt = layout.moov ? layout.moov->position : layout.atomsEnd;
    if (layout.moov) {
        if (layout.moov->size > kMaxMovieSize) return kTooLarge;
        movie.bytes.resize(static_cast<size_t>(layout.moov->size));
        mp4::TWalkBudget budget;
        if (!target.SeekTo(moovAt) || !target.ReadExact(movie.bytes.data(), movie.bytes.size()) ||
            !sortMovie(movie, ParseXtra, budget))
            return kLoadFailed;
    }

    // The new atoms from the inside out; `padding` goes into "meta" and so
    // into the sizes of all three.
    std::vector<uint8_t> items;
    for (const auto& atom : Atoms)
        atom->Write(items);
    const std::vector<uint8_t> handler =
        movie.hasHandler ? std::vector<uint8_t>{} : itunesHandler();
    const std::vector<uint8_t> xtra = ParseXtra ? BuildMP4Xtra(Xtras) : std::vector<uint8_t>{};
    struct TSizes {
        uint64_t meta, udta, moov;
    };
    auto sizesWith = [&](uint64_t padding) {
        TSizes n{};
        n.meta = MP4AtomSize((movie.metaFullAtom ? 4 : 0) + total(movie.metaKept) + handler.size() +
                             MP4AtomSize(items.size()) + padding);
        n.udta = MP4AtomSize(total(movie.udtaKept) + n.meta + xtra.size());
        n.moov = MP4AtomSize(total(movie.moovKept) + n.udta);
        return n;
    };

    const int64_t room = layout.moov ? layout.roomEnd - moovAt : 0;
    const auto unpadded = static_cast<int64_t>(sizesWith(0).moov);
    int64_t padding = 0;
    bool inPlace = false;
    if (layout.moov && KeepPadding) {
        if (unpadded == room) {
            inPlace = true;
        } else if (unpadded + kMinPadding <= room) {
            padding = room - unpadded;
            inPlace = static_cast<int64_t>(sizesWith(static_cast<uint64_t>(padding)).moov) == room;
        }
    }
    if (!layout.moov) inPlace = layout.atomsEnd == layout.size;
    if (!inPlace || !layout.moov)
        padding = PaddingToWrite == 0 ? 0 : std::max<int64_t>(PaddingToWrite, kFreeHeader);
    const TSizes sizes = sizesWith(static_cast<uint64_t>(padding));

    // What followed the old room moves to the new moov's end.
    const int64_t delta = moovAt + static_cast<int64_t>(sizes.moov) - layout.roomEnd;
    if (layout.moov) {
        if (movie.fragmented && !inPlace && delta != 0 && layout.roomEnd < layout.size)
            return kStcoNotCorrected;
        const int moved = moveChunkOffsets(movie, layout.roomEnd, inPlace ? 0 : delta);
        if (moved != kOk) return moved;
    }

    // The new movie in two pieces around the padding's bytes: those are
    // written as zeros where the old movie was and left as they are in the
    // old free space (it was free already), so a large room costs nothing.
    const int64_t padBytes = padding > 0 ? padding - kFreeHeader : 0;
    std::vector<uint8_t> head, tail;
    head.reserve(static_cast<size_t>(static_cast<int64_t>(sizes.moov) - padBytes) + 8);
    if (layout.size == 0) AppendMP4AtomHeader(head, MP4FourCC(u"ftyp"), 8);
    AppendMP4AtomHeader(head, MP4FourCC(u"moov"), sizes.moov);
    appendRanges(head, movie.bytes, movie.moovKept, 0, movie.udtaAt);
    AppendMP4AtomHeader(head, MP4FourCC(u"udta"), sizes.udta);
    appendRanges(head, movie.bytes, movie.udtaKept, 0, movie.metaAt);
    AppendMP4AtomHeader(head, MP4FourCC(u"meta"), sizes.meta);
    if (movie.metaFullAtom) {
        ByteWriter w(std::move(head));
        w.u8(Version).u24be(Flags & 0xFFFFFF);
        head = w.take();
    }
    appendRanges(head, movie.bytes, movie.metaKept);
    head.insert(head.end(), handler.begin(), handler.end());
    AppendMP4AtomHeader(head, MP4FourCC(u"ilst"), MP4AtomSize(items.size()));
    head.insert(head.end(), items.begin(), items.end());
    if (padding > 0) AppendMP4AtomHeader(head, MP4FourCC(u"free"), static_cast<uint64_t>(padding));
    if (movie.metaAt) appendRanges(tail, movie.bytes, movie.udtaKept, *movie.metaAt);
    tail.insert(tail.end(), xtra.begin(), xtra.end());
    if (movie.udtaAt) appendRanges(tail, movie.bytes, movie.moovKept, *movie.udtaAt);

    if (inPlace) {
        // Over the old room, or after the end of a file without a movie;
        // an append that fails is cut off again.
        const int64_t padAt = moovAt + static_cast<int64_t>(head.size());
        const int64_t zeros =
            layout.moov ? std::clamp<int64_t>(layout.moov->end() - padAt, 0, padBytes) : padBytes;
        const bool written = target.SeekTo(moovAt) && target.WriteBytes(head) &&
                             writeZeros(target, zeros) && target.SeekTo(padAt + padBytes) &&
                             target.WriteBytes(tail);
        if (written) return kOk;
        if (!layout.moov) target.SetSize(layout.size);
        return kWriteFailed;
    }
    return rewrite([&](TStream& copy) {
        return target.SeekTo(0) && copy.CopyFrom(target, moovAt) && copy.WriteBytes(head) &&
               writeZeros(copy, padBytes) && copy.WriteBytes(tail) &&
               target.SeekTo(layout.roomEnd) && copy.CopyFrom(target, layout.size - layout.roomEnd);
    });
}

int TMP4Tag::SaveToFile(const std::u16string& MP4FileName) {
    const std::string path = text::pathFromUtf16(MP4FileName);
    try {
        const bool existed = FileExists(path);
        std::optional<timespec> fileTime;
        if (existed && PreserveFileDateTime) fileTime = ModificationTime(path);
        std::unique_ptr<TFileStream> file = TFileStream::Open(
            path, existed ? TFileStream::Mode::ReadWrite : TFileStream::Mode::Create);
        if (!file) {
            const bool readable =
                existed && TFileStream::Open(path, TFileStream::Mode::Read) != nullptr;
            return readable ? kNoWriteAccess : kCannotOpen;
        }
        int result = Save(*file, [&](const std::function<bool(TStream&)>& fill) {
            return RewriteFile(path, fill) == RewriteResult::Ok ? kOk : kWriteFailed;
        });
        if (!file->Close() && result == kOk) result = kWriteFailed;
        if (fileTime) RestoreModificationTime(path, *fileTime);
        return result;
    } catch (...) {
        return kCannotOpen;
    }
}

int TMP4Tag::SaveToStream(TStream& MP4Stream) {
    int result = kCannotOpen;
    try {
        result = Save(MP4Stream, [&](const std::function<bool(TStream&)>& fill) {
            return RefillStream(MP4Stream, fill) ? kOk : kWriteFailed;
        });
    } catch (...) {
        result = kCannotOpen;
    }
    MP4Stream.SeekTo(0);
    return result;
}

} // namespace tags
