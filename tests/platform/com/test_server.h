// Identifiers and dispids of the tiny in-process server the COM tests register and create.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace comtest {

inline constexpr plat::CLSID CLSID_TestObject = plat::make_guid("{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}");
inline constexpr plat::IID DIID_TestEvents = plat::make_guid("{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F602}");

enum Dispid : plat::DISPID {
    kDescribe = 1,  // (I4 a, BSTR b, I8 c): remembers "a=.. b=.. c=..", ret a + length(b)
    kLastCall = 2,  // (I8 buffer, I4 capacity): copies the remembered text with its NUL; ret its length
    kFire = 3,      // (I4 x, I4 y): fires event 2 (x, y) on every sink; ret the sink count
    kIncrement = 4, // (by-ref I4 value): adds one
};
inline constexpr plat::DISPID kClickEvent = 2;

} // namespace comtest
