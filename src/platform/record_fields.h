// Members of the process-wide records that synchronise threads but still let a whole
// record be put back to its fresh state by assignment (`record = record_type{}`), so that
// a reset never needs a list of fields that a new field could be missing from. Assigning
// carries the value only: the object itself (its address, its waiters, its holder) stays.
//
// Thread contract: as the wrapped type.
#pragma once

#include <atomic>
#include <mutex>

namespace marivell {

template <typename T>
class atomic_field {
public:
    atomic_field(T value = T{}) : value_(value) {}
    atomic_field& operator=(const atomic_field& other) {
        value_.store(other.value_.load());
        return *this;
    }
    T load() const { return value_.load(); }
    void store(T value) { value_.store(value); }
    T exchange(T value) { return value_.exchange(value); }
    // For readers written against the plain atomic (a cancel flag, for instance).
    operator const std::atomic<T>&() const { return value_; }

private:
    std::atomic<T> value_;
};

// A record's lock: assigning the record leaves it as it is (held or not).
class record_mutex : public std::mutex {
public:
    record_mutex() = default;
    record_mutex& operator=(const record_mutex&) { return *this; }
};

}  // namespace marivell
