// A decoding channel's producer: FFmpeg demuxes and decodes a file into
// interleaved 16-bit or float samples.
#pragma once

#include "bass_internal.hpp"
#include "file_reader.hpp"
#include "file_tags.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVStream;
struct AVPacket;
struct AVFrame;

namespace bass {

struct DecodeOptions {
    bool toFloat = false;
    bool prescan = false;
    bool module = false;     // open through the tracker-module demuxer only
    uint32_t moduleRate = 0; // output rate of a module
};

class DecodeStream final : public Producer {
public:
    // Opens `path`; nullptr with the thread's error code set when it can't be
    // decoded.
    static std::unique_ptr<DecodeStream> open(const std::string& path,
                                              const DecodeOptions& options);
    ~DecodeStream() override;

    const SampleFormat& format() const { return format_; }

    int64_t read(void* dst, uint32_t bytes) override;
    bool seek(uint64_t bytePos) override;
    bool setEnd(uint64_t bytePos) override;
    int64_t end() const override;
    int64_t length() const override;
    DWORD channelType() const override { return channelType_; }
    DWORD originalResolution() const override { return originalResolution_; }
    bool attribute(DWORD attrib, float& value) const override;
    const char* tags(DWORD type) override;
    void preferSerialDecoding() override;

private:
    struct Contexts;
    struct ReadAhead;
    struct IndexEntry {
        int64_t pos;       // byte position of the packet in the file
        int64_t dts;       // its decoding time stamp, in the stream's time base (the seek target)
        int64_t rawOffset; // samples of all earlier packets, before trimming
        int size;          // bytes, to tell packets of one page apart
    };

    DecodeStream(std::string path, const DecodeOptions& options);
    bool openContexts(int& error);
    // A decoder for `st`, with frame threads unless serialDecoding_; nullptr
    // with `error` set when it can't be opened.
    AVCodecContext* openDecoder(const AVStream& st, const AVCodec* decoder, int& error) const;
    bool isModuleFile();
    // PCM in WAV, W64, AIFF or CAF whose header states its frames.
    bool isStatedPcm() const;
    // Whether a seek reaches the last of `frames` and the stream ends right
    // after it (the file holds all it states); the stream is at its start
    // again afterwards.
    bool statedEndDecodes(int64_t frames);
    int readPacket(AVPacket* packet);
    bool scanPackets();
    bool countDecodedFrames();
    bool rewind();
    bool rewindAfterScan();
    bool seekToFrame(uint64_t frame);
    // A seek by the packets' own sample numbers (numberedPackets_); false when
    // it could not land, for the index to be tried.
    bool seekByNumbers(uint64_t frame);
    // After the demuxer's seek: decodes from where it landed up to `frame`;
    // true once samples from `frame` on are there (seekMode_ then ends).
    bool landAfterSeek(uint64_t frame);
    bool discardFrames(uint64_t frames);
    bool decodeMore();
    void takeFrame(AVFrame* frame);
    void appendConverted(const AVFrame* frame, int first, int count);
    void startReadAhead();
    void readAheadLoop();
    void stopReadAhead();
    uint32_t readAhead(uint8_t* out, uint32_t bytes);

    std::string path_;
    DecodeOptions options_;
    // Every demuxer of this stream reads through it, also after the file's
    // name has gone.
    std::unique_ptr<FileReader> file_;
    std::unique_ptr<Contexts> ctx_;
    SampleFormat format_;
    DWORD channelType_ = BASS_CTYPE_STREAM;
    DWORD originalResolution_ = 0;
    uint32_t dsdRate_ = 0;

    // While read() decodes, the rest of the caller's buffer: a frame that
    // fits is converted straight into it.
    struct DirectTarget {
        uint8_t* out = nullptr;
        size_t room = 0;
        size_t written = 0;
    };
    DirectTarget direct_;
    // Samples decoded but not yet delivered, in the channel's format.
    std::vector<uint8_t> pending_;
    size_t pendingPos_ = 0;
    uint64_t framesOut_ = 0; // frame position of the next byte delivered
    // BASS_POS_END as a frame, or -1; the read-ahead decodes up to it only.
    std::atomic<int64_t> endFrame_{-1};
    bool draining_ = false;
    bool finished_ = false;
    int endError_ = BASS_ERROR_ENDED;
    int consecutiveErrors_ = 0;

    // Length and seek index from the packet scan.
    bool scanned_ = false;
    int64_t lengthFrames_ = -1;
    int64_t estimatedFrames_ = -1;
    int64_t startSkip_ = 0; // samples the decoder trims at the very start
    std::vector<IndexEntry> index_;
    bool indexUsable_ = false;
    bool uniquePositions_ = true; // false when packets share their page's position
    // Native FLAC: every packet's time stamp is its first sample's number,
    // read from its frame header, so a seek needs no index of the file.
    bool numberedPackets_ = false;
    int64_t firstPacketPos_ = -1; // the byte position of the stream's first packet
    bool seekByNumbers_ = false;  // the seek under way places packets by their numbers

    // After a seek: packets carry our own sample offsets as time stamps, and
    // output before `seekTarget_` is dropped.
    bool seekMode_ = false;
    int64_t nextRawOffset_ = 0;
    uint64_t seekTarget_ = 0;
    bool seekLanded_ = false;
    int64_t seekFollowOn_ = 0;    // where a frame without a time stamp starts (set by each seek)
    size_t seekCursor_ = 0;       // the index entry of the packet a seek last placed
    bool serialDecoding_ = false; // the reader runs on every core: no frame threads
    bool seekTooLate_ = false;

    std::unique_ptr<ReadAhead> ahead_;

    TagBlocks tagBlocks_;
    bool tagsLoaded_ = false;
};

} // namespace bass
