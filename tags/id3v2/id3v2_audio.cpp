// The audio facts an ID3v2 load collects around its tag: MPEG audio after
// the tag, or the chunk file that holds it. The readers are the stream
// information's; what is kept here is how the tag module relays them.
#include "id3v2/chunk_files.hpp"
#include "id3v2/id3v2_tag.hpp"

#include <cmath>

namespace tags {

void TID3v2Tag::CollectAudioFacts(TStream& s, int64_t start, const ChunkLayout* layout) {
    if (!layout) {
        // MPEG audio after the tag (or from the start without one).
        const int64_t audioFrom = Loaded ? Position + Size : start;
        MPEGInfo = ReadMPEGInfo(s, audioFrom, MPEGSearchLength);
        if (!MPEGInfo.Found) return;
        SourceFileType = sftMPEG;
        APEv2TagSize = MeasureAPEv2TagSize(s);
        const TMPEGFrameHeader& h = MPEGInfo.Header;
        if (UseTLENForPlaytime) {
            const std::u16string tlen = GetUnicodeText(MakeFrameID("TLEN"));
            double ms = 0;
            for (char16_t c : tlen)
                ms = (c >= u'0' && c <= u'9') ? ms * 10 + (c - u'0') : ms;
            PlayTime = ms / 1000;
        }
        if (MPEGInfo.FrameCount > 0) {
            const int64_t samples = int64_t{MPEGInfo.FrameCount} * h.SamplesPerFrame -
                                    MPEGInfo.EncoderDelay - MPEGInfo.EncoderPadding;
            SampleCount = std::max<int64_t>(0, samples);
            if (PlayTime == 0) PlayTime = double(SampleCount) / h.SampleRate;
        } else if (PlayTime == 0 && h.BitRate > 0) {
            const int64_t audio =
                FileSize - MPEGInfo.Position - MeasureID3v1AndLyricsSize(s) - APEv2TagSize;
            PlayTime = double(std::max<int64_t>(0, audio)) / h.BitRate * 8 / 1000;
        }
        const int64_t audio = FileSize - MPEGInfo.Position - APEv2TagSize;
        // A play time from a "TLEN" frame can be far off: the rate it gives is
        // kept within what the field holds.
        const double average =
            std::floor(double(std::max<int64_t>(0, audio)) / (PlayTime * 125) + 0.5);
        BitRate = MPEGInfo.VBR && PlayTime > 0
                      ? static_cast<uint32_t>(std::min(average, double(UINT32_MAX)))
                      : h.BitRate;
        return;
    }

    switch (layout->kind) {
    case ChunkFileKind::Wave:
    case ChunkFileKind::RF64:
        WAVInfo = ReadWAVInfo(s, *layout);
        SampleCount = WAVInfo.SampleCount();
        PlayTime = WAVInfo.PlayTime();
        BitRate = WAVInfo.BitRate();
        break;
    case ChunkFileKind::Aiff:
        AIFFInfo = ReadAIFFInfo(s, *layout);
        SampleCount = AIFFInfo.SampleFrames;
        PlayTime = AIFFInfo.PlayTime();
        BitRate = AIFFInfo.BitRate();
        break;
    case ChunkFileKind::Dsf:
        DSFInfo = ReadDSFInfo(s);
        SampleCount = int64_t(DSFInfo.SampleCount);
        PlayTime = DSFInfo.PlayTime;
        BitRate = DSFInfo.BitRate();
        break;
    case ChunkFileKind::Dff:
        DFFInfo = ReadDFFInfo(s, *layout);
        SampleCount = int64_t(DFFInfo.SampleCount);
        PlayTime = DFFInfo.PlayTime;
        BitRate = DFFInfo.BitRate;
        break;
    default:
        break;
    }
}

TStreamFacts TID3v2Tag::AudioFacts() const {
    switch (SourceFileType) {
    case sftMPEG:
        return MPEGFacts(MPEGInfo, SampleCount, PlayTime, BitRate);
    case sftWAVE:
    case sftRF64:
        return WAVInfo.Facts();
    case sftAIFF:
        return AIFFInfo.Facts();
    case sftDSF:
        return DSFInfo.Facts();
    case sftDFF:
        return DFFInfo.Facts();
    default:
        return {};
    }
}

} // namespace tags
