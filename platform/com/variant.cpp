/*
 * Implements the variant functions for the subset. VariantChangeType reduces every source to a
 * 64-bit integer through numeric_value, then range-checks it for the target type or formats it as
 * text. Copy and change build their result in a local VARIANT and clear and overwrite dest only
 * once it is complete, so a failure leaves dest as it was. A BSTR is the only payload that is
 * owned; VariantCopy copies a by-reference pointer as it is, without following it.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <limits>
#include <string>

namespace plat {

void VariantInit(VARIANT* v) {
    if (v == nullptr)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    // Zeroing the 64-bit member clears the union through its widest integer member.
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr)
        return E_INVALIDARG;
    // Only a BSTR is freed; a by-reference pointer belongs to the caller.
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    // Copying onto itself would free the string it is about to duplicate, so it returns early.
    if (dest == src)
        return S_OK;
    VARIANT copy;
    copy.vt = src->vt;
    if (src->vt == VT_BSTR) {
        // A null BSTR copies as null; only a failed allocation for a non-null string is out of
        // memory.
        copy.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
        if (src->bstrVal != nullptr && copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else {
        copy.llVal = src->llVal;
    }
    // dest is cleared only after the copy has succeeded, so its old string is released exactly
    // when it is replaced.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

// Reads the numeric value of a variant as a 64-bit integer; false when it holds none.
HRESULT numeric_value(const VARIANT& v, std::int64_t& out) {
    switch (v.vt) {
    case VT_I4:
        out = v.lVal;
        return S_OK;
    case VT_I8:
        out = v.llVal;
        return S_OK;
    case VT_UI4:
        out = v.ulVal;
        return S_OK;
    case VT_BOOL:
        // A true BOOL reads as -1, matching VARIANT_TRUE.
        out = v.boolVal != 0 ? -1 : 0;
        return S_OK;
    // The pointer is read, not copied; a null pointer is E_POINTER.
    case VT_BYREF | VT_I4:
        if (v.plVal == nullptr)
            return E_POINTER;
        out = *v.plVal;
        return S_OK;
    case VT_BSTR: {
        const std::string text = bstr_to_utf8(v.bstrVal);
        // Spaces and tabs around the number are ignored; text of only blanks is not a number.
        std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos)
            return DISP_E_TYPEMISMATCH;
        std::size_t last = text.find_last_not_of(" \t");
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        // from_chars does not accept a leading '+', so it is skipped here; " +42 " parses to 42.
        if (*begin == '+')
            ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, out);
        // A number too large for 64 bits is an overflow rather than a mismatch.
        if (ec == std::errc::result_out_of_range)
            return DISP_E_OVERFLOW;
        // Trailing characters are refused: "12abc" stops at 'a', so ptr is not end.
        if (ec != std::errc() || ptr != end)
            return DISP_E_TYPEMISMATCH;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t /*flags*/, VARTYPE vt) {
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    // Same type is a plain copy, so a BSTR to BSTR request never goes through numeric_value.
    if (src->vt == vt)
        return VariantCopy(dest, src);
    VARIANT result;
    result.vt = vt;
    if (vt == VT_BSTR) {
        std::int64_t value = 0;
        const HRESULT hr = numeric_value(*src, value);
        if (failed(hr))
            return hr;
        // A BOOL turns into "True" or "False"; every other source is written as a decimal number,
        // e.g. VT_UI4 7 gives "7".
        if (src->vt == VT_BOOL)
            result.bstrVal = bstr_from_utf8(value != 0 ? "True" : "False");
        else
            result.bstrVal = bstr_from_utf8(std::to_string(value));
        if (result.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else {
        std::int64_t value = 0;
        const HRESULT hr = numeric_value(*src, value);
        if (failed(hr))
            return hr;
        switch (vt) {
        case VT_I4:
            // The 64-bit value must fit the target: 3000000000 overflows I4 but fits UI4.
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                return DISP_E_OVERFLOW;
            result.lVal = static_cast<std::int32_t>(value);
            break;
        case VT_UI4:
            if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
                return DISP_E_OVERFLOW;
            result.ulVal = static_cast<std::uint32_t>(value);
            break;
        case VT_I8:
            result.llVal = value;
            break;
        case VT_BOOL:
            // Any non-zero value becomes VARIANT_TRUE, so "5" converts to true.
            result.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            // Target types outside the subset are refused before dest is touched.
            return DISP_E_BADVARTYPE;
        }
    }
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

} // namespace plat
