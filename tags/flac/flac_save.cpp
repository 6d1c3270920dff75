// Writing the metadata of native FLAC and Ogg FLAC files. Every save first
// walks the target's own layout, so only the comments, pictures, kept
// blocks and options of the tag matter. The audio is never written over: an
// in-place save writes between the end of STREAMINFO (or the first Ogg page)
// and the first audio byte, and a rewrite copies the audio unchanged into a
// new file that replaces the old one only once it is complete.
#include "flac/flac_tag.hpp"
#include "utf.hpp"

#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_fields.hpp"
#include "vorbis/picture_block.hpp"

#include <algorithm>
#include <cstring>

namespace tags {

namespace {

void putBlockHeader(ByteWriter& w, uint8_t type, bool last, uint32_t length) {
    w.u8(static_cast<uint8_t>((type & 0x7F) | (last ? 0x80 : 0))).u24be(length);
}

// A comment name must be printable ASCII without "=" (0x20 to 0x7D):
// anything else would read back as another field, or not at all.
bool writableName(const std::u16string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char16_t c) { return c >= 0x20 && c <= 0x7D && c != u'='; });
}

// Blocks a save writes from the kept lists: not the ones it makes itself
// (comments, padding) nor the ones a stream may hold only once or never.
bool rewritable(uint8_t type) {
    return type != fbtStreamInfo && type != fbtPadding && type != fbtVorbisComment &&
           type != fbtInvalid;
}

// The tag's pictures a save writes: those that decode. A block the tag was
// given but never filled (or filled with something else) would be a broken
// PICTURE block in the file.
std::vector<const TMetaData*> writtenPictures(const std::vector<std::unique_ptr<TMetaData>>& all) {
    std::vector<const TMetaData*> pictures;
    for (const auto& p : all)
        if (ParsePictureBlock(p->Data.Bytes())) pictures.push_back(p.get());
    return pictures;
}

int64_t picturesSize(const std::vector<std::unique_ptr<TMetaData>>& all) {
    int64_t size = 0;
    for (const TMetaData* p : writtenPictures(all))
        size += 4 + static_cast<int64_t>(p->Data.Bytes().size());
    return size;
}

bool writeAt(TStream& target, int64_t position, const std::vector<uint8_t>& bytes, bool buffered) {
    std::unique_ptr<TBufferedStream> buffer;
    if (buffered) buffer = std::make_unique<TBufferedStream>(target);
    TStream& s = buffer ? static_cast<TStream&>(*buffer) : target;
    bool ok = s.SeekTo(position) && s.WriteBytes(bytes);
    if (buffer) ok = buffer->Flush() && ok;
    return ok;
}

// The first Ogg FLAC packet as it goes back: the STREAMINFO's last flag
// cleared (blocks follow) and the count of metadata packets written.
std::vector<uint8_t> oggFlacFirstPacket(const TOggFlacHeader& h, uint16_t packets) {
    ByteWriter w;
    w.u8(h.PacketType).bytes({reinterpret_cast<const uint8_t*>(h.Signature), 4});
    w.u8(h.MajorVersion).u8(h.MinorVersion).u16be(packets);
    w.bytes({reinterpret_cast<const uint8_t*>(h.StreamInfo.StreamMarker), 4});
    w.u8(h.StreamInfo.MetaDataBlockHeader[0] & 0x7F);
    w.bytes({h.StreamInfo.MetaDataBlockHeader + 1, 3});
    w.bytes(h.StreamInfo.Info);
    return w.take();
}

} // namespace

std::vector<uint8_t> TFlacTag::BuildVorbisCommentBlock() const {
    const std::string vendor = VendorString.empty() ? kDefaultVendor : toUtf8(VendorString);
    ByteWriter fields;
    uint32_t count = 0;
    for (const auto& c : Tags) {
        // Empty values are left out and not counted.
        if (c->Stream.Bytes().empty() || !writableName(c->Name)) continue;
        AppendCommentField(fields,
                           toUtf8(UpperCaseFieldNamesToWrite ? upperAscii(c->Name) : c->Name),
                           c->Stream.Bytes());
        ++count;
    }
    ByteWriter w;
    w.u32le(static_cast<uint32_t>(vendor.size())).text(vendor).u32le(count).bytes(fields.data());
    return w.take();
}

