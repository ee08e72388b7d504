#include "player/mm_timer.h"

#include <algorithm>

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
    previous.reset();
    m_ticks.store(0);
    m_pictures.store(0);
    m_event = std::make_unique<plat::TimerEvent>(
        delay, one_shot ? plat::TimerEvent::Kind::one_shot : plat::TimerEvent::Kind::periodic,
        [this] { OnTick(); });
    return true;
}

void CMMTimer::OnTick() {
    const std::uint64_t ticks = m_ticks.fetch_add(1) + 1;
    if (ticks % kTicksPerReport != 0)
        return;
    const std::int32_t pictures = m_pictures.exchange(0);
    if (m_post)
        m_post(WM_ZUR_IPS, static_cast<std::uintptr_t>(pictures), 0);
}

} // namespace nivora
