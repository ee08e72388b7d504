// The library's exports: self-registration, class objects and the unload check.
#include "platform/com/server.h"
#include "player/nivora_ids.h"
#include "player/nivora_registration.h"

using plat::HRESULT;

namespace nivora {

// Objects and server locks of this library; DllCanUnloadNow answers from it.
plat::ServerModule& module_locks() {
    static plat::ServerModule module;
    return module;
}

} // namespace nivora

#define NIVORA_EXPORT extern "C" __attribute__((visibility("default")))

NIVORA_EXPORT HRESULT DllRegisterServer() {
    return nivora::register_nivora(plat::RegScope::machine, nivora::nivora_module_path(), true);
}

NIVORA_EXPORT HRESULT DllUnregisterServer() {
    return nivora::register_nivora(plat::RegScope::machine, nivora::nivora_module_path(), false);
}

NIVORA_EXPORT HRESULT DllInstall(plat::BOOL install, const char16_t* command_line) {
    const auto scope = nivora::is_user_install(command_line) ? plat::RegScope::user : plat::RegScope::machine;
    const std::string path = nivora::nivora_module_path();
    if (!install)
        return nivora::register_nivora(scope, path, false);
    const HRESULT hr = nivora::register_nivora(scope, path, true);
    if (plat::failed(hr))
        nivora::register_nivora(scope, path, false);
    return hr;
}

NIVORA_EXPORT HRESULT DllGetClassObject(const plat::CLSID& clsid, const plat::IID& iid, void** object) {
    if (object == nullptr)
        return plat::E_POINTER;
    *object = nullptr;
    // The control class joins here once the control object is built.
    (void)clsid;
    (void)iid;
    return plat::CLASS_E_CLASSNOTAVAILABLE;
}

NIVORA_EXPORT HRESULT DllCanUnloadNow() {
    return nivora::module_locks().can_unload_now();
}