bool TFlacTag::KeptBlocks(std::vector<std::pair<uint8_t, const std::vector<uint8_t>*>>& out) const {
    out.clear();
    for (const TMetaData* b : writtenPictures(MetaBlocksCoverArts))
        out.emplace_back(fbtPicture, &b->Data.Bytes());
    for (const TBlockPlace& b : FBlocks)
        if (rewritable(b.Type) && !b.Picture) out.emplace_back(b.Type, &b.Data);
    return std::all_of(out.begin(), out.end(),
                       [](const auto& b) { return b.second->size() <= kMaxBlockLength; });
}

bool TFlacTag::SamePicturesAsFile(TStream& Target) const {
    const std::vector<const TMetaData*> pictures = writtenPictures(MetaBlocksCoverArts);
    std::vector<std::pair<const TBlockPlace*, const std::vector<uint8_t>*>> pairs;
    for (const TBlockPlace& b : FBlocks) {
        if (!b.Picture) continue;
        if (pairs.size() >= pictures.size() ||
            pictures[pairs.size()]->Data.Bytes().size() != b.Length)
            return false;
        pairs.emplace_back(&b, &pictures[pairs.size()]->Data.Bytes());
    }
    if (pairs.size() != pictures.size()) return false;
    // Same count and lengths: now the bytes, read piece by piece into a
    // buffer on the stack. A picture the size of the block would cost a
    // fresh allocation of that size on every save, and the faults to fill it.
    uint8_t piece[32 * 1024];
    for (const auto& [place, bytes] : pairs) {
        if (!Target.SeekTo(place->Offset + 4)) return false;
        for (size_t done = 0; done < bytes->size();) {
            const size_t n = std::min(sizeof piece, bytes->size() - done);
            if (!Target.ReadExact(piece, n) || std::memcmp(piece, bytes->data() + done, n) != 0)
                return false;
            done += n;
        }
    }
    return true;
}

int64_t TFlacTag::FilePicturesSize() const {
    int64_t size = 0;
    for (const TBlockPlace& b : FBlocks)
        if (b.Picture) size += 4 + int64_t{b.Length};
    return size;
}

int TFlacTag::SaveToFile(const std::u16string& _FileName, bool Buffered) {
    const std::string path = text::pathFromUtf16(_FileName);
    std::optional<timespec> fileTime;
    auto finish = [&](int result) {
        if (fileTime) RestoreModificationTime(path, *fileTime);
        FExists = result == kOk;
        return result;
    };
    try {
        if (!FileExists(path)) return finish(kCannotOpen);
        if (PreserveFileDateTime) fileTime = ModificationTime(path);
        std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
        if (!file) {
            // Readable but not writable: the file is not ours to change.
            const bool readable = TFileStream::Open(path, TFileStream::Mode::Read) != nullptr;
            return finish(readable ? kNoWriteAccess : kCannotOpen);
        }
        const int walk = ReadMetaData(*file, Buffered, false);
        if (walk != kOk) return finish(walk);
        int result = SaveWalked(*file, Buffered, [&](const std::function<bool(TStream&)>& fill) {
            return RewriteFile(path, fill) == RewriteResult::Ok ? kOk : kWriteFailed;
        });
        if (!file->Close() && result == kOk) result = kWriteFailed;
        return finish(result);
    } catch (...) {
        return finish(kFailed);
    }
}

int TFlacTag::SaveToStream(TStream& Stream, bool Buffered) {
    try {
        int result = ReadMetaData(Stream, Buffered, false);
        if (result != kOk) {
            result = kFailed;
        } else {
            // A rewrite is assembled in memory, then the stream is refilled.
            result = SaveWalked(Stream, Buffered, [&](const std::function<bool(TStream&)>& fill) {
                return RefillStream(Stream, fill) ? kOk : kWriteFailed;
            });
        }
        Stream.SeekTo(0);
        FExists = result == kOk;
        return result;
    } catch (...) {
        FExists = false;
        return kFailed;
    }
}

int TFlacTag::SaveWalked(TStream& Target, bool Buffered, const Rewriter& Rewrite) {
    return StreamType == fstOggFlac ? SaveOggFlac(Target, Buffered, Rewrite)
                                    : SaveNative(Target, Buffered, Rewrite);
}

