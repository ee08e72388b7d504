// Events as the player's threads use them: manual-reset events stay signalled until reset,
// automatic-reset events release one wait and reset themselves. wait_any answers the lowest
// signalled index, as WaitForMultipleObjects does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace plat {

// wait_any's answer when the time-out passed with no event signalled.
constexpr int kWaitTimeout = -1;
// A time-out that never passes.
constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

class Event {
public:
    enum class Reset { manual, automatic };

    explicit Event(Reset reset, bool initially_set = false) : m_reset(reset), m_set(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool is_set() const;
    // True when the event was signalled within the time-out (an automatic event is then reset).
    bool wait(std::chrono::milliseconds timeout = kInfinite);

private:
    struct Waiter {
        std::mutex lock;
        std::condition_variable wake;
        bool woken = false;
    };
    friend int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout);

    // Takes the signal when set: resets an automatic event. Caller holds m_lock.
    bool consume_locked();

    const Reset m_reset;
    mutable std::mutex m_lock;
    bool m_set;
    std::vector<Waiter*> m_waiters;
};

// Waits until one of the events is signalled and returns the lowest signalled index (resetting
// that event when it is automatic; other events are left as they are), or kWaitTimeout.
int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout);
inline int wait_any(std::initializer_list<Event*> events, std::chrono::milliseconds timeout) {
    return wait_any(std::span<Event* const>(events.begin(), events.size()), timeout);
}

} // namespace plat
