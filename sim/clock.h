// Virtual time of the simulated PC, in nanoseconds, with the scheduled events
// of the device models.  Time only moves when the program makes a platform
// call (each costs a little) or sleeps; an event never happens between two
// calls without the second one seeing it.
#pragma once

#include <functional>
#include <map>
#include <utility>

#include "sim/types.h"

namespace sim {

class virtual_clock {
public:
    using event_fn = std::function<void()>;

    u64 now() const { return now_; }
    u64 next_event() const { return next_; }

    // Schedules fn at an absolute time (not before now); returns its id.
    u64 schedule_at(u64 when, event_fn fn);
    u64 schedule_in(u64 delay, event_fn fn) { return schedule_at(now_ + delay, std::move(fn)); }
    void cancel(u64 id);
    bool pending(u64 id) const { return ids_.count(id) != 0; }

    // Moves time forward by up to `cost`, stopping at the next event, and
    // runs the events that are due.  Returns true when an event ran.
    bool advance(u64 cost) {
        u64 target = now_ + cost;
        if (target < next_) {
            now_ = target;
            return false;
        }
        now_ = next_;
        return run_due();
    }
    // Moves time to `when`, running every event on the way.
    void advance_to(u64 when);

private:
    bool run_due();
    void refresh() { next_ = events_.empty() ? ~u64(0) : events_.begin()->first.first; }

    u64 now_ = 0;
    u64 next_ = ~u64(0);
    u64 next_id_ = 1;
    std::map<std::pair<u64, u64>, event_fn> events_;  // (time, id) -> action
    std::map<u64, u64> ids_;                          // id -> time
};

}  // namespace sim
