// For C++ hosts: a base for IProgress sinks that live on the caller's stack
// for the length of an encode call. The engine holds no reference beyond the
// call, so the counts are constant, and nothing is reached by dispatch: only
// ProgressCallback is left to write.
#pragma once

#include "Wavorin.h"

namespace wavorin {

class StackProgressSink : public IProgress {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   uint32_t*) override {
        return E_NOTIMPL;
    }

protected:
    ~StackProgressSink() = default;
};

} // namespace wavorin
