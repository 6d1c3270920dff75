/*
 * Moves audio from a producer to the caller and keeps the handles under which channels are known.
 * Channel::getData reads a block, runs it through the chain of callbacks and effects, gives the
 * result to the encoders and converts it to float last if asked. The Channel methods take no lock
 * themselves: callers hold the channel's mutex. Registry guards its own tables with a separate
 * mutex, which may be taken while a channel's is held but not the other way round.
 */
#include "channel.hpp"

#include "sample_convert.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace bass {

Channel::Channel(DWORD handle, std::unique_ptr<Producer> producer, const SampleFormat& format,
                 DWORD flags, std::u16string fileName)
    : handle_(handle), producer_(std::move(producer)), format_(format), flags_(flags),
      fileName_(std::move(fileName)) {}

Channel::~Channel() {
    // Encoders that were never finished still release their resources in their
    // destructors (a process is waited for, a file closed).
}

void Channel::fillInfo(BASS_CHANNELINFO& info) const {
    info.freq = format_.rate;
    info.chans = format_.channels;
    info.flags = flags_;
    info.ctype = producer_->channelType();
    info.origres = producer_->originalResolution();
    info.plugin = 0;
    info.sample = 0;
    // Points into the channel's own string, so the caller may use it only while the channel
    // exists. A channel without a name reports null.
    info.filename = fileName_.empty() ? nullptr : fileName_.c_str();
}

int64_t Channel::getData(void* buffer, DWORD length) {
    const bool wantFloat = (length & BASS_DATA_FLOAT) != 0;
    // The top four bits of length are not part of the byte count.
    uint32_t bytes = length & 0x0FFFFFFF;
    if (bytes == BASS_DATA_AVAILABLE) return 0; // nothing is buffered ahead for the caller
    if (!buffer) return fail(BASS_ERROR_ILLPARAM, int64_t{-1});

    // With BASS_DATA_FLOAT a 16-bit channel delivers floats: produce shorts
    // into scratch and convert at the end.
    const bool convertToFloat = wantFloat && !format_.isFloat;
    const uint32_t outSampleBytes = wantFloat ? 4 : format_.bytesPerSample();
    // Rounds down to whole frames. A float request of 1003 bytes on 16-bit stereo gives 1003 / 8 =
    // 125 frames; 500 bytes are then read as shorts and delivered as 1000 bytes of float.
    const uint32_t frames = bytes / (outSampleBytes * format_.channels);
    if (frames == 0) return ended_ ? fail(BASS_ERROR_ENDED, int64_t{-1}) : 0;

    void* target = buffer;
    if (convertToFloat) {
        shortScratch_.resize(size_t{frames} * format_.channels);
        target = shortScratch_.data();
    }
    int64_t n = producer_->read(target, frames * format_.frameBytes());
    // Only a failed read marks the channel as ended; a read of 0 bytes leaves it active.
    if (n < 0) {
        ended_ = true;
        return -1; // the producer set the error code
    }
    // Advanced before the chain runs, so a callback that asks for the position gets the end of the
    // block it is processing.
    position_ += static_cast<uint64_t>(n);
    if (n > 0) {
        runChain(target, static_cast<uint32_t>(n));
        // Encoders see the processed block in the channel's own format, even when the caller
        // receives floats.
        for (auto& slot : encoders_)
            slot.encoder->write(target, static_cast<uint32_t>(n));
    }
    if (convertToFloat) {
        size_t samples = static_cast<size_t>(n) / 2;
        shortsToFloats(shortScratch_.data(), static_cast<float*>(buffer), samples);
        return static_cast<int64_t>(samples * 4);
    }
    return n;
}

// Rounds down to a frame boundary, so with 4-byte frames 1003 becomes 1000. If the producer
// refuses the seek, position and ended state stay as they were.
bool Channel::setPosition(uint64_t bytePos) {
    const uint64_t frameBytes = format_.frameBytes();
    if (bytePos % frameBytes) bytePos -= bytePos % frameBytes;
    if (!producer_->seek(bytePos)) return false;
    position_ = bytePos;
    ended_ = false; // a seek makes an ended channel readable again
    return true;
}

