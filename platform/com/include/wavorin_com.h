/* The COM core the engine's boundary is made of: result codes, GUIDs,
 * IUnknown, IDispatch and IClassFactory with the standard vtable layouts, and
 * BSTR, the length-prefixed UTF-16 string. Interfaces are C++ classes with
 * pure virtual methods only and no virtual destructor, which gives the COM
 * vtable layout on this platform. */
#ifndef WAVORIN_COM_H
#define WAVORIN_COM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WAVORIN_BUILDING_LIBRARY)
#define WAVORIN_API __attribute__((visibility("default")))
#else
#define WAVORIN_API
#endif

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t BOOL32;
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISPID_UNKNOWN ((DISPID)-1)

typedef struct {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

/* Automation records passed by IDispatch; opaque here. */
typedef struct tagDISPPARAMS DISPPARAMS;
typedef struct tagVARIANT VARIANT;
typedef struct tagEXCEPINFO EXCEPINFO;

/* BSTR: the text is preceded by its length in bytes (32 bits) and followed by
 * a zero character; the pointer points at the text. */
WAVORIN_API BSTR SysAllocString(const OLECHAR* text);
WAVORIN_API BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
WAVORIN_API void SysFreeString(BSTR text);
WAVORIN_API uint32_t SysStringLen(BSTR text);

#ifdef __cplusplus
}

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

struct ITypeInfo;

/* COM interfaces have no destructor in their vtables: objects end through
 * Release, so the interfaces' own destructors are protected. */

/* {00000000-0000-0000-C000-000000000046} */
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* {00020400-0000-0000-C000-000000000046} */
inline constexpr GUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* {00000001-0000-0000-C000-000000000046} */
inline constexpr GUID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID locale,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                           uint32_t* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL32 lock) = 0;

protected:
    ~IClassFactory() = default;
};
#endif

#endif
