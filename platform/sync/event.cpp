/*
 * Each wait_any call puts a Waiter from its own stack on the list of every event it watches. set()
 * marks the event and wakes each listed waiter, which then looks again at all its events in index
 * order. Locks are always taken as an event's m_lock first, then a waiter's lock, never the other
 * way round. Event::wait is wait_any over one event.
 */
#include "platform/sync/event.h"

#include <algorithm>

namespace plat {

void Event::set() {
    std::lock_guard guard(m_lock);
    m_set = true;
    // Every waiter is woken, not just one. For an automatic event only the first waiter to consume
    // it gets it, and the others go back to waiting.
    for (Waiter* w : m_waiters) {
        std::lock_guard wl(w->lock);
        w->woken = true;
        w->wake.notify_all();
    }
}

void Event::reset() {
    std::lock_guard guard(m_lock);
    m_set = false;
}

bool Event::is_set() const {
    std::lock_guard guard(m_lock);
    return m_set;
}

bool Event::consume_locked() {
    if (!m_set)
        return false;
    if (m_reset == Reset::automatic)
        m_set = false;
    return true;
}

bool Event::wait(std::chrono::milliseconds timeout) {
    Event* self = this;
    return wait_any(std::span<Event* const>(&self, 1), timeout) == 0;
}

int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const bool forever = timeout == kInfinite;
    const auto deadline = forever ? clock::time_point::max() : clock::now() + timeout;

    Event::Waiter waiter;
    for (Event* e : events) {
        std::lock_guard guard(e->m_lock);
        e->m_waiters.push_back(&waiter);
    }
    auto unregister = [&] {
        for (Event* e : events) {
            std::lock_guard guard(e->m_lock);
            auto& list = e->m_waiters;
            list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
        }
    };

    for (;;) {
        // Registered before looking, so a set() between the look and the wait still wakes us.
        {
            std::lock_guard wl(waiter.lock);
            waiter.woken = false;
        }
        int found = kWaitTimeout;
        for (std::size_t i = 0; i < events.size() && found == kWaitTimeout; ++i) {
            std::lock_guard guard(events[i]->m_lock);
            if (events[i]->consume_locked())
                found = static_cast<int>(i);
        }
        if (found != kWaitTimeout) {
            // The Waiter lives on this stack, so it must leave every list before the return,
            // because set() dereferences those pointers.
            unregister();
            return found;
        }
        std::unique_lock wl(waiter.lock);
        if (forever) {
            waiter.wake.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.wake.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            // The waiter lock is dropped before unregister takes the event locks, which keeps the
            // event-then-waiter order that set() uses.
            wl.unlock();
            unregister();
            return kWaitTimeout;
        }
    }
}

} // namespace plat
