// A value the process computes once and keeps: tables that depend on
// nothing but constants, which calls would otherwise recompute every time.
#ifndef QUORVAL_SOLVED_ONCE_H
#define QUORVAL_SOLVED_ONCE_H

#include <atomic>

namespace quorval {

// Constant-initialised at namespace scope (no guarded static, which would
// tie the Windows DLL to a threads library). The first caller solves into
// the kept value; callers that come while it does solve for themselves, so
// nobody waits and nothing is written twice.
template <class Value>
class solved_once {
public:
    constexpr solved_once() = default;

    // Copies the value into `out`, solving it with solve(Value &) first if
    // no caller has yet.
    template <class Solve>
    void get(Value &out, Solve solve)
    {
        int state = state_.load(std::memory_order_acquire);
        if (state == empty &&
            state_.compare_exchange_strong(state, filling, std::memory_order_acq_rel)) {
            solve(value_);
            state_.store(filled, std::memory_order_release);
            state = filled;
        }
        if (state == filled)
            out = value_;
        else
            solve(out);
    }

private:
    enum : int { empty, filling, filled };
    std::atomic<int> state_{empty};
    Value value_{};
};

} // namespace quorval

#endif
