// Table-driven IDispatch: a server lists its methods (dispid, name, parameter types) in a static
// table in place of a type library; Invoke finds the entry, checks the argument count, coerces
// each argument to the declared type and calls the entry with the arguments in declaration order.
//
// Addresses cross the interface as VT_I8 (pointer-sized); a method that fills a buffer of the
// host also takes the buffer's capacity.
#pragma once

#include "platform/com/interfaces.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace plat {

// The coerced arguments of one call, in declaration order (the first argument is index 0).
class DispatchArgs {
public:
    std::size_t size() const { return m_values.size(); }
    std::int32_t i4(std::size_t n) const { return m_values.at(n).get().lVal; }
    std::int64_t i8(std::size_t n) const { return m_values.at(n).get().llVal; }
    // Null for a null BSTR; the empty string is a valid BSTR.
    const OLECHAR* bstr(std::size_t n) const { return m_values.at(n).get().bstrVal; }
    std::u16string_view text(std::size_t n) const;
    std::int32_t* i4_ref(std::size_t n) const { return m_values.at(n).get().plVal; }
    // An address carried as VT_I8.
    template <class T> T* pointer(std::size_t n) const {
        return reinterpret_cast<T*>(static_cast<std::intptr_t>(i8(n)));
    }

    std::vector<Variant>& values() { return m_values; }

private:
    std::vector<Variant> m_values;
};

constexpr std::size_t kMaxDispatchParams = 10;

// One entry of a dispatch table. The parameter list ends at the first VT_EMPTY. Every method
// returns a 32-bit result (its out/retval), which starts at 0 and is handed back as VT_I4.
template <class T> struct DispatchMethod {
    DISPID dispid;
    std::string_view name;
    std::array<VARTYPE, kMaxDispatchParams> params;
    HRESULT (*call)(T& self, const DispatchArgs& args, std::int32_t& ret);
};

// Checks count and types and fills args; on a type failure *arg_error is the failing argument's
// index in rgvarg, as IDispatch::Invoke reports it.
HRESULT coerce_dispatch_arguments(std::span<const VARTYPE> declared, DISPPARAMS* params, DispatchArgs& args,
                                  std::uint32_t* arg_error);
std::span<const VARTYPE> declared_params(const std::array<VARTYPE, kMaxDispatchParams>& params);
bool same_name_no_case(std::u16string_view a, std::string_view b);

template <class T, std::size_t N>
HRESULT dispatch_invoke(const DispatchMethod<T> (&table)[N], T& self, DISPID member, REFIID iid,
                        std::uint16_t flags, DISPPARAMS* params, VARIANT* result, std::uint32_t* arg_error) {
    if (iid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0)
        return DISP_E_MEMBERNOTFOUND;
    for (const auto& m : table) {
        if (m.dispid != member)
            continue;
        DispatchArgs args;
        const HRESULT hr = coerce_dispatch_arguments(declared_params(m.params), params, args, arg_error);
        if (failed(hr))
            return hr;
        std::int32_t ret = 0;
        const HRESULT call_hr = m.call(self, args, ret);
        if (result != nullptr) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = ret;
        }
        return call_hr;
    }
    return DISP_E_MEMBERNOTFOUND;
}

template <class T, std::size_t N>
HRESULT dispatch_ids_of_names(const DispatchMethod<T> (&table)[N], OLECHAR** names, std::uint32_t count,
                              DISPID* ids) {
    if (names == nullptr || ids == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < count; ++i) {
        ids[i] = -1;
        // Only the method name is known; parameter names are not.
        if (i > 0 || names[i] == nullptr) {
            hr = DISP_E_UNKNOWNNAME;
            continue;
        }
        bool found = false;
        for (const auto& m : table) {
            if (same_name_no_case(names[i], m.name)) {
                ids[i] = m.dispid;
                found = true;
                break;
            }
        }
        if (!found)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Host side: calls a method by dispid with the arguments in declaration order and reads its
// VT_I4 result into ret (when given and the call returned one).
HRESULT invoke_method(IDispatch* target, DISPID member, std::initializer_list<Variant> args,
                      std::int32_t* ret = nullptr);
HRESULT invoke_method(IDispatch* target, DISPID member, std::vector<Variant>& args,
                      std::int32_t* ret = nullptr);

} // namespace plat
