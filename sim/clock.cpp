/*
 * Keeps scheduled actions ordered by time and then by id, with a second map from id to time so
 * that an event can be cancelled by its id; both maps change together.
 */
#include "sim/clock.h"

namespace sim {

u64 virtual_clock::schedule_at(u64 when, event_fn fn) {
    if (when < now_) when = now_;
    u64 id = next_id_++;
    events_.emplace(std::make_pair(when, id), std::move(fn));
    ids_.emplace(id, when);
    refresh();
    return id;
}

void virtual_clock::cancel(u64 id) {
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    events_.erase(std::make_pair(it->second, id));
    ids_.erase(it);
    refresh();
}

bool virtual_clock::run_due() {
    bool ran = false;
    while (!events_.empty() && events_.begin()->first.first <= now_) {
        auto it = events_.begin();
        event_fn fn = std::move(it->second);
        ids_.erase(it->first.second);
        // The event leaves both maps before fn runs, so the action can itself schedule or cancel
        // events.
        events_.erase(it);
        refresh();
        fn();
        ran = true;
    }
    return ran;
}

void virtual_clock::advance_to(u64 when) {
    while (now_ < when) {
        u64 next = next_event();
        now_ = when < next ? when : next;
        run_due();
    }
    run_due();
}

}  // namespace sim
