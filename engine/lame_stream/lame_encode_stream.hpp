// TLAMEEncodeStream: raw 16-bit PCM in memory to MP3 frames, chunk by chunk,
// through liblame_enc.so. One stream can be open in the process at a time.
#pragma once

#include "Wavorin.h"
#include "automation_object.hpp"
#include "lame_enc.h"

#include <memory>

namespace wavorin {

class TLAMEEncodeStream final : public com::AutomationObject<ILAMEEncodeStream> {
public:
    static constexpr HRESULT kAnotherStreamIsOpen = 4;
    static constexpr HRESULT kLibraryNotLoaded = 2;
    static constexpr HRESULT kLibraryFailed = 1;

    TLAMEEncodeStream();
    ~TLAMEEncodeStream() override;

    HRESULT InitializeStream(int32_t SampleRate, int32_t Channels, int32_t BitRate, int32_t VBR,
                             TInitInfo* Info) override;
    HRESULT EncodeChunk(uint64_t Data, int32_t DataSize, TEncodedChunkInfo* EncodedChunk) override;
    HRESULT FinalizeStream(TEncodedChunkInfo* EncodedChunk) override;

protected:
    void* interfaceFor(const IID& iid) override;
    std::span<const com::DispatchName> dispatchNames() const override;

private:
    void closeStream();

    std::unique_ptr<uint8_t[]> PB; // output of the last call; the final chunk stays until
                                   // the object is released or initialised again
    uint32_t dwSamples = 0;        // bytes of 16-bit PCM per chunk
    HBE_STREAM h = 0;
    bool ownsStream = false; // this object opened the process's one stream
};

} // namespace wavorin
