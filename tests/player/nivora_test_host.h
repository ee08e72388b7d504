// What the tests that host the real control share: dispatch arguments, a sink recording the
// control's events, and loading nivora.so into the temporary registry the test points
// TREVIK_REGISTRY_DIR at, then creating the control by class id.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "player/nivora_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <string_view>
#include <vector>

namespace nivora_test {

inline plat::Variant i4(std::int32_t v) {
    return plat::Variant(v);
}
inline plat::Variant address(const void* p) {
    return plat::Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p)));
}
inline plat::Variant text(std::u16string_view s) {
    return plat::Variant(plat::Bstr(s));
}

// Records the events the control fires: dispid, x and y.
class EventSink final : public plat::IDispatch {
public:
    plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
        if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch ||
            iid == nivora::DIID__Inivora_ctrlEvents) {
            *object = this;
            AddRef();
            return plat::S_OK;
        }
        *object = nullptr;
        return plat::E_NOINTERFACE;
    }
    plat::ULONG AddRef() override { return ++m_refs; }
    plat::ULONG Release() override { return --m_refs; }
    plat::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo**) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT GetIDsOfNames(plat::REFIID, plat::OLECHAR**, std::uint32_t, plat::LCID,
                                plat::DISPID*) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT Invoke(plat::DISPID member, plat::REFIID, plat::LCID, std::uint16_t flags,
                         plat::DISPPARAMS* params, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        EXPECT_EQ(flags, plat::DISPATCH_METHOD);
        if (params == nullptr || params->cArgs != 2) {
            ADD_FAILURE() << "events carry two arguments";
            return plat::E_INVALIDARG;
        }
        EXPECT_EQ(params->rgvarg[0].vt, plat::VT_I4);
        EXPECT_EQ(params->rgvarg[1].vt, plat::VT_I4);
        // Arguments arrive last first: rgvarg[1] is x.
        events.push_back({member, params->rgvarg[1].lVal, params->rgvarg[0].lVal});
        return plat::S_OK;
    }
    struct Fired {
        plat::DISPID dispid;
        int x, y;
    };
    std::vector<Fired> events;
    plat::ULONG m_refs = 1;
};

// Loads and registers nivora.so, then creates the control by class id. Use with ASSERT_NO_FATAL_FAILURE.
inline void register_and_create(void*& library, plat::ComPtr<plat::IDispatch>& control) {
    library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), plat::S_OK);
    ASSERT_EQ(plat::CoCreateInstance(nivora::CLSID_nivora_ctrl, nullptr, plat::CLSCTX_INPROC_SERVER,
                                     plat::IID_IDispatch, control.put_void()),
              plat::S_OK);
    ASSERT_TRUE(control);
}

} // namespace nivora_test
