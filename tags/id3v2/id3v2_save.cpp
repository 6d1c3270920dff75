// Writing ID3v2.3 and ID3v2.4 tags at the front of a file or stream: in the
// old tag's place when it fits within the padding allowance, otherwise by a
// rewrite that keeps the original until the new file is complete.
#include "id3v2/id3v2_tag.hpp"

#include "id3v2/chunk_files.hpp"

#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"

#include "utf.hpp"

#include <cstring>

namespace tags {

namespace {

// The largest number that four bytes can hold with seven bits used in each.
constexpr uint32_t kMaxSyncsafe = 0x0FFFFFFF;

// Bytes a version 2.3 or 2.4 frame header adds after its 10 bytes.
uint32_t extraHeaderBytes(const TID3v2Frame& f, int major) {
    // This count must equal what AppendFrame writes between header and data, as both the frame's
    // size field and CalculateTagSize rely on it. A compressed, grouped 2.4 frame has 4 + 1 = 5
    // such bytes. For 2.3, DataLengthIndicator alone adds nothing.
    uint32_t extra = 0;
    if (major == 3) {
        extra += f.Compressed ? 4 : 0;
    } else {
        extra += (f.DataLengthIndicator || f.Compressed) ? 4 : 0;
    }
    extra += f.Encrypted ? 1 : 0;
    extra += f.GroupingIdentity ? 1 : 0;
    return extra;
}

bool writable(const TID3v2Frame& f) {
    // The version check, the size calculation and the building of the tag all use this one test,
    // so they agree on which frames count. Frames that fail it are left out of the saved tag
    // without an error.
    return ValidFrameID(f.ID, 3) && !f.Data().empty();
}

// Full size of an existing tag at the start of `s` (header, body, footer);
// 0 when there is none.
int64_t existingTagSize(TStream& s) {
    uint8_t h[10];
    // A stream with fewer than ten bytes cannot hold a tag header and counts as having no tag.
    if (!s.SeekTo(0) || !s.ReadExact(h, sizeof h)) return 0;
    const std::optional<int64_t> size = ID3v2TagSize(h);
    // A header can claim more than the stream holds. The cap keeps the audio size, worked out
    // later as stream size less tag size, from going negative.
    return size ? std::min(*size, s.GetSize()) : 0;
}

} // namespace

bool AppendFrame(std::vector<uint8_t>& out, const TID3v2Frame& f, int major) {
    if (!writable(f)) return false;
    // The size field covers the extra bytes and the data but not the ten-byte header: 100 data
    // bytes with a group identifier give 101.
    const uint64_t full = f.Data().size() + extraHeaderBytes(f, major);
    if (full > kMaxSyncsafe) return false;
    ByteWriter w;
    w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.ID.data()), 4));
    // The two versions encode the same size differently. 200 is written as 00 00 01 48 in 2.4,
    // with seven bits to a byte, and as 00 00 00 C8 in 2.3.
    if (major == 4)
        w.syncsafe32(static_cast<uint32_t>(full));
    else
        w.u32be(static_cast<uint32_t>(full));
    w.u16be(f.EncodeFlags(major));
    // The order of the extra bytes depends on the version: 2.3 puts the group identifier last, 2.4
    // puts it first and the data length last.
    if (major == 3) {
        if (f.Compressed) w.syncsafe32(f.DataLengthIndicatorValue & kMaxSyncsafe);
        if (f.Encrypted) w.u8(f.EncryptionMethod);
        if (f.GroupingIdentity) w.u8(f.GroupIdentifier);
    } else {
        if (f.GroupingIdentity) w.u8(f.GroupIdentifier);
        if (f.Encrypted) w.u8(f.EncryptionMethod);
        if (f.DataLengthIndicator || f.Compressed)
            w.syncsafe32(f.DataLengthIndicatorValue & kMaxSyncsafe);
    }
    w.bytes(f.Data());
    // `out` is touched only here, after the checks, so a false result leaves it as it was.
    out.insert(out.end(), w.data().begin(), w.data().end());
    return true;
}

int TID3v2Tag::WritableVersionCheck() {
    if (Frames.empty()) return kNoFrames;
    // More than a check: it changes the tag's version, so it has to run before anything that
    // depends on MajorVersion, such as the frame headers. Calling it again does no harm.
    if (MajorVersion == 2) {
        MajorVersion = 3; // a version 2.2 tag is saved as 2.3
        MinorVersion = 0;
    }
    if (MajorVersion != 3 && MajorVersion != 4) return kVersionNotSupported;
    // One frame that can be written is enough; the others are skipped later.
    for (const auto& f : Frames)
        if (writable(*f)) return kOk;
    return kNoFrameContent;
}

