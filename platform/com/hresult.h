// Result codes of the COM-like layer, with the values the Windows headers give them so that
// codes logged or compared by callers keep their meaning.
#pragma once

#include <cstdint>

namespace plat {

using HRESULT = std::int32_t;

// Reinterprets the 32-bit pattern as a signed value, so any code with the top bit set, such as
// 0x80004005 for E_FAIL, becomes negative, and that sign is all that succeeded and failed test.
constexpr HRESULT make_hresult(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
// A success code like S_OK, used for a success that carries a qualifier; registry_update returns
// it when a change is held in memory because the file could not be written.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002);
constexpr HRESULT E_POINTER = make_hresult(0x80004003);
constexpr HRESULT E_FAIL = make_hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = make_hresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = make_hresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = make_hresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = make_hresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = make_hresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = make_hresult(0x8002000E);
constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = make_hresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = make_hresult(0x80040154);
constexpr HRESULT CO_E_DLLNOTFOUND = make_hresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = make_hresult(0x800401F9);
constexpr HRESULT SELFREG_E_TYPELIB = make_hresult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = make_hresult(0x80040201);
constexpr HRESULT CONNECT_E_NOCONNECTION = make_hresult(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = make_hresult(0x80040202);
constexpr HRESULT STG_E_CANTSAVE = make_hresult(0x80030103);

// Every non-negative code counts, so S_FALSE passes as well; a caller that needs exactly S_OK must
// compare with it.
constexpr bool succeeded(HRESULT hr) {
    return hr >= 0;
}
// The exact complement of succeeded: true only when the severity bit, the top bit, is set.
constexpr bool failed(HRESULT hr) {
    return hr < 0;
}

} // namespace plat
