// Saving an Ogg comment header: the new comment packet (and the setup packet
// that shares its pages) is laid out as pages; when they take exactly the
// bytes of the old header pages they go in place, otherwise the file is
// rewritten beside itself with the pages that follow renumbered.
#include "ogg/opus_tag.hpp"
#include "utf.hpp"

#include "bytes/ogg_page.hpp"
#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_fields.hpp"

#include <algorithm>

namespace tags {

namespace {

constexpr const char16_t* kPaddingField = u"PADDING";
// A "PADDING=" field's share of the packet besides its value: length, name, "=".
constexpr size_t kPaddingFieldOverhead = 4 + 7 + 1;

// The pages of other logical streams between two offsets, as they are.
std::vector<uint8_t> foreignPages(TStream& s, int64_t from, int64_t to, uint32_t serial) {
    std::vector<uint8_t> bytes;
    for (int64_t position = from; position < to;) {
        constexpr size_t kFixed = bytes::kOggFixedHeaderBytes;
        uint8_t head[kFixed + 255];
        if (!s.SeekTo(position) || !s.ReadExact(head, kFixed)) break;
        const auto segments = bytes::oggSegmentCount({head, kFixed});
        if (!segments || !s.ReadExact(head + kFixed, *segments)) break;
        const auto h = ParseOggHeader({head, kFixed + *segments});
        if (!h) break;
        if (h->Serial != serial) {
            std::vector<uint8_t> page(static_cast<size_t>(h->PageSize()));
            if (!s.SeekTo(position) || !s.ReadExact(page.data(), page.size())) break;
            bytes.insert(bytes.end(), page.begin(), page.end());
        }
        position += h->PageSize();
    }
    return bytes;
}

} // namespace

std::vector<uint8_t> TOpusTag::BuildCommentPacket(size_t padding) const {
    ByteWriter w;
    switch (Format) {
    case ofOpus:
        w.text("OpusTags");
        break;
    case ofVorbis:
        w.u8(3).text("vorbis");
        break;
    default:
        w.u8(0x81).text("theora");
        break;
    }
    const std::string vendor = toUtf8(VendorString);
    w.u32le(static_cast<uint32_t>(vendor.size())).text(vendor);
    w.u32le(static_cast<uint32_t>(Frames.size()));
    for (const auto& f : Frames) {
        const std::string name = toUtf8(UpperCaseFieldNamesToWrite ? upperAscii(f->Name) : f->Name);
        AppendCommentField(w, name, f->Stream.Bytes());
    }
    if (Format == ofVorbis) w.u8(1).zeros(padding); // the framing bit, then padding
    return w.take();
}

int64_t TOpusTag::WrappedSize(size_t padding) const {
    // The packet's size without building it: the magic and counts of
    // CalculateTagSize hold 16 bytes for Opus and Vorbis (framing byte
    // included), 15 for Theora, which has no framing byte.
    const int64_t comment = CalculateTagSize(true) - (Format == ofTheora ? 1 : 0) +
                            (Format == ofVorbis ? static_cast<int64_t>(padding) : 0);
    std::vector<size_t> sizes{static_cast<size_t>(comment)};
    if (Format != ofOpus) sizes.push_back(VorbisData.Bytes().size());
    return OggPagesSize(sizes,
                        Format == ofOpus ? OggLayout::PagePerPacket : OggLayout::LastPacketShares);
}

bool TOpusTag::AdjustPadding(int64_t span) {
    const bool paddingOn = WritePadding && PaddingSizeToWrite > 0;
    const size_t D = std::max<size_t>(PaddingSizeToWrite, 13);
    DeleteFrameByName(kPaddingField);
    if (WrappedSize(0) == span) return true;
    if (!paddingOn) return false;
    // The wrapped size grows with the field's value: look for the length
    // that fills the span exactly, up to the padding size.
    TOpusTagFrame* field = AddFrame(kPaddingField);
    field->Format = otffText;
    auto setLength = [&](size_t n) {
        field->Stream.Clear();
        field->Stream.WriteBytes(std::vector<uint8_t>(n, '#'));
    };
    size_t low = 0, high = D - kPaddingFieldOverhead;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        setLength(mid);
        if (WrappedSize(0) < span)
            low = mid + 1;
        else
            high = mid;
    }
    setLength(low);
    if (WrappedSize(0) == span) return true;
    setLength(D - 11);
    return false;
}

