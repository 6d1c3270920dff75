// A channel: a producer, its processing chain (DSP callbacks and effects in
// priority order) and the encoders that receive what it delivers.
#pragma once

#include "bass_internal.hpp"

#include <mutex>
#include <vector>

namespace bass {

bool floatDspEnabled();

class Channel {
public:
    Channel(DWORD handle, std::unique_ptr<Producer> producer, const SampleFormat& format,
            DWORD flags, std::u16string fileName);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Held by every call that reads or changes the channel's state, so a
    // channel may be used from several threads. Recursive: DSP callbacks and
    // encoders run with it held and may call back into the layer.
    std::recursive_mutex& mutex() const { return mutex_; }

    DWORD handle() const { return handle_; }
    const SampleFormat& format() const { return format_; }
    Producer& producer() { return *producer_; }

    // BASS_ChannelGetData: bytes delivered, or -1 with the error code set.
    int64_t getData(void* buffer, DWORD length);
    bool setPosition(uint64_t bytePos);
    // BASS_POS_END; an ended channel before the new end is readable again.
    bool setEnd(uint64_t bytePos);
    uint64_t position() const { return position_; }
    DWORD isActive() const { return ended_ ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING; }
    void fillInfo(BASS_CHANNELINFO& info) const;

    void addDsp(DWORD handle, DSPPROC* proc, void* user, int priority);
    void addEffect(DWORD handle, std::unique_ptr<Effect> effect, int priority);
    bool removeChainItem(DWORD handle);
    Effect* findEffect(DWORD handle);

    void addEncoder(DWORD handle, std::unique_ptr<Encoder> encoder, bool autoFree);
    bool hasEncoder(DWORD handle) const;
    bool encoderActive(DWORD handle) const;
    bool anyEncoderActive() const;
    // Finishes and removes one encoder; false when its output is incomplete.
    bool stopEncoder(DWORD handle);
    // Finishes and removes every encoder (the channel is being freed); false
    // when any output is incomplete. Keeps the first failure's error code.
    bool stopAllEncoders();
    std::vector<DWORD> subHandles() const;

private:
    struct ChainItem {
        DWORD handle;
        int priority;
        DSPPROC* proc;
        void* user;
        std::unique_ptr<Effect> effect;
    };
    struct EncoderSlot {
        DWORD handle;
        std::unique_ptr<Encoder> encoder;
        bool autoFree;
    };

    void insertChainItem(ChainItem item);
    void runChain(void* data, uint32_t bytes);

    mutable std::recursive_mutex mutex_;
    DWORD handle_;
    std::unique_ptr<Producer> producer_;
    SampleFormat format_;
    DWORD flags_;
    std::u16string fileName_;
    std::vector<ChainItem> chain_;
    std::vector<EncoderSlot> encoders_;
    std::vector<float> floatScratch_;
    std::vector<int16_t> shortScratch_;
    uint64_t position_ = 0;
    bool ended_ = false;
};

// The process-wide table of handles. A handle names a channel or an item owned
// by one (DSP, effect, encoder); handles are never reused.
class Registry {
public:
    static Registry& instance();
    DWORD newHandle();
    DWORD addChannel(std::unique_ptr<Producer> producer, const SampleFormat& format, DWORD flags,
                     std::u16string fileName);
    std::shared_ptr<Channel> channel(DWORD handle);
    // The channel that owns item `handle` (a DSP, effect or encoder).
    std::shared_ptr<Channel> owner(DWORD handle);
    void addItem(DWORD item, DWORD channel);
    void removeItem(DWORD item);
    // Removes the channel and its items from the table; returns it so the
    // caller can finish it outside the lock.
    std::shared_ptr<Channel> takeChannel(DWORD handle);

private:
    struct State;
    State& state();
};

} // namespace bass
