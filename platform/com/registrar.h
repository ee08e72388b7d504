// Registration scripts: the self-registration of a server written as the classic script text
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {guid} = s 'Name'
//           {
//               InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//           }
//       }
//   }
//
// and applied to a registry scope. %NAME% is replaced from the replacement map (%% gives %).
// Registration creates keys and values; ForceRemove replaces a key whole; Delete removes a key.
// Unregistration removes every key not marked NoRemove, with everything below it, and the values
// the script names inside kept keys.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/registry.h"

#include <map>
#include <string>
#include <string_view>

namespace plat {

using RegistrarReplacements = std::map<std::string, std::string, NoCaseLess>;

// Applies the script to tree. A script that cannot be parsed (or names an unknown root or
// replacement) changes nothing and returns DISP_E_EXCEPTION-like E_FAIL.
HRESULT apply_registry_script(RegistryTree& tree, std::string_view script,
                              const RegistrarReplacements& replacements, bool do_register);

// The type library record: TypeLib\{libid}\<version> with its description, the module that holds
// the type information, FLAGS and HELPDIR. Unregistration removes the version and, when nothing is
// left, the library's key.
HRESULT register_type_library(RegistryTree& tree, std::string_view libid, std::string_view version,
                              std::string_view description, std::string_view module_path);
HRESULT unregister_type_library(RegistryTree& tree, std::string_view libid, std::string_view version);

} // namespace plat
