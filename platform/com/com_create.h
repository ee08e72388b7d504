// Creating objects of in-process servers by class id: the class's InprocServer32 record names
// the library, which is loaded once per process and asked for its class factory.
#pragma once

#include "platform/com/interfaces.h"

#include <cstdint>
#include <string>

namespace plat {

constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_ALL = 0x17;

// Nothing to set up in-process; kept so that start-up keeps its order and its failure path.
HRESULT CoInitialize();
void CoUninitialize();

// REGDB_E_CLASSNOTREG without a record, CO_E_DLLNOTFOUND when the library cannot be loaded,
// CO_E_ERRORINDLL when it has no DllGetClassObject; otherwise the server's result.
HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object);
// Unloads the libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// The library path registered for the class, empty when there is none.
std::string inproc_server_path(REFCLSID clsid);

} // namespace plat
