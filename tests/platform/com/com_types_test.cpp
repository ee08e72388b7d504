// GUIDs, BSTRs, variants and table-driven Invoke.
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/server.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace plat;

TEST(Guid, ParsesWithoutRegardToCaseAndWritesUpperCase) {
    const GUID expected = make_guid("{5D5868F2-D47F-4A44-82E6-866993D0AE34}");
    for (const char* text :
         {"{5D5868F2-D47F-4a44-82E6-866993D0AE34}", "{5d5868f2-d47f-4a44-82e6-866993d0ae34}",
          "5D5868F2-D47F-4A44-82E6-866993D0AE34"}) {
        // Mixed case, all lowercase, and text without braces all parse to the same GUID.
        auto g = parse_guid(text);
        ASSERT_TRUE(g) << text;
        EXPECT_EQ(*g, expected) << text;
    }
    EXPECT_EQ(guid_to_string(expected), "{5D5868F2-D47F-4A44-82E6-866993D0AE34}");
    // Data1 is the first eight hex digits read as one number, and Data4[7] is the last byte of the
    // text.
    EXPECT_EQ(expected.Data1, 0x5D5868F2u);
    EXPECT_EQ(expected.Data4[7], 0x34);
}

TEST(Guid, RefusesMalformedText) {
    // The texts are, in order: empty, one digit short, missing the closing brace, a wrong
    // separator, a non-hex digit, and the wrong kind of brackets.
    for (const char* text :
         {"", "{5D5868F2-D47F-4A44-82E6-866993D0AE3}", "{5D5868F2-D47F-4A44-82E6-866993D0AE34",
          "{5D5868F2+D47F-4A44-82E6-866993D0AE34}", "{5D5868G2-D47F-4A44-82E6-866993D0AE34}",
          "(5D5868F2-D47F-4A44-82E6-866993D0AE34)"})
        EXPECT_FALSE(parse_guid(text)) << text;
}

TEST(Bstr, KeepsItsLengthAndEmbeddedNuls) {
    const char16_t text[] = {u'a', u'\0', u'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    // The embedded NUL counts toward the length: 3 characters make 6 bytes, and a terminator still
    // follows at index 3.
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);
    // Null input gives a null BSTR of length 0, and freeing null is allowed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    Bstr empty{std::u16string_view{}};
    ASSERT_NE(empty.get(), nullptr) << "an empty BSTR is not a null BSTR";
    EXPECT_EQ(empty.length(), 0u);
}

TEST(Bstr, ConvertsUtf8BothWays) {
    Bstr b(std::string_view("Stra\xC3\x9F"
                            "e \xF0\x9F\x9A\x97"));
    // The two-byte UTF-8 sequence becomes one UTF-16 unit and the four-byte one becomes two, so 7
    // + 2 = 9.
    EXPECT_EQ(b.length(), 9u); // the car is a surrogate pair
    EXPECT_EQ(b.utf8(), "Stra\xC3\x9F"
                        "e \xF0\x9F\x9A\x97");
    Bstr copy = b;
    // Copying a Bstr allocates a new string instead of sharing the pointer.
    EXPECT_NE(copy.get(), b.get());
    EXPECT_EQ(copy.utf8(), b.utf8());
    // The invalid byte becomes U+FFFD, and decoding carries on with the "a" that follows.
    EXPECT_EQ(utf8_to_utf16("\xFF"
                            "a"),
              u"\uFFFD"
              u"a");
}

struct ChangeCase {
    Variant from;
    VARTYPE to;
    HRESULT hr;
    // value is checked only when hr is S_OK.
    std::int64_t value;
};

