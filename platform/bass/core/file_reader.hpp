// The source file as FFmpeg reads it: our own reader over one descriptor, so
// that every read can be counted, bounded and given up.
//
// Two things make an open expensive without it. A demuxer that finds no
// frame in what it reads (a file of zeros named .mp3) goes on through the
// whole file while its parser keeps everything it has seen, which costs
// minutes and gigabytes on a large file. And nothing in FFmpeg asks the
// caller whether to go on. The reader ends the data once the demuxer has
// pulled kScanBudget bytes through its buffer without a packet coming out, and
// while an open runs it asks the opening thread's cancel check.
#pragma once

#include "bass.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct AVIOContext;
struct AVFormatContext;

namespace bass {

// The calling thread's check for opens (BASS_SetOpenCancel); empty when none.
struct OpenCancel {
    OPENCANCELPROC* proc = nullptr;
    void* user = nullptr;
};
OpenCancel& threadOpenCancel();

class FileReader {
public:
    // Bytes a demuxer may read through its buffer between two packets (and
    // before the first). Headers that are read piece by piece (the MP4 sample
    // table of a 40-hour audio book, Ogg comment pages carrying a 10 MB
    // picture) stay under it, and the parser's copy of junk stays far below
    // 100 MB.
    static constexpr uint64_t kScanBudget = 16u << 20;
    // Reads larger than this come from a demuxer that knows what it wants
    // (a picture, an attachment, a whole module) and don't count as scanning.
    static constexpr int kWholeReadSize = 1 << 20;

    // Opens `path` for reading; nullptr with errno set when it can't be
    // opened or isn't a regular file (a pipe or a device would never end).
    static std::unique_ptr<FileReader> open(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // A new format context reading this file from its start, with the
    // interrupt callback set; nullptr when out of memory. Close it with
    // closeFormat, which frees the reader's I/O context too.
    AVFormatContext* newFormat();
    static void closeFormat(AVFormatContext** format);
    // Frees an I/O context of newFormat's whose format context is gone (a
    // failed avformat_open_input frees the one but not the other).
    static void freeIo(AVIOContext** io);

    // A packet came out of the demuxer: its scanning budget starts anew.
    void packetDelivered() { scanned_ = 0; }
    // FFmpeg's own seeks may read on to their target (inside the length the
    // pre-scan found) without handing a packet out: the budget rests meanwhile.
    void setBudgetActive(bool active) {
        budgetActive_ = active;
        scanned_ = 0;
    }
    // Asks `cancel` while an open runs; the default check asks nothing.
    void setCancel(const OpenCancel& cancel);
    bool cancelled() const { return cancelled_; }
    int64_t size() const { return size_; }
    // The file's first bytes, up to `count`; how many there were.
    size_t readHead(uint8_t* buffer, size_t count) const;

private:
    explicit FileReader(int fd, int64_t size) : fd_(fd), size_(size) {}
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    static int interrupt(void* opaque);
    bool shouldStop();

    int fd_;
    int64_t size_;
    int64_t position_ = 0;
    uint64_t scanned_ = 0;
    bool budgetActive_ = true;
    OpenCancel cancel_;
    std::chrono::steady_clock::time_point lastAsked_{};
    bool cancelled_ = false;
};

} // namespace bass
