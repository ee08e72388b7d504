// The VARIANT subset that crosses the dispatch interface: I4, I8, UI4, BOOL, BSTR and a
// by-reference I4, plus DISPPARAMS with the arguments stored last first.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

#include <cstdint>

namespace plat {

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_BYREF = 0x4000;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

constexpr LCID LOCALE_USER_DEFAULT = 0x400;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    std::uint16_t wReserved1 = 0;
    std::uint16_t wReserved2 = 0;
    std::uint16_t wReserved3 = 0;
    union {
        std::int32_t lVal;
        std::int64_t llVal;
        std::uint32_t ulVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        std::int32_t* plVal;
    };
    VARIANT() : llVal(0) {}
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
    VARIANTARG* rgvarg = nullptr; // last argument first
    DISPID* rgdispidNamedArgs = nullptr;
    std::uint32_t cArgs = 0;
    std::uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
    std::uint16_t wCode = 0;
    HRESULT scode = S_OK;
};

void VariantInit(VARIANT* v);
// Frees an owned BSTR and leaves the variant empty.
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts within the subset: numbers and BOOL among each other (overflow is refused), a BSTR
// holding a decimal number to a number and back, and a by-reference I4 read through its pointer.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// Owns one VARIANT.
class Variant {
public:
    Variant() = default;
    explicit Variant(std::int32_t v) { m_v.vt = VT_I4, m_v.lVal = v; }
    explicit Variant(std::int64_t v) { m_v.vt = VT_I8, m_v.llVal = v; }
    explicit Variant(std::uint32_t v) { m_v.vt = VT_UI4, m_v.ulVal = v; }
    explicit Variant(bool v) { m_v.vt = VT_BOOL, m_v.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    explicit Variant(Bstr v) { m_v.vt = VT_BSTR, m_v.bstrVal = v.detach(); }
    static Variant by_ref(std::int32_t* p) {
        Variant v;
        v.m_v.vt = VT_BYREF | VT_I4;
        v.m_v.plVal = p;
        return v;
    }
    Variant(const Variant& other) { VariantCopy(&m_v, &other.m_v); }
    Variant& operator=(const Variant& other) {
        if (this != &other)
            VariantCopy(&m_v, &other.m_v);
        return *this;
    }
    Variant(Variant&& other) noexcept : m_v(other.m_v) { other.m_v.vt = VT_EMPTY; }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            VariantClear(&m_v);
            m_v = other.m_v;
            other.m_v.vt = VT_EMPTY;
        }
        return *this;
    }
    ~Variant() { VariantClear(&m_v); }

    VARIANT& get() { return m_v; }
    const VARIANT& get() const { return m_v; }

private:
    VARIANT m_v;
};

} // namespace plat
