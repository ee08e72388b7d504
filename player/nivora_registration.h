// Self-registration of the library: the AppID records, the control class with its ProgIDs and
// the type library record, written into one registry scope.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/registry.h"

#include <string>

namespace nivora {

// Registers (or unregisters) with module_path as the library's absolute path. All records of
// one call are written together or not at all.
plat::HRESULT register_nivora(plat::RegScope scope, const std::string& module_path, bool do_register);
// The absolute path of the loaded nivora library.
std::string nivora_module_path();
// DllInstall's command line: exactly "user", in any case, selects the current user's scope.
bool is_user_install(const char16_t* command_line);

} // namespace nivora