int64_t TID3v2Tag::CalculateTagSize(uint32_t PaddingSizeToWrite) {
    // The total has to match what BuildTag produces for the same padding, since an in-place save
    // turns the difference from the old size into padding. One plain frame of 100 bytes without
    // padding gives 10 + 10 + 100 = 120.
    const int major = MajorVersion == 4 ? 4 : 3;
    int64_t size = 10 + PaddingSizeToWrite;
    for (const auto& f : Frames)
        if (writable(*f))
            size += 10 + static_cast<int64_t>(f->Data().size() + extraHeaderBytes(*f, major));
    return size;
}

int TID3v2Tag::BuildTag(uint32_t PaddingSizeToWrite, std::vector<uint8_t>& Out) {
    const int check = WritableVersionCheck();
    if (check != kOk) return check;
    std::vector<uint8_t> frames;
    // Starts true only for 2.4, and a single written frame that is not unsynchronised turns it
    // off. Skipped frames have no say.
    bool allUnsynchronised = MajorVersion == 4;
    for (const auto& f : Frames) {
        if (!writable(*f)) continue;
        if (!AppendFrame(frames, *f, MajorVersion)) return kWriteFailed; // a frame too large
        allUnsynchronised = allUnsynchronised && f->Unsynchronised;
    }
    // Added in 64 bits so that the sum cannot wrap round before it is compared with the limit. It
    // counts the padding but not the ten-byte tag header, just as the size field does.
    const uint64_t body = frames.size() + uint64_t{PaddingSizeToWrite};
    if (body > kMaxSyncsafe) return kWriteFailed; // beyond the 28-bit size field
    ByteWriter w;
    w.text("ID3").u8(MajorVersion).u8(MinorVersion);
    // Version 2.3 data is always written without unsynchronisation; in 2.4
    // the tag flag may only say what every frame already says.
    w.u8(static_cast<uint8_t>((allUnsynchronised && Unsynchronised ? 0x80 : 0) |
                              (Experimental ? 0x20 : 0)));
    w.syncsafe32(static_cast<uint32_t>(body));
    w.bytes(frames).zeros(PaddingSizeToWrite);
    // `Out` and PaddingSize change only once the tag is complete; an earlier return leaves both
    // alone.
    Out = w.take();
    PaddingSize = PaddingSizeToWrite;
    return kOk;
}

int TID3v2Tag::SaveTagToStream(TStream& Stream, uint32_t PaddingSizeToWrite) {
    // Writes at the stream's current position and does not look for an older tag.
    std::vector<uint8_t> tag;
    const int r = BuildTag(PaddingSizeToWrite, tag);
    if (r != kOk) return r;
    return Stream.WriteBytes(tag) ? kOk : kWriteFailed;
}