int TFlacTag::SaveNative(TStream& Target, bool Buffered, const Rewriter& Rewrite) {
    const std::vector<uint8_t> comments = BuildVorbisCommentBlock();
    std::vector<std::pair<uint8_t, const std::vector<uint8_t>*>> blocks;
    if (comments.size() > kMaxBlockLength || !KeptBlocks(blocks)) return kWriteFailed;
    const auto n = static_cast<int64_t>(comments.size());
    const int commentBlocks =
        static_cast<int>(std::count_if(FBlocks.begin(), FBlocks.end(), [](const TBlockPlace& b) {
            return b.Type == fbtVorbisComment;
        }));

    // Quick in place: the comment block is directly followed by the only
    // padding and every other block stays as it is; only the comment block
    // and the padding header are written, plus zeros over the bytes the
    // comments no longer use.
    if (!ForceReWrite && FVorbisIndex > 0 && FPaddingIndex == FVorbisIndex + 1 &&
        !FPaddingFragments && commentBlocks == 1) {
        const int64_t padding = FPadding + FTagSize - n;
        if (padding > 0 && padding <= kMaxBlockLength && SamePicturesAsFile(Target)) {
            ByteWriter w;
            putBlockHeader(w, fbtVorbisComment, false, static_cast<uint32_t>(n));
            w.bytes(comments);
            putBlockHeader(w, fbtPadding, FPaddingLast, static_cast<uint32_t>(padding));
            if (n < FTagSize) w.zeros(static_cast<size_t>(FTagSize - n));
            return writeAt(Target, FVCOffset - 4, w.data(), Buffered) ? kOk : kWriteFailed;
        }
    }

    // The kept blocks with fresh headers, for the two paths that rebuild them.
    ByteWriter keptWriter;
    for (const auto& [type, data] : blocks) {
        putBlockHeader(keptWriter, type, false, static_cast<uint32_t>(data->size()));
        keptWriter.bytes(*data);
    }
    const std::vector<uint8_t> kept = keptWriter.take();

    // In place with every block rebuilt after STREAMINFO: the pictures and
    // other blocks, the comments, and one last padding block that takes up
    // the rest of the old metadata, so several padding blocks become one.
    // New pictures go into the padding when they fit (as an encoder's output
    // gets its source's cover); pictures taken out leave no padding larger
    // than the file had, or than a rewrite gives: else it is rewritten.
    const int64_t metadataStart = FStreamStart + static_cast<int64_t>(sizeof(TFlacHeader));
    const int64_t available = FAudioOffset - metadataStart;
    if (!ForceReWrite && FVorbisIndex > 0 && FPaddingIndex > 0) {
        const int64_t padding = available - static_cast<int64_t>(kept.size()) - 4 - n - 4;
        const bool picturesKept = FilePicturesSize() == picturesSize(MetaBlocksCoverArts);
        const int64_t largest = std::max<int64_t>(FPadding, PaddingSizeToWrite);
        if (padding > 0 && padding <= kMaxBlockLength && (picturesKept || padding <= largest)) {
            ByteWriter w;
            w.bytes(kept);
            putBlockHeader(w, fbtVorbisComment, false, static_cast<uint32_t>(n));
            w.bytes(comments);
            putBlockHeader(w, fbtPadding, true, static_cast<uint32_t>(padding));
            w.zeros(static_cast<size_t>(padding));
            if (static_cast<int64_t>(w.size()) != available) return kFailed; // never past the audio
            return writeAt(Target, metadataStart, w.data(), Buffered) ? kOk : kWriteFailed;
        }
    }

    // Rewrite: the prefix, STREAMINFO, the rebuilt blocks, the comments, a
    // fresh padding block, then the audio as it is.
    const uint32_t padding = std::min(PaddingSizeToWrite, kMaxBlockLength);
    return Rewrite([&](TStream& out) {
        ByteWriter w;
        w.bytes({reinterpret_cast<const uint8_t*>(FHeader.StreamMarker), 4});
        putBlockHeader(w, fbtStreamInfo, false, sizeof FHeader.Info);
        w.bytes(FHeader.Info).bytes(kept);
        putBlockHeader(w, fbtVorbisComment, padding == 0, static_cast<uint32_t>(n));
        w.bytes(comments);
        if (padding > 0) {
            putBlockHeader(w, fbtPadding, true, padding);
            w.zeros(padding);
        }
        return Target.SeekTo(0) && out.CopyFrom(Target, FStreamStart) && out.WriteBytes(w.data()) &&
               Target.SeekTo(FAudioOffset) && out.CopyFrom(Target, FFileSize - FAudioOffset);
    });
}

