/*
 * Turns 16-bit PCM into MP3 data, with one stream open at a time in the process. InitializeStream
 * claims the process-wide flag, opens the stream and makes the output buffer; EncodeChunk encodes
 * into that buffer; FinalizeStream fetches the rest and gives the claim back. The records handed
 * out point into the object's buffer, so a chunk has to be used before the next call overwrites
 * it.
 */
#include "lame_encode_stream.hpp"

#include "lame_enc_library.hpp"

#include <atomic>
#include <new>

namespace wavorin {

namespace {

// Set while a stream is open anywhere in the process; taken and given back
// by compare-and-exchange only.
std::atomic<bool> streamOpen{false};

bool claimStream() {
    bool expected = false;
    return streamOpen.compare_exchange_strong(expected, true);
}

void releaseStream() {
    bool expected = true;
    streamOpen.compare_exchange_strong(expected, false);
}

constexpr int32_t kMaxSampleRate = 48000;
constexpr int32_t kMaxChannels = 2;

BE_CONFIG configuration(int32_t sampleRate, int32_t channels, int32_t bitRate, int32_t vbr) {
    BE_CONFIG c{};
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwStructSize = sizeof(BE_CONFIG);
    c.dwSampleRate = c.dwReSampleRate = static_cast<uint32_t>(sampleRate);
    c.nMode = channels == 2 ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_MONO;
    c.dwBitrate = c.dwMaxBitrate = static_cast<uint32_t>(bitRate);
    c.nPreset = BE_NO_PRESET;
    c.dwMpegVersion = 1;
    c.bEnableVBR = vbr != 0 ? -1 : 0; // all bits set
    c.nVBRQuality = 0;
    c.nQuality = 5;
    return c;
}

} // namespace

TLAMEEncodeStream::TLAMEEncodeStream() {
    bindLameEnc();
}

TLAMEEncodeStream::~TLAMEEncodeStream() {
    // A stream left open would block every other object for the process's life.
    if (ownsStream) closeStream();
}

// Both callers test ownsStream first; without that, this would give back another object's claim.
// The claim goes last, so no other stream can open before this one is closed.
void TLAMEEncodeStream::closeStream() {
    if (const LameEnc* lame = lameEnc()) lame->beCloseStream(h);
    h = 0;
    ownsStream = false;
    releaseStream();
}

HRESULT TLAMEEncodeStream::InitializeStream(int32_t SampleRate, int32_t Channels, int32_t BitRate,
                                            int32_t VBR, TInitInfo* Info) {
    // This also refuses a second call on the same object while its stream is open, so PB isn't
    // replaced under a running stream. Each failure after this point has to release the claim.
    if (!claimStream()) return kAnotherStreamIsOpen;
    const LameEnc* lame = lameEnc();
    if (!lame) {
        releaseStream();
        return kLibraryNotLoaded;
    }
    if (SampleRate <= 0 || Channels <= 0 || SampleRate > kMaxSampleRate ||
        Channels > kMaxChannels) {
        releaseStream();
        return E_INVALIDARG;
    }
    const BE_CONFIG config = configuration(SampleRate, Channels, BitRate, VBR);
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    if (lame->beInitStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL) {
        releaseStream();
        return kLibraryFailed;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) {
        // ownsStream isn't set yet, so the destructor wouldn't close this stream; it's closed by
        // hand.
        lame->beCloseStream(stream);
        releaseStream();
        return E_OUTOFMEMORY;
    }
    h = stream;
    ownsStream = true;
    // The library counts samples, callers count bytes: 2304 samples make a chunk of 4608 bytes.
    // EncodeChunk halves the byte count again.
    dwSamples = 2 * samples;
    PB = std::move(buffer);
    if (Info) *Info = TInitInfo{static_cast<int32_t>(bufferSize), static_cast<int32_t>(dwSamples)};
    return S_OK;
}

HRESULT TLAMEEncodeStream::EncodeChunk(uint64_t Data, int32_t DataSize,
                                       TEncodedChunkInfo* EncodedChunk) {
    if (!ownsStream) return kLibraryFailed; // never another object's stream
    if (DataSize < 0 || static_cast<uint32_t>(DataSize) > dwSamples || (DataSize > 0 && !Data))
        return E_INVALIDARG; // more than the output buffer is made for
    uint32_t produced = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(Data));
    if (lameEnc()->beEncodeChunk(h, static_cast<uint32_t>(DataSize) / 2, samples, PB.get(),
                                 &produced) != BE_ERR_SUCCESSFUL)
        return kLibraryFailed;
    if (EncodedChunk)
        *EncodedChunk = TEncodedChunkInfo{reinterpret_cast<uintptr_t>(PB.get()), produced};
    return S_OK;
}

HRESULT TLAMEEncodeStream::FinalizeStream(TEncodedChunkInfo* EncodedChunk) {
    if (!ownsStream) return kLibraryFailed;
    uint32_t produced = 0;
    lameEnc()->beDeinitStream(h, PB.get(), &produced);
    // The stream ends here even when nothing was produced. PB is kept, so the record below stays
    // valid after the close, and a second call fails at the ownsStream test.
    closeStream();
    if (produced == 0) return kLibraryFailed;
    if (EncodedChunk)
        *EncodedChunk = TEncodedChunkInfo{reinterpret_cast<uintptr_t>(PB.get()), produced};
    return S_OK;
}

void* TLAMEEncodeStream::interfaceFor(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ILAMEEncodeStream)
        return static_cast<ILAMEEncodeStream*>(this);
    return nullptr;
}

std::span<const com::DispatchName> TLAMEEncodeStream::dispatchNames() const {
    static constexpr com::DispatchName names[] = {
        {u"InitializeStream", 101}, {u"EncodeChunk", 102}, {u"FinalizeStream", 103}};
    return names;
}

} // namespace wavorin
