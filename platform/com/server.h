// Building blocks of an in-process server: the module's lock count behind DllCanUnloadNow,
// reference counting for its objects and a class factory.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/interfaces.h"

#include <atomic>
#include <memory>

namespace plat {

// One per server library: live objects plus server locks. The library may be unloaded only
// when the count is zero.
class ServerModule {
public:
    void lock() { m_locks.fetch_add(1, std::memory_order_relaxed); }
    void unlock() { m_locks.fetch_sub(1, std::memory_order_acq_rel); }
    std::int32_t lock_count() const { return m_locks.load(std::memory_order_acquire); }
    HRESULT can_unload_now() const { return lock_count() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<std::int32_t> m_locks{0};
};

// Reference count of a server object. Impl is the final class; it forwards AddRef and Release
// of every interface it implements here, and the last Release destroys it as an Impl.
template <class Impl> class RefCounted {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

protected:
    explicit RefCounted(ServerModule* module) : m_module(module) {
        if (m_module)
            m_module->lock();
    }
    ~RefCounted() = default;

    ULONG add_ref() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG release() {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            ServerModule* module = m_module;
            std::unique_ptr<Impl> last(static_cast<Impl*>(this));
            last.reset();
            if (module)
                module->unlock();
        }
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
    ServerModule* m_module;
};

// Creates an object with one reference, held by the returned pointer.
template <class Impl, class... Args> ComPtr<Impl> make_com(Args&&... args) {
    return ComPtr<Impl>::attach(std::make_unique<Impl>(std::forward<Args>(args)...).release());
}

// Answers QueryInterface for the interfaces listed as (IID, pointer) pairs.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* pointer;
};
template <std::size_t N>
HRESULT query_interface(REFIID iid, void** object, const InterfaceEntry (&entries)[N]) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    for (const auto& e : entries) {
        if (*e.iid == iid) {
            e.pointer->AddRef();
            *object = e.pointer;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// Class factory of one class: create makes a new object and queries it for the asked interface.
class ClassFactory final : public IClassFactory, private RefCounted<ClassFactory> {
public:
    using Create = HRESULT (*)(REFIID iid, void** object);
    ClassFactory(ServerModule& module, Create create)
        : RefCounted(&module), m_module(module), m_create(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    friend class RefCounted<ClassFactory>;
    ~ClassFactory() = default;
    friend struct std::default_delete<ClassFactory>;
    ServerModule& m_module;
    Create m_create;
};

// DllGetClassObject for a server of one class.
HRESULT get_class_object(ServerModule& module, REFCLSID served, ClassFactory::Create create, REFCLSID clsid,
                         REFIID iid, void** object);

} // namespace plat
