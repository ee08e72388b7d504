/*
 * Keeps the sinks advised on one event interface as (cookie, IDispatch) pairs under a mutex, and
 * calls them back through invoke_method when the owning object fires. Reference counting is
 * forwarded to the owning container, so a reference to this interface keeps the owner alive.
 * Cookies come from a counter that starts at 1, so 0 is never handed out.
 */
#include "platform/com/connection_point.h"

#include "platform/com/dispatch.h"

namespace plat {

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // AddRef here goes to the owner, like every reference this object hands out.
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        AddRef();
        *object = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr)
        return E_POINTER;
    *iid = m_events;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr)
        return E_POINTER;
    // The caller receives a reference and must release it.
    m_owner.AddRef();
    *container = &m_owner;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (sink == nullptr)
        return E_POINTER;
    ComPtr<IDispatch> dispatch;
    // The events interface is asked for first and plain IDispatch second; whichever answers is
    // stored and called as IDispatch.
    if (failed(sink->QueryInterface(m_events, dispatch.put_void())) &&
        failed(sink->QueryInterface(IID_IDispatch, dispatch.put_void())))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_lock);
    *cookie = m_next_cookie++;
    m_sinks.emplace_back(*cookie, std::move(dispatch));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie) {
    // An unknown cookie leaves gone empty and yields CONNECT_E_NOCONNECTION.
    ComPtr<IDispatch> gone;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->first == cookie) {
                gone = std::move(it->second);
                m_sinks.erase(it);
                break;
            }
        }
    }
    // Released outside the lock: the sink's destruction may call back into us.
    return gone ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections != nullptr)
        *connections = nullptr;
    // Enumeration is not offered; the out pointer is still cleared.
    return E_NOTIMPL;
}

HRESULT ConnectionPoint::fire(DISPID member, std::vector<Variant> args) {
    // The copies hold their own references, so a sink that unadvises during the loop stays alive
    // until the loop ends.
    std::vector<ComPtr<IDispatch>> sinks;
    {
        std::lock_guard lock(m_lock);
        sinks.reserve(m_sinks.size());
        for (const auto& entry : m_sinks)
            sinks.push_back(entry.second);
    }
    HRESULT hr = S_OK;
    // Every sink is called even after a failure; each result overwrites the one before.
    for (const auto& sink : sinks)
        hr = invoke_method(sink.get(), member, args, nullptr);
    return hr;
}

std::size_t ConnectionPoint::sink_count() const {
    std::lock_guard lock(m_lock);
    return m_sinks.size();
}

void ConnectionPoint::clear() {
    // gone is declared before the lock, so the lock is released first and the sinks are released
    // afterwards, outside it.
    std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> gone;
    std::lock_guard lock(m_lock);
    gone.swap(m_sinks);
}

} // namespace plat