bool Channel::setEnd(uint64_t bytePos) {
    bytePos -= bytePos % format_.frameBytes();
    if (!producer_->setEnd(bytePos)) return false;
    // An end at or before the current position leaves nothing more to read, so an ended channel
    // stays ended.
    if (bytePos > position_) ended_ = false;
    return true;
}

void Channel::insertChainItem(ChainItem item) {
    // Higher priorities run first; equal priorities in the order they were set.
    auto pos = std::find_if(chain_.begin(), chain_.end(),
                            [&](const ChainItem& c) { return c.priority < item.priority; });
    // With priorities 10, 5, 0 a new 5 goes in front of the 0, the first lower one, and so after
    // the existing 5. With none lower it is appended.
    chain_.insert(pos, std::move(item));
}

void Channel::addDsp(DWORD handle, DSPPROC* proc, void* user, int priority) {
    // The empty effect pointer is what marks an item as a callback; runChain and findEffect decide
    // by it.
    insertChainItem(ChainItem{handle, priority, proc, user, nullptr});
}

void Channel::addEffect(DWORD handle, std::unique_ptr<Effect> effect, int priority) {
    insertChainItem(ChainItem{handle, priority, nullptr, nullptr, std::move(effect)});
}

bool Channel::removeChainItem(DWORD handle) {
    auto it = std::find_if(chain_.begin(), chain_.end(),
                           [&](const ChainItem& c) { return c.handle == handle; });
    if (it == chain_.end()) return false;
    // Erasing an effect's item destroys the effect, so pointers obtained from findEffect must not
    // be kept beyond the lock.
    chain_.erase(it);
    return true;
}

// Returns null for callback handles as well as unknown ones. The channel keeps ownership of the
// effect.
Effect* Channel::findEffect(DWORD handle) {
    for (auto& item : chain_)
        if (item.handle == handle && item.effect) return item.effect.get();
    return nullptr;
}

// Processes the block in place, each item working on the output of the one before it.
void Channel::runChain(void* data, uint32_t bytes) {
    if (chain_.empty()) return;
    const uint32_t frames = bytes / format_.frameBytes();
    const size_t samples = size_t{frames} * format_.channels;
    if (format_.isFloat) {
        for (auto& item : chain_) {
            if (item.effect)
                item.effect->process(static_cast<float*>(data), frames);
            else
                item.proc(item.handle, handle_, data, bytes, item.user);
        }
        return;
    }
    // A 16-bit channel: effects always, and DSP callbacks when the float-DSP
    // option is set, work on a float copy that is converted back afterwards.
    const bool floatDsp = floatDspEnabled();
    auto* shorts = static_cast<int16_t*>(data);
    bool inFloat = false;
    for (auto& item : chain_) {
        const bool needFloat = item.effect || floatDsp;
        // Converts only when the needed format changes. With the option off, two effects followed
        // by a callback cost one conversion to float before the first effect and one back before
        // the callback.
        if (needFloat && !inFloat) {
            floatScratch_.resize(samples);
            shortsToFloats(shorts, floatScratch_.data(), samples);
            inFloat = true;
        } else if (!needFloat && inFloat) {
            floatsToShorts(floatScratch_.data(), shorts, samples);
            inFloat = false;
        }
        if (item.effect)
            item.effect->process(floatScratch_.data(), frames);
        else if (inFloat)
            item.proc(item.handle, handle_, floatScratch_.data(),
                      static_cast<DWORD>(samples * sizeof(float)), item.user);
        else
            item.proc(item.handle, handle_, data, bytes, item.user);
    }
    // When the last item worked on floats, its result exists only in the scratch buffer; without
    // this step the caller and the encoders would get the data from before it.
    if (inFloat) floatsToShorts(floatScratch_.data(), shorts, samples);
}

void Channel::addEncoder(DWORD handle, std::unique_ptr<Encoder> encoder, bool autoFree) {
    encoders_.push_back(EncoderSlot{handle, std::move(encoder), autoFree});
}

bool Channel::hasEncoder(DWORD handle) const {
    return std::any_of(encoders_.begin(), encoders_.end(),
                       [&](const EncoderSlot& s) { return s.handle == handle; });
}

bool Channel::encoderActive(DWORD handle) const {
    for (const auto& s : encoders_)
        if (s.handle == handle) return s.encoder->isActive();
    return false;
}

