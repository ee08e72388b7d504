// One outgoing (event) interface of an object. It lives inside the object that offers it and
// shares that object's reference count. Sinks are called through IDispatch::Invoke.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/interfaces.h"

#include <mutex>
#include <utility>
#include <vector>

namespace plat {

class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& owner, const IID& events) : m_owner(owner), m_events(events) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_owner.AddRef(); }
    ULONG Release() override { return m_owner.Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // The sink must answer the events interface or IDispatch.
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& events() const { return m_events; }
    // Calls member with DISPATCH_METHOD on every sink in the order they were advised; the list is
    // copied under the lock and each sink is called without it, so a sink may unadvise itself.
    // Arguments are in declaration order. Returns the last call's result (S_OK with no sinks).
    HRESULT fire(DISPID member, std::vector<Variant> args);
    std::size_t sink_count() const;
    void clear();

private:
    IConnectionPointContainer& m_owner;
    IID m_events;
    mutable std::mutex m_lock;
    std::uint32_t m_next_cookie = 1;
    std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> m_sinks;
};

} // namespace plat
