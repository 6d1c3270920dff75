// TLAMEEncodeStream: raw 16-bit PCM to MP3 in chunks. The stream encoder
// library comes with the encoder work; until then there is none to load.
#pragma once

#include "Wavorin.h"
#include "automation_object.hpp"

namespace wavorin {

class TLAMEEncodeStream final : public com::AutomationObject<ILAMEEncodeStream> {
public:
    static constexpr HRESULT kLibraryNotLoaded = 2;

    HRESULT InitializeStream(int32_t, int32_t, int32_t, int32_t, TInitInfo* Info) override {
        if (Info) *Info = TInitInfo{0, 0};
        return kLibraryNotLoaded;
    }
    HRESULT EncodeChunk(uint64_t, int32_t, TEncodedChunkInfo* EncodedChunk) override {
        if (EncodedChunk) *EncodedChunk = TEncodedChunkInfo{0, 0};
        return 1; // no stream is open
    }
    HRESULT FinalizeStream(TEncodedChunkInfo* EncodedChunk) override {
        if (EncodedChunk) *EncodedChunk = TEncodedChunkInfo{0, 0};
        return 1;
    }

protected:
    void* interfaceFor(const IID& iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ILAMEEncodeStream)
            return static_cast<ILAMEEncodeStream*>(this);
        return nullptr;
    }
    std::span<const com::DispatchName> dispatchNames() const override {
        static constexpr com::DispatchName names[] = {
            {u"InitializeStream", 101}, {u"EncodeChunk", 102}, {u"FinalizeStream", 103}};
        return names;
    }
};

} // namespace wavorin
