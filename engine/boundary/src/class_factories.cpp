// The in-process server: one class factory per creatable class, and the
// standard entry points. There is no registry on this platform, so
// registration succeeds without doing anything.
#include "automation_object.hpp"
#include "object_factory.hpp"

using namespace wavorin;

namespace {

// Wraps a plain function pointer, so one type can serve every row of the table below; rows differ
// only in CLSID and maker.
class ClassFactory final : public IClassFactory {
public:
    using Make = IUnknown* (*)();
    ClassFactory(const CLSID& clsid, Make make) : clsid_(clsid), make_(make) {}
    virtual ~ClassFactory() = default;

    const CLSID& clsid() const { return clsid_; }

    // The pointer goes out without AddRef because the counts here are constants and no release can
    // destroy the factory.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Factories live as long as the library.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // The maker's own reference is dropped after QueryInterface: on success the caller's is the
    // one left, and for an unsupported iid the new object goes away with it.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            IUnknown* made = make_();
            const HRESULT r = made->QueryInterface(iid, object);
            made->Release();
            return r;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Shares its counter with DllCanUnloadNow: from zero, one lock makes it 1 and the answer
    // S_FALSE, and the matching unlock brings back S_OK.
    HRESULT LockServer(BOOL32 lock) override {
        if (lock)
            ++com::serverReferences();
        else
            --com::serverReferences();
        return S_OK;
    }

private:
    CLSID clsid_;
    Make make_;
};

// Make takes no arguments, so the kind is baked in as a template argument, one function per class.
template <OutputClass kind> IUnknown* makeFile() {
    return newWavorinFile(kind);
}
IUnknown* makeStream() {
    return newLameEncodeStream();
}

ClassFactory factories[] = {
    {CLSID_TLAMEEncodeStream, makeStream},
    {CLSID_TWavorinFileMP3, makeFile<OutputClass::MP3>},
    {CLSID_TWavorinFileOpus, makeFile<OutputClass::Opus>},
    {CLSID_TWavorinFileFlac, makeFile<OutputClass::Flac>},
    {CLSID_TWavorinFileVorbis, makeFile<OutputClass::Vorbis>},
    {CLSID_TWavorinFileWAV, makeFile<OutputClass::WAV>},
    {CLSID_TWavorinFileCommandLine, makeFile<OutputClass::CommandLine>},
    {CLSID_TWavorinFileAAC, makeFile<OutputClass::AAC>},
};

} // namespace

extern "C" {

// The iid names an interface of the factory, not of the object it makes; anything but IUnknown or
// IClassFactory gives E_NOINTERFACE.
HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
    if (!clsid || !iid || !object) return E_POINTER;
    *object = nullptr;
    for (ClassFactory& f : factories)
        if (f.clsid() == *clsid) return f.QueryInterface(*iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow(void) {
    return com::serverReferences() == 0 ? S_OK : S_FALSE;
}
HRESULT DllRegisterServer(void) {
    return S_OK;
}
HRESULT DllUnregisterServer(void) {
    return S_OK;
}
HRESULT DllInstall(BOOL32, const OLECHAR*) {
    return S_OK;
}

} // extern "C"
