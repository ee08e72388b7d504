// The fixed identifiers of the player control, its interfaces and its library.
#pragma once

#include "platform/com/guid.h"

namespace nivora {

inline constexpr plat::CLSID CLSID_nivora_ctrl = plat::make_guid("{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}");
inline constexpr plat::IID IID_Inivora_ctrl = plat::make_guid("{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA}");
inline constexpr plat::IID DIID__Inivora_ctrlEvents =
    plat::make_guid("{DCFC66FB-BD1E-4080-AE62-7148125CCA79}");
inline constexpr plat::GUID LIBID_nivora_library = plat::make_guid("{5D5868F2-D47F-4a44-82E6-866993D0AE34}");
inline constexpr plat::GUID APPID_zur_library = plat::make_guid("{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}");

// The type library's own spelling of its id, as the registration records carry it.
inline constexpr const char* kLibIdText = "{5D5868F2-D47F-4a44-82E6-866993D0AE34}";
inline constexpr const char* kTypeLibVersion = "1.0";
inline constexpr const char* kTypeLibHelpString = "nivora_library 1.0 type library";
inline constexpr const char* kOleMisc = "131473";
inline constexpr const char* kProgId = "nivora_library.nivora_ctrl.1";
inline constexpr const char* kVersionIndependentProgId = "nivora_library.nivora_ctrl";

} // namespace nivora
