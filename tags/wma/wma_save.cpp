// Saving a WMA/ASF file's attributes: a new Header Object (asf_writer.hpp)
// takes the old one's place.
//
// - When the new header fills the old one's bytes exactly, or leaves at
//   least a Padding Object's head of them, it is written over the old one
//   (the rest as a Padding Object): only the header's bytes change.
// - Otherwise the file is rewritten beside itself: the new header with
//   `PaddingToWrite` bytes of padding, then everything that followed the old
//   header (the Data Object and the index objects) copied unchanged, and the
//   File Properties' File Size set to the new size. The indexes and markers
//   give their positions in packets or relative to the Data Object, so
//   nothing else moves with the audio.
// The whole old header is read and checked first: a header the reader found
// damaged, or one a new header can't be built from, leaves the file as it
// was.
#include "wma/asf_writer.hpp"
#include "wma/wma_tag.hpp"

#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cmath>

namespace tags {

using namespace asf;

namespace {

const std::u16string kRating = u"WM/SharedUserRating";

} // namespace

std::vector<TASFAttribute> TWMATag::attributesToWrite() const {
    std::vector<TASFAttribute> attributes;
    attributes.reserve(Frames.size());
    for (const auto& frame : Frames) {
        TASFAttribute a{frame->Name, frame->Format, frame->Stream.Bytes()};
        if (NormalizeRatingTo255 && frame->Format == asfDWord && sameText(frame->Name, kRating)) {
            const uint64_t rating = std::min<uint64_t>(frame->GetAsInteger(), 255);
            ByteWriter w;
            w.u32le(static_cast<uint32_t>(std::lround(rating / 255.0 * 99)));
            a.Value = w.take();
        }
        attributes.push_back(std::move(a));
    }
    return attributes;
}

int TWMATag::save(TStream& target,
                  const std::function<int(const std::function<bool(TStream&)>&)>& rewrite) const {
    const int64_t fileSize = target.GetSize();
    uint8_t head[kASFObjectHead];
    if (fileSize < static_cast<int64_t>(kASFObjectHead) || !target.SeekTo(0) ||
        !target.ReadExact(head, sizeof head) || !std::equal(kHeader.begin(), kHeader.end(), head))
        return kNoHeaderInfo;
    const uint64_t oldSize = *ByteReader(std::span(head).subspan(16)).u64le();
    // The size is checked against the file before anything is read by it.
    if (oldSize < kASFObjectHead + 6 || oldSize > static_cast<uint64_t>(fileSize) ||
        oldSize > kMostASFHeaderBytes)
        return kNoAttributeCount;
    std::vector<uint8_t> old;
    if (target.SeekTo(0)) old = target.ReadBytes(static_cast<size_t>(oldSize));
    if (old.size() != oldSize) return kWriteFailed;
    TASFHeader parsed;
    if (ParseASFHeader(old, parsed) != TASFRead::Ok) return kNoAttributeCount;
    if (parsed.Damaged) return kDamaged;

    TASFHeaderParts parts;
    switch (BuildASFHeader(old, attributesToWrite(), parts)) {
    case TASFWrite::Ok:
        break;
    case TASFWrite::NotASF:
        return kNoHeaderInfo;
    case TASFWrite::Damaged:
        return kDamaged;
    case TASFWrite::TooLarge:
        return kTooLarge;
    }

    const uint64_t unpadded = parts.Size(0);
    if (unpadded == oldSize || unpadded + kASFObjectHead <= oldSize) {
        const std::vector<uint8_t> header = parts.Build(oldSize - unpadded);
        return target.SeekTo(0) && target.WriteBytes(header) ? kOk : kWriteFailed;
    }

    const uint64_t padding =
        PaddingToWrite == 0 ? 0 : std::max<uint64_t>(PaddingToWrite, kASFObjectHead);
    const uint64_t rest = static_cast<uint64_t>(fileSize) - oldSize;
    if (parts.Size(padding) > kMostASFHeaderBytes) return kTooLarge;
    if (!parts.Broadcast()) parts.SetFileSize(parts.Size(padding) + rest);
    const std::vector<uint8_t> header = parts.Build(padding);
    return rewrite([&](TStream& copy) {
        return copy.WriteBytes(header) && target.SeekTo(static_cast<int64_t>(oldSize)) &&
               copy.CopyFrom(target, static_cast<int64_t>(rest));
    });
}

int TWMATag::SaveToFile(const std::u16string& _FileName) {
    const std::string path = text::pathFromUtf16(_FileName);
    try {
        if (!FileExists(path)) return kNoTag;
        std::optional<timespec> fileTime;
        if (PreserveFileDateTime) fileTime = ModificationTime(path);
        std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
        if (!file) {
            const bool readable = TFileStream::Open(path, TFileStream::Mode::Read) != nullptr;
            return readable ? kNoWriteAccess : kNoEditor;
        }
        int result = save(*file, [&](const std::function<bool(TStream&)>& fill) {
            return RewriteFile(path, fill) == RewriteResult::Ok ? kOk : kWriteFailed;
        });
        if (!file->Close() && result == kOk) result = kWriteFailed;
        if (fileTime) RestoreModificationTime(path, *fileTime);
        return result;
    } catch (...) {
        return kNoEditor;
    }
}

int TWMATag::SaveToStream(TStream& Stream) {
    int result = kNoEditor;
    try {
        result = save(Stream, [&](const std::function<bool(TStream&)>& fill) {
            return RefillStream(Stream, fill) ? kOk : kWriteFailed;
        });
    } catch (...) {
        result = kNoEditor;
    }
    Stream.SeekTo(0);
    return result;
}

} // namespace tags
