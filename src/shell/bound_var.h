// A value that a widget shows and edits. Every write calls the observers, also when
// the written value equals the old one.
//
// Thread contract: GUI thread only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace marivell {

template <typename T>
class bound_var {
public:
    explicit bound_var(T initial = T{}) : value_(std::move(initial)) {}
    const T& get() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        // Copy first: an observer may add further observers.
        auto observers = observers_;
        for (auto& observer : observers) observer();
    }
    void add_observer(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    T value_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace marivell