int TOpusTag::SaveToFile(const std::u16string& _FileName) {
    const std::string path = text::pathFromUtf16(_FileName);
    const std::optional<timespec> fileTime =
        PreserveFileDateTime ? ModificationTime(path) : std::nullopt;
    int result = kCannotOpen;
    // A file that isn't there holds no Ogg stream to put the comments in.
    if (FileExists(path)) {
        std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
        const bool writable = file != nullptr;
        if (!file) file = TFileStream::Open(path, TFileStream::Mode::Read);
        if (file) {
            try {
                result = Save(*file, &path, writable);
            } catch (...) {
                result = kFailed;
            }
            if (!file->Close() && result == kOk) result = kWriteFailed;
        }
    }
    if (fileTime) RestoreModificationTime(path, *fileTime);
    return result;
}

int TOpusTag::SaveToStream(TStream& Stream) {
    try {
        const int result = Save(Stream, nullptr, true);
        Stream.SeekTo(0);
        return result;
    } catch (...) {
        return kFailed;
    }
}

int TOpusTag::Save(TStream& target, const std::string* path, bool writable) {
    // The target's own layout decides, never that of an earlier load.
    TOpusTag layout;
    const int loaded = layout.LoadFromStream(target);
    if (layout.Format == ofUnknown || (loaded != kOk && loaded != kBadFieldLength)) return kNotOgg;
    // Header packets that share a page with audio can't be replaced page by page.
    if (!layout.replaceable_) return kNotOgg;

    Format = layout.Format;
    if (!layout.VendorString.empty())
        VendorString = layout.VendorString;
    else if (VendorString.empty())
        VendorString = u"Unknown vendor";
    VorbisData.Clear();
    VorbisData.WriteBytes(layout.VorbisData.Bytes());
    const int64_t span = layout.Info.TagEndPos - layout.Info.SPagePos;

    size_t padding = 0;
    if (Format == ofOpus) {
        AdjustPadding(span);
    } else {
        DeleteFrameByName(kPaddingField);
        if (Format == ofVorbis && WritePadding && PaddingSizeToWrite > 0) {
            // Zero bytes behind the framing byte, as many as fill the old
            // pages exactly; else the full padding in a rewritten file.
            padding = PaddingSizeToWrite;
            for (size_t n = 0; n <= PaddingSizeToWrite; ++n) {
                const int64_t size = WrappedSize(n);
                if (size == span) padding = n;
                if (size >= span) break;
            }
        }
    }

    std::vector<std::vector<uint8_t>> packets{BuildCommentPacket(padding)};
    if (Format != ofOpus) packets.push_back(VorbisData.Bytes());
    uint32_t pageCount = 0;
    const uint32_t firstNumber = layout.Info.SPage.PageNumber;
    const std::vector<uint8_t> pages = OggPagesForPackets(
        layout.Info.SPage, packets, firstNumber,
        Format == ofOpus ? OggLayout::PagePerPacket : OggLayout::LastPacketShares, &pageCount);
    Info.DataPageNumberStartsFrom = int64_t{firstNumber} + pageCount - 1;
    const int64_t delta = int64_t{pageCount} - layout.headerPages_;
    const uint32_t serial = layout.serial_;
    const std::vector<uint8_t> foreign =
        foreignPages(target, layout.Info.SPagePos, layout.Info.TagEndPos, serial);

    if (static_cast<int64_t>(pages.size()) == span && foreign.empty()) {
        // In place: the new pages take the old ones' bytes exactly.
        if (!writable) return kCannotWrite;
        if (!target.SeekTo(layout.Info.SPagePos) || !target.WriteBytes(pages) ||
            !RenumberOggPagesInPlace(target, layout.Info.TagEndPos, serial, delta))
            return kWriteFailed;
        return kOk;
    }

    auto fill = [&](TStream& out) {
        return target.SeekTo(0) && out.CopyFrom(target, layout.Info.SPagePos) &&
               out.WriteBytes(pages) && out.WriteBytes(foreign) &&
               CopyOggPagesRenumbered(target, layout.Info.TagEndPos, out, serial, delta);
    };
    if (path) {
        if (!writable) return kCannotWrite;
        return RewriteFile(*path, fill) == RewriteResult::Ok ? kOk : kWriteFailed;
    }
    return RefillStream(target, fill) ? kOk : kWriteFailed;
}

} // namespace tags
