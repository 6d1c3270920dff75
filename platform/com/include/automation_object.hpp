// Reference counting, QueryInterface over a class's interface table and the
// IDispatch methods, shared by every class the engine makes visible.
#pragma once

#include "wavorin_com.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace com {

// Objects alive and server locks: DllCanUnloadNow answers S_OK at zero.
std::atomic<long>& serverReferences();

// A dispatch id of one of a class's methods, for GetIDsOfNames.
struct DispatchName {
    const char16_t* name;
    DISPID id;
};

// Case-insensitive (ASCII) comparison, as automation names are compared.
bool sameName(const OLECHAR* a, const char16_t* b);

// Implements IUnknown and IDispatch for the interfaces `Interfaces...`, each
// deriving from IDispatch: one definition overrides the methods of every
// base. A class names the interface ids it answers (interfaceFor) and the
// dispatch ids of its methods (dispatchNames).
template <typename... Interfaces> class AutomationObject : public Interfaces... {
public:
    AutomationObject() { ++serverReferences(); }
    virtual ~AutomationObject() { --serverReferences(); }
    AutomationObject(const AutomationObject&) = delete;
    AutomationObject& operator=(const AutomationObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = interfaceFor(iid);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // No type information is shipped inside the library; Wavorin.idl describes it.
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const IID&, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override {
        if (!names || !ids) return E_POINTER;
        HRESULT result = S_OK;
        for (uint32_t i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        // The first name is the member; its parameters have no ids of their own.
        if (count > 0) {
            for (const DispatchName& d : dispatchNames())
                if (names[0] && sameName(names[0], d.name)) ids[0] = d.id;
            if (ids[0] == DISPID_UNKNOWN || count > 1) result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   uint32_t*) override {
        return E_NOTIMPL; // late binding goes through the vtable interfaces
    }

protected:
    virtual void* interfaceFor(const IID& iid) = 0;
    virtual std::span<const DispatchName> dispatchNames() const = 0;

private:
    std::atomic<ULONG> references_{1};
};

} // namespace com