bool Channel::anyEncoderActive() const {
    return std::any_of(encoders_.begin(), encoders_.end(),
                       [](const EncoderSlot& s) { return s.encoder->isActive(); });
}

bool Channel::stopEncoder(DWORD handle) {
    auto it = std::find_if(encoders_.begin(), encoders_.end(),
                           [&](const EncoderSlot& s) { return s.handle == handle; });
    if (it == encoders_.end()) return fail(BASS_ERROR_HANDLE, false);
    // Taken out of the list before finishing, so the slot is gone even when finish fails. The
    // encoder is destroyed on return.
    auto encoder = std::move(it->encoder);
    encoders_.erase(it);
    return encoder->finish();
}

// Goes on after a failure so that every encoder gets its chance to complete its output. The first
// error code is put back at the end because later finish calls may have replaced it.
bool Channel::stopAllEncoders() {
    bool ok = true;
    int firstError = BASS_OK;
    auto slots = std::move(encoders_);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
    encoders_.clear();
    for (auto& slot : slots) {
        if (!slot.encoder->finish() && ok) {
            ok = false;
            firstError = currentError();
        }
    }
    if (!ok) setError(firstError);
    return ok;
}

// Covers chain items and encoders, the handles that takeChannel has to remove from the owner
// table.
std::vector<DWORD> Channel::subHandles() const {
    std::vector<DWORD> out;
    for (const auto& c : chain_)
        out.push_back(c.handle);
    for (const auto& e : encoders_)
        out.push_back(e.handle);
    return out;
}

// ---------------------------------------------------------------------------

struct Registry::State {
    std::mutex mutex;
    DWORD next = 0x10000; // small numbers stay free so a 0/1 mix-up is caught
    // Shared ownership lets a call in progress finish on a channel that another thread has just
    // removed.
    std::unordered_map<DWORD, std::shared_ptr<Channel>> channels;
    // Maps an item to its channel's handle rather than to the channel itself, so the entry does
    // not keep a freed channel alive.
    std::unordered_map<DWORD, DWORD> itemOwner;
};

Registry& Registry::instance() {
    static Registry registry;
    return registry;
}

Registry::State& Registry::state() {
    static State s;
    return s;
}

DWORD Registry::newHandle() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.next++;
}

DWORD Registry::addChannel(std::unique_ptr<Producer> producer, const SampleFormat& format,
                           DWORD flags, std::u16string fileName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Drawn directly rather than through newHandle, which would lock the same non-recursive mutex
    // again.
    DWORD h = s.next++;
    s.channels.emplace(
        h, std::make_shared<Channel>(h, std::move(producer), format, flags, std::move(fileName)));
    return h;
}

std::shared_ptr<Channel> Registry::channel(DWORD handle) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.channels.find(handle);
    return it == s.channels.end() ? nullptr : it->second;
}

// Resolves in two steps, item to channel handle and handle to channel. Once the channel has been
// taken, the second step fails and the result is null, even if the item's entry is still there.
std::shared_ptr<Channel> Registry::owner(DWORD handle) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.itemOwner.find(handle);
    if (it == s.itemOwner.end()) return nullptr;
    auto ch = s.channels.find(it->second);
    return ch == s.channels.end() ? nullptr : ch->second;
}

void Registry::addItem(DWORD item, DWORD channel) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.itemOwner[item] = channel;
}

// Removing an item that is not in the table does nothing.
void Registry::removeItem(DWORD item) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.itemOwner.erase(item);
}

// Works in three stages: unlist the channel, collect its item handles under the channel's lock,
// then erase those items. Returns null, without setting an error code, when the handle is unknown.
std::shared_ptr<Channel> Registry::takeChannel(DWORD handle) {
    auto& s = state();
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.channels.find(handle);
        if (it == s.channels.end()) return nullptr;
        ch = std::move(it->second);
        s.channels.erase(it);
    }
    // The channel's lock is never taken while the table's is held: a reading
    // thread holds its channel's lock and may look up another channel.
    std::vector<DWORD> items;
    {
        std::lock_guard channelLock(ch->mutex());
        items = ch->subHandles();
    }
    std::lock_guard lock(s.mutex);
    for (DWORD item : items)
        s.itemOwner.erase(item);
    return ch;
}

} // namespace bass