TEST(VariantChangeType, CoercesWithinTheSubsetAndRefusesOverflow) {
    std::int32_t by_ref = -5;
    // The cases cover the following: 1 << 40 does not fit I4, -1 does not fit UI4, true becomes
    // -1, spaces around " 42 " are tolerated, "4x" is not a number, eleven digits overflow I4, and
    // a by-reference I4 is read through its pointer.
    const ChangeCase cases[] = {
        {Variant(std::int64_t{123}), VT_I4, S_OK, 123},
        {Variant(std::int64_t{1} << 40), VT_I4, DISP_E_OVERFLOW, 0},
        {Variant(std::int32_t{-1}), VT_UI4, DISP_E_OVERFLOW, 0},
        {Variant(std::uint32_t{0xFFFFFFFF}), VT_I8, S_OK, 0xFFFFFFFFll},
        {Variant(true), VT_I4, S_OK, -1},
        {Variant(Bstr(std::string_view(" 42 "))), VT_I4, S_OK, 42},
        {Variant(Bstr(std::string_view("4x"))), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant(Bstr(std::string_view("99999999999"))), VT_I4, DISP_E_OVERFLOW, 0},
        {Variant::by_ref(&by_ref), VT_I8, S_OK, -5},
        {Variant(std::int32_t{0}), VT_BOOL, S_OK, 0},
    };
    for (const auto& c : cases) {
        Variant out;
        EXPECT_EQ(VariantChangeType(&out.get(), &c.from.get(), 0, c.to), c.hr);
        if (c.hr != S_OK)
            continue;
        EXPECT_EQ(out.get().vt, c.to);
        // The field to read is chosen by the target type. VT_BOOL is read from boolVal, so false
        // compares as 0.
        std::int64_t v = c.to == VT_I4 ? out.get().lVal : c.to == VT_I8 ? out.get().llVal : out.get().boolVal;
        EXPECT_EQ(v, c.value);
    }
    Variant text;
    Variant n(std::int32_t{-17});
    ASSERT_EQ(VariantChangeType(&text.get(), &n.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstr_to_utf8(text.get().bstrVal), "-17");
}

// A dispatch table over a plain object, without COM around it.
struct Calls {
    std::vector<std::string> seen;
    // Arguments are read by declaration index after coercion to the table's types, so index 1
    // arrives as text even when the caller passed an I4.
    static HRESULT three(Calls& self, const DispatchArgs& a, std::int32_t& ret) {
        self.seen.push_back(std::to_string(a.i4(0)) + "|" + utf16_to_utf8(a.text(1)) + "|" +
                            std::to_string(a.i8(2)));
        ret = 5;
        return S_OK;
    }
    static HRESULT none(Calls&, const DispatchArgs&, std::int32_t&) { return S_OK; }
    // Each entry gives the dispid, the name, the declared argument types in order, and the
    // function. dispatch_invoke checks the count and coerces against these types.
    static constexpr DispatchMethod<Calls> kTable[] = {
        {10, "zur_three", {VT_I4, VT_BSTR, VT_I8}, &three},
        {11, "zur_none", {}, &none},
    };
};

HRESULT call(Calls& c, DISPID id, std::vector<Variant> args, VARIANT* result, std::uint32_t* arg_error,
             std::uint16_t flags = DISPATCH_METHOD) {
    // rgvarg holds the last argument first, so the list is reversed. The VARIANTs are shallow
    // copies whose contents stay owned by args, which lives until the call returns.
    std::vector<VARIANT> reversed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        reversed[args.size() - 1 - i] = args[i].get();
    DISPPARAMS p;
    p.rgvarg = reversed.data();
    p.cArgs = static_cast<std::uint32_t>(reversed.size());
    return dispatch_invoke(Calls::kTable, c, id, IID_NULL, flags, &p, result, arg_error);
}

TEST(DispatchInvoke, PassesArgumentsInDeclarationOrderAfterCoercion) {
    Calls c;
    Variant result;
    std::uint32_t arg_error = 99;
    // "12" is coerced to I4 12, -3 to the BSTR "-3", and 7 to I8 7, giving "12|-3|7".
    ASSERT_EQ(
        call(c, 10,
             {Variant(Bstr(std::string_view("12"))), Variant(std::int32_t{-3}), Variant(std::int32_t{7})},
             &result.get(), &arg_error),
        S_OK);
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0], "12|-3|7");
    EXPECT_EQ(result.get().vt, VT_I4);
    EXPECT_EQ(result.get().lVal, 5);
}

