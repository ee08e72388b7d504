/*
 * Does the work behind the table-driven IDispatch templates: reading coerced arguments, trimming a
 * declared parameter list, matching method names without regard to case, and coercing a caller's
 * DISPPARAMS into declaration order. invoke_method is the host-side counterpart. It lays
 * declaration-order arguments out in the reversed DISPPARAMS order and reads back a VT_I4 result.
 */
#include "platform/com/dispatch.h"

namespace plat {

// The length comes from the BSTR prefix, so embedded NULs are kept; a null BSTR gives an empty
// view.
std::u16string_view DispatchArgs::text(std::size_t n) const {
    const OLECHAR* s = bstr(n);
    if (s == nullptr)
        return {};
    return {s, SysStringLen(const_cast<BSTR>(s))};
}

std::span<const VARTYPE> declared_params(const std::array<VARTYPE, kMaxDispatchParams>& params) {
    std::size_t n = 0;
    // {VT_I4, VT_BSTR, VT_EMPTY, ...} yields 2 parameters; an array with no VT_EMPTY uses all 10.
    while (n < params.size() && params[n] != VT_EMPTY)
        ++n;
    return {params.data(), n};
}

// Only A-Z are folded, and each byte of b is compared as one code unit, so only ASCII names match
// reliably.
bool same_name_no_case(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = static_cast<unsigned char>(b[i]);
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

HRESULT coerce_dispatch_arguments(std::span<const VARTYPE> declared, DISPPARAMS* params, DispatchArgs& args,
                                  std::uint32_t* arg_error) {
    // A null DISPPARAMS counts as zero arguments.
    const std::uint32_t given = params != nullptr ? params->cArgs : 0;
    if (params != nullptr && params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    if (given != declared.size())
        return DISP_E_BADPARAMCOUNT;
    // A nonzero count with no argument array is rejected before anything is read.
    if (given > 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;
    auto& values = args.values();
    values.clear();
    // Each call starts from fresh empty Variants, one per declared parameter.
    values.resize(declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) {
        // rgvarg holds the last argument first: with 3 arguments, i = 0 reads slot 2 and i = 2
        // reads slot 0.
        const std::uint32_t slot = given - 1 - static_cast<std::uint32_t>(i);
        const VARIANT& src = params->rgvarg[slot];
        const VARTYPE want = declared[i];
        HRESULT hr = S_OK;
        if (want == (VT_BYREF | VT_I4)) {
            // A by-reference int is never converted; the copy keeps the caller's pointer, so the
            // method can write through i4_ref.
            if (src.vt == (VT_BYREF | VT_I4) && src.plVal != nullptr)
                hr = VariantCopy(&values[i].get(), &src);
            else
                hr = DISP_E_TYPEMISMATCH;
        } else if (want == VT_BSTR && src.vt == VT_BSTR) {
            // A null BSTR stands for the empty string.
            hr = VariantCopy(&values[i].get(), &src);
        } else {
            // Every other case is left to VariantChangeType, which converts to the declared type
            // with no flags.
            hr = VariantChangeType(&values[i].get(), &src, 0, want);
        }
        if (failed(hr)) {
            // The index reported is the rgvarg slot, not the declaration index: a failure at i = 0
            // with 3 arguments reports 2.
            if (arg_error != nullptr)
                *arg_error = slot;
            // Every failure other than overflow is reported as a type mismatch.
            return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}

HRESULT invoke_method(IDispatch* target, DISPID member, std::vector<Variant>& args, std::int32_t* ret) {
    if (target == nullptr)
        return E_POINTER;
    // DISPPARAMS holds the last argument first.
    std::vector<VARIANT> reversed(args.size());
    // These are plain struct copies: the Variants in args keep ownership of their contents, so
    // args must outlive the call.
    for (std::size_t i = 0; i < args.size(); ++i)
        reversed[args.size() - 1 - i] = args[i].get();
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<std::uint32_t>(reversed.size());
    Variant result;
    std::uint32_t arg_error = 0;
    // IID_NULL and DISPATCH_METHOD are the values that dispatch_invoke accepts.
    const HRESULT hr = target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                      &result.get(), nullptr, &arg_error);
    // ret is written only when the call succeeded and returned VT_I4; otherwise it is left
    // untouched.
    if (ret != nullptr && succeeded(hr) && result.get().vt == VT_I4)
        *ret = result.get().lVal;
    return hr;
}

HRESULT invoke_method(IDispatch* target, DISPID member, std::initializer_list<Variant> args,
                      std::int32_t* ret) {
    // The copy is needed because the vector overload takes a mutable reference.
    std::vector<Variant> list(args);
    return invoke_method(target, member, list, ret);
}

} // namespace plat