int TFlacTag::SaveOggFlac(TStream& Target, bool Buffered, const Rewriter& Rewrite) {
    // Pages of another stream among the header pages would be lost.
    if (FForeignHeaderPages) return kNotFlac;
    const std::vector<uint8_t> comments = BuildVorbisCommentBlock();
    if (comments.size() > kMaxBlockLength) return kWriteFailed;

    // One packet per block: the comments first, as the mapping asks, then
    // the pictures and the other kept blocks; padding comes last.
    std::vector<std::pair<uint8_t, const std::vector<uint8_t>*>> blocks;
    if (!KeptBlocks(blocks)) return kWriteFailed;
    blocks.insert(blocks.begin(), {fbtVorbisComment, &comments});
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& [type, data] : blocks) {
        ByteWriter w;
        putBlockHeader(w, type, false, static_cast<uint32_t>(data->size()));
        w.bytes(*data);
        packets.push_back(w.take());
    }
    std::vector<size_t> sizes;
    for (const auto& p : packets)
        sizes.push_back(p.size());

    const int64_t headerPagesStart = FStreamStart + FFirstPage.PageSize();
    const int64_t space = FAudioOffset - headerPagesStart;
    auto pagesWith = [&](int64_t padding) {
        sizes.push_back(static_cast<size_t>(4 + padding));
        const int64_t size = OggPagesSize(sizes, OggLayout::PagePerPacket);
        sizes.pop_back();
        return size;
    };
    // In place when a padding packet makes the pages fill the old header
    // pages exactly. The pages grow with the padding, so the smallest
    // padding that reaches the space is the only candidate. While the pictures
    // keep their size, the padding may take whatever the comments
    // left; otherwise it stays within PaddingSizeToWrite.
    int64_t padding = 0;
    if (!ForceReWrite) {
        const int64_t limit = FilePicturesSize() == picturesSize(MetaBlocksCoverArts)
                                  ? int64_t{kMaxBlockLength}
                                  : int64_t{std::min(PaddingSizeToWrite, kMaxBlockLength)};
        // A padding packet larger than the space can't fit whatever the limit.
        int64_t low = 1, high = std::min(limit, space);
        while (low < high) {
            const int64_t middle = low + (high - low) / 2;
            if (pagesWith(middle) < space)
                low = middle + 1;
            else
                high = middle;
        }
        if (low <= high && pagesWith(low) == space) padding = low;
    }
    const bool inPlace = padding > 0;
    if (!inPlace) padding = std::min(PaddingSizeToWrite, kMaxBlockLength);
    if (padding > 0) {
        ByteWriter w;
        putBlockHeader(w, fbtPadding, false, static_cast<uint32_t>(padding));
        w.zeros(static_cast<size_t>(padding));
        packets.push_back(w.take());
    }
    packets.back()[0] |= 0x80; // the last block

    std::vector<uint8_t> first = FFirstPage.Bytes();
    const std::vector<uint8_t> packet =
        oggFlacFirstPacket(FOggFlacHeader, static_cast<uint16_t>(packets.size()));
    first.insert(first.end(), packet.begin(), packet.end());
    SetOggPageCrc(first);
    uint32_t pageCount = 0;
    const std::vector<uint8_t> pages = OggPagesForPackets(
        FFirstPage, packets, FFirstPage.PageNumber + 1, OggLayout::PagePerPacket, &pageCount);
    // The pages after the header pages go on from the last new one.
    const int64_t delta = int64_t{FFirstPage.PageNumber} + pageCount - int64_t{FLastHeaderPage};

    if (inPlace) {
        if (static_cast<int64_t>(pages.size()) != space) return kFailed; // never past the audio
        first.insert(first.end(), pages.begin(), pages.end());
        if (!writeAt(Target, FStreamStart, first, Buffered)) return kWriteFailed;
        return RenumberOggPagesInPlace(Target, FAudioOffset, FFirstPage.Serial, delta)
                   ? kOk
                   : kWriteFailed;
    }
    return Rewrite([&](TStream& out) {
        return Target.SeekTo(0) && out.CopyFrom(Target, FStreamStart) && out.WriteBytes(first) &&
               out.WriteBytes(pages) &&
               CopyOggPagesRenumbered(Target, FAudioOffset, out, FFirstPage.Serial, delta);
    });
}

} // namespace tags
