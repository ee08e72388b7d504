/*
 * Implements the class factory's COM methods, plus the DllGetClassObject helper that hands out a
 * new factory for the one class the server serves.
 */
#include "platform/com/server.h"

namespace plat {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** object) {
    const InterfaceEntry entries[] = {{&IID_IUnknown, this}, {&IID_IClassFactory, this}};
    return query_interface(iid, object, entries);
}

// The out pointer is cleared before the other checks, so every later failure leaves the caller
// holding null.
HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    return m_create(iid, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
    // Moves the module count that live objects also hold, so can_unload_now answers S_FALSE while
    // any lock is held.
    if (lock)
        m_module.lock();
    else
        m_module.unlock();
    return S_OK;
}

HRESULT get_class_object(ServerModule& module, REFCLSID served, ClassFactory::Create create, REFCLSID clsid,
                         REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (clsid != served)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = make_com<ClassFactory>(module, create);
    return factory->QueryInterface(iid, object);
}

} // namespace plat
