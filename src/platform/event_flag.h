// An event flag with a timed wait. Safe for any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace marivell {

class event_flag {
public:
    event_flag() = default;
    // Takes the other flag's state; waiters on this flag stay and see the new state.
    event_flag& operator=(const event_flag& other) {
        if (other.is_set()) {
            set();
        } else {
            clear();
        }
        return *this;
    }

    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // True when the flag is (or becomes) set within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace marivell