int TID3v2Tag::SaveToFile(const std::u16string& FileName, bool Buffered) {
    const int check = WritableVersionCheck();
    if (check != kOk) return check;
    const std::string path = text::pathFromUtf16(FileName);
    // Has to be read before the file is opened for writing, or the time to preserve would already
    // be lost.
    const std::optional<timespec> fileTime =
        PreserveFileDateTime ? ModificationTime(path) : std::nullopt;
    // Each return from here on goes through this, so the time is put back after failures as well.
    auto finish = [&](int result) {
        if (fileTime) RestoreModificationTime(path, *fileTime);
        return result;
    };

    const bool exists = FileExists(path);
    if (!exists) {
        std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::Mode::Create);
        if (!file) return finish(kCannotOpen);
        const int r = SaveTagToStream(*file, PaddingToWrite);
        // The argument is evaluated first, so the file is closed before its time is restored. A
        // failed close turns success into kWriteFailed.
        return finish(r == kOk && !file->Close() ? kWriteFailed : r);
    }
    // A file we may read but not write answers "no exclusive access" below.
    std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
    const bool exclusive = file != nullptr;
    if (!file) file = TFileStream::Open(path, TFileStream::Mode::Read);
    if (!file) return finish(kCannotOpen);
    // Must come before the code below, which puts the tag at byte 0 and so ahead of the
    // container's own header.
    if (const ChunkLayout layout = ReadChunkLayout(*file); layout.kind != ChunkFileKind::None) {
        if (!exclusive) return finish(kNoExclusiveAccess);
        const int r = SaveTagIntoChunkFile(*this, *file, layout, [&](const auto& fill) {
            return RewriteFile(path, fill) == RewriteResult::Ok;
        });
        return finish(r == kOk && !file->Close() ? kWriteFailed : r);
    }

    const int64_t oldSize = existingTagSize(*file);
    // Measured without padding, to see how much room the old tag leaves. With an old size of 2000,
    // a new one of 1500 and an allowance of 1000, the 500 spare bytes become padding. An old size
    // of 5000 leaves 3500, over the allowance, so the file is rewritten smaller. With no old tag
    // the size is 0 and the test fails.
    const int64_t newSize = CalculateTagSize(0);
    if (oldSize >= newSize && oldSize - newSize <= PaddingToWrite && exclusive) {
        // Fits: the new tag takes exactly the old one's bytes; the audio stays put.
        std::vector<uint8_t> tag;
        const int r = BuildTag(static_cast<uint32_t>(oldSize - newSize), tag);
        if (r != kOk) return finish(r);
        std::unique_ptr<TBufferedStream> buffer;
        if (Buffered) buffer = std::make_unique<TBufferedStream>(*file);
        TStream& s = buffer ? static_cast<TStream&>(*buffer) : *file;
        bool ok = s.SeekTo(0) && s.WriteBytes(tag);
        // Flush and Close stand left of `&& ok` so that they run even when an earlier step failed.
        if (buffer) ok = buffer->Flush() && ok;
        ok = file->Close() && ok;
        return finish(ok ? kOk : kWriteFailed);
    }
    if (!exclusive) return finish(kNoExclusiveAccess);

    std::vector<uint8_t> tag;
    const int r = BuildTag(PaddingToWrite, tag);
    if (r != kOk) return finish(r);
    // The audio starts where the old tag ends. `file` stays open as the source while the new file
    // is filled, and a false from the callback reports a failed copy.
    const int64_t audioSize = file->GetSize() - oldSize;
    const RewriteResult rewrite = RewriteFile(path, [&](TStream& out) {
        return out.WriteBytes(tag) && file->SeekTo(oldSize) && out.CopyFrom(*file, audioSize);
    });
    return finish(rewrite == RewriteResult::Ok ? kOk : kWriteFailed);
}

int TID3v2Tag::SaveToStream(TStream& Stream, bool Buffered) {
    const int check = WritableVersionCheck();
    if (check != kOk) return check;
    if (const ChunkLayout layout = ReadChunkLayout(Stream); layout.kind != ChunkFileKind::None) {
        // A rewrite is assembled in memory, then the stream is refilled.
        return SaveTagIntoChunkFile(*this, Stream, layout,
                                    [&](const auto& fill) { return RefillStream(Stream, fill); });
    }
    // The tag is looked for at the start of the stream, wherever the caller left the position.
    const int64_t oldSize = existingTagSize(Stream);
    const int64_t newSize = CalculateTagSize(0);
    std::vector<uint8_t> tag;
    if (oldSize >= newSize && oldSize - newSize <= PaddingToWrite) {
        const int r = BuildTag(static_cast<uint32_t>(oldSize - newSize), tag);
        if (r != kOk) return r;
        std::unique_ptr<TBufferedStream> buffer;
        if (Buffered) buffer = std::make_unique<TBufferedStream>(Stream);
        TStream& s = buffer ? static_cast<TStream&>(*buffer) : Stream;
        bool ok = s.SeekTo(0) && s.WriteBytes(tag);
        if (buffer) ok = buffer->Flush() && ok;
        return ok ? kOk : kWriteFailed;
    }
    // Rewritten in memory: the new tag and the old audio, then the stream refilled.
    const int r = BuildTag(PaddingToWrite, tag);
    if (r != kOk) return r;
    TMemoryStream assembled(std::move(tag));
    // Moves to the end so that the audio is added after the tag instead of over it.
    assembled.Seek(0, SeekOrigin::End);
    const int64_t audioSize = Stream.GetSize() - oldSize;
    // The audio is read in full before the stream is emptied, so a failure here leaves the
    // stream's contents as they were.
    if (!Stream.SeekTo(oldSize) || !assembled.CopyFrom(Stream, audioSize)) return kExamineFailed;
    // From here the memory copy is the only complete one. The stream is cut to nothing first so
    // that no old bytes remain behind a shorter result.
    if (!Stream.SetSize(0) || !Stream.SeekTo(0) || !Stream.WriteBytes(assembled.Bytes()))
        return kWriteFailed;
    return kOk;
}

} // namespace tags
