// The library's exports: self-registration, class objects and the unload check.
#include "platform/com/server.h"
#include "player/nivora_ids.h"
#include "player/nivora_registration.h"

using plat::HRESULT;

namespace nivora {

#ifdef NIVORA_WITH_CONTROL
// The control class (cvms_ctrl.cpp), built where Qt is.
HRESULT get_control_class_object(const plat::CLSID& clsid, const plat::IID& iid, void** object);
#else
// Without the control class, every class-object request fails with CLASS_E_CLASSNOTAVAILABLE.
HRESULT get_control_class_object(const plat::CLSID&, const plat::IID&, void**) {
    return plat::CLASS_E_CLASSNOTAVAILABLE;
}
#endif

// Objects and server locks of this library; DllCanUnloadNow answers from it.
plat::ServerModule& module_locks() {
    // A function-local static, constructed on first use.
    static plat::ServerModule module;
    return module;
}

} // namespace nivora

// Default visibility keeps these entry points exported even when the library hides symbols by
// default.
#define NIVORA_EXPORT extern "C" __attribute__((visibility("default")))

NIVORA_EXPORT HRESULT DllRegisterServer() {
    return nivora::register_nivora(plat::RegScope::machine, nivora::nivora_module_path(), true);
}

NIVORA_EXPORT HRESULT DllUnregisterServer() {
    return nivora::register_nivora(plat::RegScope::machine, nivora::nivora_module_path(), false);
}

NIVORA_EXPORT HRESULT DllInstall(plat::BOOL install, const char16_t* command_line) {
    // User scope is chosen only when the command line is "user" in any letter case; anything else
    // registers per machine.
    const auto scope = nivora::is_user_install(command_line) ? plat::RegScope::user : plat::RegScope::machine;
    const std::string path = nivora::nivora_module_path();
    if (!install)
        return nivora::register_nivora(scope, path, false);
    const HRESULT hr = nivora::register_nivora(scope, path, true);
    // A failed install removes whatever it had written, and the first failure is still returned.
    if (plat::failed(hr))
        nivora::register_nivora(scope, path, false);
    return hr;
}

NIVORA_EXPORT HRESULT DllGetClassObject(const plat::CLSID& clsid, const plat::IID& iid, void** object) {
    if (object == nullptr)
        return plat::E_POINTER;
    *object = nullptr;
    // The output was cleared first, so any failure here leaves it null.
    return nivora::get_control_class_object(clsid, iid, object);
}

NIVORA_EXPORT HRESULT DllCanUnloadNow() {
    return nivora::module_locks().can_unload_now();
}
