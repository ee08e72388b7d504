// A tiny in-process server built in the tree: one class with a dispatch table, one event source,
// self-registration and the unload check.
#include "test_server.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/registrar.h"
#include "platform/com/server.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>

using namespace plat;

namespace {

// One ServerModule per loaded library, built on first use. Every TestObject, the class factory
// from get_class_object and DllCanUnloadNow all share this instance.
ServerModule& module() {
    static ServerModule m;
    return m;
}

// Calls arrive by dispid through IDispatch, with kMethods giving each method's name, argument
// types and handler. Events go out through the single connection point m_events.
class TestObject final : public IDispatch, public IConnectionPointContainer, private RefCounted<TestObject> {
public:
    TestObject() : RefCounted(&module()), m_events(*this, comtest::DIID_TestEvents) {}

    // IUnknown is answered with the IDispatch base, so every query for IUnknown yields the same
    // pointer, as COM identity requires.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const InterfaceEntry entries[] = {
            {&IID_IUnknown, static_cast<IDispatch*>(this)},
            {&IID_IDispatch, static_cast<IDispatch*>(this)},
            {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}};
        return query_interface(iid, object, entries);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }

    // Reporting zero type infos leaves GetIDsOfNames, answered from kMethods, as the way to find
    // dispids.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, std::uint32_t count, LCID, DISPID* ids) override {
        return dispatch_ids_of_names(kMethods, names, count, ids);
    }
    HRESULT Invoke(DISPID member, REFIID iid, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, std::uint32_t* arg_error) override {
        return dispatch_invoke(kMethods, *this, member, iid, flags, params, result, arg_error);
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    // Only the events interface given to m_events is served. The caller gets its own reference,
    // hence the AddRef before the pointer is handed out.
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (iid != m_events.events())
            return CONNECT_E_NOCONNECTION;
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

private:
    friend class RefCounted<TestObject>;
    friend struct std::default_delete<TestObject>;
    // Private so that only RefCounted and std::default_delete can destroy the object; m_events is
    // cleared as it goes.
    ~TestObject() { m_events.clear(); }

    // Example: a=3, b "hi", c=5 stores "a=3 b=hi c=5" and returns 5, that is a plus the length of
    // b as args.text gives it. m_lock guards m_last against a concurrent last_call.
    static HRESULT describe(TestObject& self, const DispatchArgs& args, std::int32_t& ret) {
        std::lock_guard guard(self.m_lock);
        self.m_last = "a=" + std::to_string(args.i4(0)) + " b=" + utf16_to_utf8(args.text(1)) +
                      " c=" + std::to_string(args.i8(2));
        ret = args.i4(0) + static_cast<std::int32_t>(args.text(1).size());
        return S_OK;
    }
    // The buffer arrives as an I8 holding an address and must fit the text plus its NUL. For a
    // 12-character text, capacity 13 works and 12 gives -1. A short buffer is reported through ret
    // while the call itself still returns S_OK.
    static HRESULT last_call(TestObject& self, const DispatchArgs& args, std::int32_t& ret) {
        char* buffer = args.pointer<char>(0);
        const std::int32_t capacity = args.i4(1);
        std::lock_guard guard(self.m_lock);
        if (buffer == nullptr || capacity <= 0 ||
            static_cast<std::size_t>(capacity) < self.m_last.size() + 1) {
            ret = -1;
            return S_OK;
        }
        std::memcpy(buffer, self.m_last.c_str(), self.m_last.size() + 1);
        ret = static_cast<std::int32_t>(self.m_last.size());
        return S_OK;
    }
    // ret is the sink count read just before the event goes out with x and y.
    static HRESULT fire(TestObject& self, const DispatchArgs& args, std::int32_t& ret) {
        ret = static_cast<std::int32_t>(self.m_events.sink_count());
        self.m_events.fire(comtest::kClickEvent, {Variant(args.i4(0)), Variant(args.i4(1))});
        return S_OK;
    }
    // The argument is by reference, so the increment reaches the caller's variable, and ret echoes
    // the new value.
    static HRESULT increment(TestObject&, const DispatchArgs& args, std::int32_t& ret) {
        *args.i4_ref(0) += 1;
        ret = *args.i4_ref(0);
        return S_OK;
    }

    // Dispids come from test_server.h. Each type list gives the order in which the handler reads
    // its args by index.
    static constexpr DispatchMethod<TestObject> kMethods[] = {
        {comtest::kDescribe, "describe", {VT_I4, VT_BSTR, VT_I8}, &describe},
        {comtest::kLastCall, "last_call", {VT_I8, VT_I4}, &last_call},
        {comtest::kFire, "fire", {VT_I4, VT_I4}, &fire},
        {comtest::kIncrement, "increment", {VT_BYREF | VT_I4}, &increment},
    };

    ConnectionPoint m_events;
    std::mutex m_lock;
    std::string m_last;
};

// The caller gets the interface, with its reference, through QueryInterface; an unsupported iid is
// answered by QueryInterface's own result.
HRESULT create_object(REFIID iid, void** object) {
    auto obj = make_com<TestObject>();
    return obj->QueryInterface(iid, object);
}

// update fills in %CLSID% and %MODULE%. NoRemove keeps the shared CLSID key when unregistering,
// while ForceRemove replaces this class's key whole on each registration.
constexpr const char* kScript = R"(HKCR
{
    comtest.TestObject.1 = s 'TestObject Class'
    {
        CLSID = s '%CLSID%'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'TestObject Class'
        {
            ProgID = s 'comtest.TestObject.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// dladdr on a function of this library yields the file it was loaded from. The path is made
// absolute so the registered path does not depend on the working directory. An empty string comes
// back when the lookup fails.
std::string module_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&create_object), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::absolute(info.dli_fname).string();
}

// The script runs inside one registry_update, so a failing script leaves the machine file as it
// was.
HRESULT update(bool do_register) {
    const RegistrarReplacements replacements{{"CLSID", guid_to_string(comtest::CLSID_TestObject)},
                                             {"MODULE", module_path()}};
    return registry_update(RegScope::machine, [&](RegistryTree& tree) {
        return apply_registry_script(tree, kScript, replacements, do_register);
    });
}

} // namespace

// Default visibility keeps these entry points exported so they can be looked up by name.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return update(true);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return update(false);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
    // The module, the one served CLSID and the factory function are handed to get_class_object,
    // which decides the result for any clsid asked for.
    return get_class_object(module(), comtest::CLSID_TestObject, &create_object, clsid, iid, object);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return module().can_unload_now();
}