TEST(DispatchInvoke, ReportsCountTypeAndMemberFailures) {
    Calls c;
    std::uint32_t arg_error = 99;
    // The method needs three arguments, so one is refused before any coercion.
    EXPECT_EQ(call(c, 10, {Variant(std::int32_t{1})}, nullptr, &arg_error), DISP_E_BADPARAMCOUNT);
    // The third argument (rgvarg index 0) cannot become an I4... the first can't: "x".
    EXPECT_EQ(call(c, 10,
                   {Variant(Bstr(std::string_view("x"))), Variant(std::int32_t{1}), Variant(std::int32_t{2})},
                   nullptr, &arg_error),
              DISP_E_TYPEMISMATCH);
    // arg_error is an index into rgvarg, where the first of three arguments sits at index 2.
    EXPECT_EQ(arg_error, 2u) << "the first argument sits last in rgvarg";
    // 1 << 33 does not fit the I4 the first parameter expects.
    EXPECT_EQ(call(c, 10,
                   {Variant(std::int64_t{1} << 33), Variant(std::int32_t{1}), Variant(std::int32_t{2})},
                   nullptr, &arg_error),
              DISP_E_OVERFLOW);
    EXPECT_EQ(call(c, 12, {}, nullptr, &arg_error), DISP_E_MEMBERNOTFOUND);
    // Dispid 11 exists, but a property put does not match a method entry.
    EXPECT_EQ(call(c, 11, {}, nullptr, &arg_error, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    // None of the failing calls reached a table function.
    EXPECT_TRUE(c.seen.empty());
    EXPECT_EQ(call(c, 11, {}, nullptr, &arg_error), S_OK);
}

TEST(DispatchInvoke, FindsDispidsByNameWithoutRegardToCase) {
    // The lookup ignores case, so "ZUR_Three" finds zur_three.
    std::u16string name = u"ZUR_Three";
    OLECHAR* names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(dispatch_ids_of_names(Calls::kTable, names, 1, &id), S_OK);
    EXPECT_EQ(id, 10);
    std::u16string other = u"nothing";
    names[0] = other.data();
    EXPECT_EQ(dispatch_ids_of_names(Calls::kTable, names, 1, &id), DISP_E_UNKNOWNNAME);
    // An unknown name sets the id to -1.
    EXPECT_EQ(id, -1);
}

// An object whose reference count the connection point shares.
class Container final : public IConnectionPointContainer, private RefCounted<Container> {
public:
    // The connection point is built over this container, and the container's reference count
    // covers it.
    explicit Container(ServerModule& m) : RefCounted(&m), point(*this, IID_IDispatch) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const InterfaceEntry e[] = {{&IID_IUnknown, this}, {&IID_IConnectionPointContainer, this}};
        return query_interface(iid, object, e);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
    ConnectionPoint point;

private:
    friend class RefCounted<Container>;
    friend struct std::default_delete<Container>;
    ~Container() = default;
};

class Recorder final : public IDispatch, private RefCounted<Recorder> {
public:
    explicit Recorder(ServerModule& m, std::vector<std::string>& log, std::string name)
        : RefCounted(&m), m_log(log), m_name(std::move(name)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const InterfaceEntry e[] = {{&IID_IUnknown, this}, {&IID_IDispatch, this}};
        return query_interface(iid, object, e);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, std::uint16_t, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   std::uint32_t*) override {
        // The first argument sits last in rgvarg, so rgvarg[1] is logged before rgvarg[0].
        m_log.push_back(m_name + ":" + std::to_string(id) + ":" + std::to_string(p->rgvarg[1].lVal) + "," +
                        std::to_string(p->rgvarg[0].lVal));
        return S_OK;
    }

private:
    friend class RefCounted<Recorder>;
    friend struct std::default_delete<Recorder>;
    ~Recorder() = default;
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(ConnectionPoint, FiresOnEverySinkInAdviseOrderAndCountsObjects) {
    // All three objects register with this module, so its lock count follows how many of them are
    // alive.
    ServerModule module;
    std::vector<std::string> log;
    {
        auto container = make_com<Container>(module);
        auto first = make_com<Recorder>(module, log, "first");
        auto second = make_com<Recorder>(module, log, "second");
        std::uint32_t c1 = 0, c2 = 0;
        ASSERT_EQ(container->point.Advise(first.get(), &c1), S_OK);
        ASSERT_EQ(container->point.Advise(second.get(), &c2), S_OK);
        // Each Advise gives out a distinct cookie, which Unadvise uses to find the sink.
        EXPECT_NE(c1, c2);
        container->point.fire(3, {Variant(std::int32_t{10}), Variant(std::int32_t{20})});
        EXPECT_EQ(container->point.Unadvise(c1), S_OK);
        // A cookie already removed is no longer a connection.
        EXPECT_EQ(container->point.Unadvise(c1), CONNECT_E_NOCONNECTION);
        container->point.fire(2, {Variant(std::int32_t{1}), Variant(std::int32_t{2})});
        // The container and both recorders are still alive, which makes three objects.
        EXPECT_EQ(module.lock_count(), 3);
        IConnectionPointContainer* back = nullptr;
        ASSERT_EQ(container->point.GetConnectionPointContainer(&back), S_OK);
        EXPECT_EQ(back, container.get());
        // GetConnectionPointContainer hands back an added reference, which is released here.
        back->Release();
    }
    // The first fire reaches both sinks in the order they were advised, and the second reaches
    // only the sink still connected.
    EXPECT_EQ(log, (std::vector<std::string>{"first:3:10,20", "second:3:10,20", "second:2:1,2"}));
    EXPECT_EQ(module.can_unload_now(), S_OK) << "the sink held by the point was released with its container";
}

} // namespace
