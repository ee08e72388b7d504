/*
 * Loads in-process servers by class id: the default value of the class's InprocServer32 key gives
 * a library path, which is opened with dlopen on first use and kept in the process-wide map keyed
 * by that path. Later requests for any class in the same library reuse the open handle.
 * CoCreateInstance goes through CoGetClassObject to obtain an IClassFactory, and
 * CoFreeUnusedLibraries is the only place a library is closed.
 */
#include "platform/com/com_create.h"

#include "platform/com/com_process.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace plat {

namespace detail {

// A function-local static, built on the first call, so every caller shares one instance.
ComProcess& com_process() {
    static ComProcess process;
    return process;
}

} // namespace detail

HRESULT CoInitialize() {
    return S_OK;
}
void CoUninitialize() {}

std::string inproc_server_path(REFCLSID clsid) {
    // Reads the key's unnamed default value; a value that is not a string counts as no record.
    auto v = registry_query_classes("CLSID\\" + guid_to_string(clsid) + "\\InprocServer32", "");
    if (!v || v->type != RegValue::Type::sz)
        return {};
    return v->text;
}

HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Only in-process servers are supported, so any other context is reported as unregistered.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    const std::string path = inproc_server_path(clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFn get = nullptr;
    {
        auto& process = detail::com_process();
        // The lock covers the dlopen too, so two threads cannot load and record the same path
        // twice.
        std::lock_guard lock(process.servers_lock);
        auto it = process.servers.find(path);
        if (it == process.servers.end()) {
            // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather
            // than later; RTLD_LOCAL keeps the server's symbols out of the global namespace.
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return CO_E_DLLNOTFOUND;
            detail::LoadedServer server;
            server.handle = handle;
            server.get_class_object =
                reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
            // DllCanUnloadNow is optional; a server without it is never unloaded.
            server.can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
            // A library without the entry point is closed and left unrecorded, so the next request
            // tries dlopen again.
            if (server.get_class_object == nullptr) {
                ::dlclose(handle);
                return CO_E_ERRORINDLL;
            }
            it = process.servers.emplace(path, server).first;
        }
        get = it->second.get_class_object;
    }
    // The server is called after the lock is released, so its code runs without holding
    // servers_lock.
    return get(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.put_void());
    if (failed(hr))
        return hr;
    // The factory's reference is released when it goes out of scope.
    return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
    auto& process = detail::com_process();
    std::lock_guard lock(process.servers_lock);
    for (auto it = process.servers.begin(); it != process.servers.end();) {
        if (it->second.can_unload_now != nullptr && it->second.can_unload_now() == S_OK) {
            ::dlclose(it->second.handle);
            // erase returns the following entry, so the loop goes on without advancing.
            it = process.servers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace plat
