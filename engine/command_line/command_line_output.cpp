/*
 * Stores four switches and turns them, with the source's bit depth, into flags for
 * BASS_Encode_Start. The setters only record a value, so they must run before startEncoder reads
 * it. Clients reach them through QueryInterface or by dispatch name.
 */
#include "command_line_output.hpp"

#include <vector>

namespace wavorin {

HRESULT TWavorinFileCommandLine::UseRF64(int32_t Value) {
    useRF64_ = Value != 0;
    return S_OK;
}
HRESULT TWavorinFileCommandLine::UseWFEXT(int32_t Value) {
    useWFEXT_ = Value != 0;
    return S_OK;
}
HRESULT TWavorinFileCommandLine::UseWAVHeader(int32_t Value) {
    useWAVHeader_ = Value != 0;
    return S_OK;
}
HRESULT TWavorinFileCommandLine::UseDither(int32_t Value) {
    useDither_ = Value != 0;
    return S_OK;
}

// A 24-bit source with rf64 and wavHeader on and the rest off gives FP_24BIT, RF64, UNICODE and
// AUTOFREE.
DWORD TWavorinFileCommandLine::encoderFlags(DWORD sourceBits, bool rf64, bool wfext, bool wavHeader,
                                            bool dither) {
    DWORD flags = 0;
    switch (sourceBits) {
    case 0:
        break; // none reported: the float samples as decoded
    case 8:
        flags = BASS_ENCODE_FP_8BIT;
        break;
    case 16:
        flags = BASS_ENCODE_FP_16BIT;
        break;
    case 24:
        flags = BASS_ENCODE_FP_24BIT;
        break;
    case 32:
        flags = BASS_ENCODE_FP_32BIT;
        break;
    default:
        // Any other depth, 20 for example, is sent as 16-bit.
        flags = BASS_ENCODE_FP_16BIT;
    }
    if (rf64) flags |= BASS_ENCODE_RF64;
    if (wfext) flags |= BASS_ENCODE_WFEXT;
    // Inverted: the BASS flag suppresses the header, so it is set when the switch is off.
    if (!wavHeader) flags |= BASS_ENCODE_NOHEAD;
    if (dither) flags |= BASS_ENCODE_DITHER;
    return flags | BASS_UNICODE | BASS_ENCODE_AUTOFREE;
}

HENCODE TWavorinFileCommandLine::startEncoder(DWORD channel, const JobArguments& job,
                                              const SourceFacts& source, const std::u16string&) {
    const BassEnc* enc = bassEnc();
    // Zero is also what BASS_Encode_Start returns on failure, so callers test one value.
    if (!enc) return 0;
    return enc->BASS_Encode_Start(
        channel, job.parameters.c_str(),
        encoderFlags(source.bits, useRF64_, useWFEXT_, useWAVHeader_, useDither_), nullptr,
        nullptr);
}

void* TWavorinFileCommandLine::interfaceFor(const IID& iid) {
    // Cast to the exact base first, since its address within the object can differ and void* would
    // lose that.
    if (iid == IID_IWavorinFileCommandLineParams)
        return static_cast<IWavorinFileCommandLineParams*>(this);
    return TWavorinFile::interfaceFor(iid);
}

std::span<const com::DispatchName> TWavorinFileCommandLine::dispatchNames() const {
    // Built once, on the first call, and never changed, so the returned span stays valid.
    static const std::vector<com::DispatchName> names = [] {
        auto all = std::vector<com::DispatchName>(wavorinFileDispatchNames().begin(),
                                                  wavorinFileDispatchNames().end());
        all.insert(
            all.end(),
            {{u"UseRF64", 201}, {u"UseWFEXT", 202}, {u"UseWAVHeader", 203}, {u"UseDither", 204}});
        return all;
    }();
    return names;
}

} // namespace wavorin
