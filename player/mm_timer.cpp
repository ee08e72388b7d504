/*
 * Counts timer ticks and decoded pictures in atomics. Each time the tick count crosses a multiple
 * of kTicksPerReport, it posts the pictures counted since the last report through m_post. Start
 * replaces any timer event under m_lock: a one-shot event calls OnTick once, and a periodic one
 * fires every delay x kTicksPerReport ms and credits a whole batch per call. The destructor moves
 * the event out under the lock and destroys it afterwards.
 */
#include "player/mm_timer.h"

#include <algorithm>
#include <limits>

namespace nivora {

CMMTimer::CMMTimer(std::uint32_t resolution, PostMessage post) : m_post(std::move(post)) {
    const plat::TimerCaps caps = plat::timer_get_dev_caps();
    m_period = std::clamp(resolution, caps.period_min, caps.period_max);
    m_period_begun = true;
}

CMMTimer::~CMMTimer() {
    std::unique_ptr<plat::TimerEvent> event;
    {
        std::lock_guard guard(m_lock);
        event = std::move(m_event);
    }
    event.reset(); // joins the timer thread outside the lock
}

bool CMMTimer::Start(std::uint32_t delay, bool one_shot) {
    std::unique_ptr<plat::TimerEvent> previous;
    std::lock_guard guard(m_lock);
    previous = std::move(m_event);
    // The old event ends before the counters are reset, so none of its ticks land after the reset.
    previous.reset();
    m_ticks.store(0);
    m_pictures.store(0);
    if (one_shot) {
        m_event =
            std::make_unique<plat::TimerEvent>(delay, plat::TimerEvent::Kind::one_shot, [this] { OnTick(); });
        return true;
    }
    // Between two reports a tick only counts: wake once per report with that period's ticks.
    const std::uint32_t period = std::max<std::uint32_t>(delay, 1);
    const auto batch = static_cast<std::uint32_t>(kTicksPerReport);
    const auto every = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{period} * batch, std::numeric_limits<std::uint32_t>::max()));
    m_event = std::make_unique<plat::TimerEvent>(every, plat::TimerEvent::Kind::periodic,
                                                 [this, batch] { OnTicks(batch); });
    return true;
}

void CMMTimer::OnTicks(std::uint64_t n) {
    if (n == 0)
        return;
    const std::uint64_t before = m_ticks.fetch_add(n);
    const std::uint64_t ticks = before + n;
    // With before = 999 and n = 1, 1000 / 1000 = 1 differs from 0 and a report goes out; with
    // before = 1000, the quotient stays the same and nothing is posted.
    if (ticks / kTicksPerReport == before / kTicksPerReport)
        return;
    // The exchange reads and zeroes the counter in one step, so pictures added meanwhile count
    // toward the next report.
    const std::int32_t pictures = m_pictures.exchange(0);
    if (m_post)
        m_post(WM_ZUR_IPS, static_cast<std::uintptr_t>(pictures), 0);
}

} // namespace nivora
