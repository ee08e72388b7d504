// Host side of the COM test, run as a fresh process: creates the test object by class id through
// the registry, calls it by dispid, receives its event and prints a transcript on stdout.
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/server.h"
#include "test_server.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace plat;

namespace {

// The function-local static is built on first use. Each Sink registers with it, so lock_count at
// the end reports how many client objects are still alive.
ServerModule& client_module() {
    static ServerModule m;
    return m;
}

// Records every event call with its arguments in declaration order.
class Sink final : public IDispatch, private RefCounted<Sink> {
public:
    Sink() : RefCounted(&client_module()) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // IUnknown and IDispatch both map to the same this pointer, since Sink implements only
        // IDispatch.
        const InterfaceEntry entries[] = {{&IID_IUnknown, this}, {&IID_IDispatch, this}};
        return query_interface(iid, object, entries);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT*,
                   EXCEPINFO*, std::uint32_t*) override {
        std::string line = "event " + std::to_string(member) + " flags " + std::to_string(flags) + " lcid " +
                           std::to_string(lcid) + " args";
        // DISPPARAMS stores the last argument first, so walking rgvarg from its end lists
        // arguments in declaration order, for example "args 12 34". Any non-I4 argument prints as
        // "?".
        for (std::uint32_t i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            line += v.vt == VT_I4 ? " " + std::to_string(v.lVal) : " ?";
        }
        events.push_back(line);
        return S_OK;
    }
    std::vector<std::string> events;

private:
    // The destructor is private, so a Sink can only be destroyed by the reference count or by the
    // deleter that make_com's pointer uses.
    friend class RefCounted<Sink>;
    friend struct std::default_delete<Sink>;
    ~Sink() = default;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

std::string hr_text(HRESULT hr) {
    char buf[16];
    // "0x" plus eight hex digits and the terminator take 11 bytes, which fits the 16-byte buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

} // namespace

int main() {
    CoInitialize();
    ComPtr<IDispatch> object;
    HRESULT hr = CoCreateInstance(comtest::CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  object.put_void());
    say("create " + hr_text(hr));
    // On failure only the create line is printed and the process exits with 0, which the layer
    // test expects after unregistration.
    if (failed(hr))
        return 0;

    std::int32_t ret = 0;
    // The third argument is 1 << 40 = 1099511627776, which appears as c= in the expected
    // transcript.
    hr = invoke_method(object.get(), comtest::kDescribe,
                       {Variant(std::int32_t{7}), Variant(Bstr(std::u16string_view(u"h\u00e9llo"))),
                        Variant(std::int64_t{1} << 40)},
                       &ret);
    say("describe " + hr_text(hr) + " ret " + std::to_string(ret));

    char text[64] = {};
    // The buffer address travels as a 64-bit integer together with its size, so the object writes
    // its text straight into this process's memory.
    hr = invoke_method(object.get(), comtest::kLastCall,
                       {Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(text))),
                        Variant(std::int32_t{sizeof text})},
                       &ret);
    say("last_call " + hr_text(hr) + " ret " + std::to_string(ret) + " text " + text);
    char tiny[4] = {'x', 'x', 'x', 'x'};
    // The four-byte buffer is pre-filled with 'x'. The expected transcript shows ret -1 and the
    // bytes unchanged.
    hr = invoke_method(object.get(), comtest::kLastCall,
                       {Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(tiny))),
                        Variant(std::int32_t{sizeof tiny})},
                       &ret);
    // tiny has no terminator, so it is printed with an explicit length.
    say("last_call small " + hr_text(hr) + " ret " + std::to_string(ret) + " untouched " +
        std::string(tiny, sizeof tiny));

    std::int32_t counter = 41;
    // by_ref passes the counter's address, so the object raises 41 to 42 in place as well as
    // returning it.
    hr = invoke_method(object.get(), comtest::kIncrement, {Variant::by_ref(&counter)}, &ret);
    say("increment " + hr_text(hr) + " ret " + std::to_string(ret) + " value " + std::to_string(counter));

    // Describe takes three arguments, so passing one makes the call fail with an error code
    // instead of running the method.
    hr = invoke_method(object.get(), comtest::kDescribe, {Variant(std::int32_t{1})}, &ret);
    say("wrong count " + hr_text(hr));
    hr = invoke_method(object.get(), 99, {}, &ret);
    say("unknown dispid " + hr_text(hr));

    ComPtr<IConnectionPointContainer> container;
    // If the query fails, FindConnectionPoint is skipped and the failing code is printed.
    hr = object.query(IID_IConnectionPointContainer, container);
    ComPtr<IConnectionPoint> point;
    if (succeeded(hr))
        hr = container->FindConnectionPoint(comtest::DIID_TestEvents, point.put());
    say("connection point " + hr_text(hr));
    auto sink = make_com<Sink>();
    std::uint32_t cookie = 0;
    hr = point->Advise(sink.get(), &cookie);
    say("advise " + hr_text(hr) + " cookie " + std::to_string(cookie));
    hr = invoke_method(object.get(), comtest::kFire, {Variant(std::int32_t{12}), Variant(std::int32_t{34})},
                       &ret);
    // kFire reports through ret how many sinks it reached.
    say("fire " + hr_text(hr) + " sinks " + std::to_string(ret));
    for (const auto& e : sink->events)
        say(e);
    hr = point->Unadvise(cookie);
    say("unadvise " + hr_text(hr));
    hr = invoke_method(object.get(), comtest::kFire, {Variant(std::int32_t{1}), Variant(std::int32_t{2})},
                       &ret);
    // After Unadvise the fire reaches no sink, and the sink still holds only its single earlier
    // event.
    say("fire again sinks " + std::to_string(ret) + " events " + std::to_string(sink->events.size()));

    // All references are dropped before CoFreeUnusedLibraries so that nothing keeps the server
    // library or a client Sink alive. The module then reports 0 client objects.
    point.reset();
    container.reset();
    object.reset();
    sink.reset();
    CoFreeUnusedLibraries();
    say("client objects left " + std::to_string(client_module().lock_count()));
    CoUninitialize();
    return 0;
}
