// kavCCoreLib/util/KavCScopeExit.h
#pragma once
#include <utility>

namespace kav {

// Runs a cleanup when the scope ends, whatever path leaves it; release()
// keeps what the scope made (the success path hands it to the caller).
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    void release() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

template <class F>
[[nodiscard]] ScopeExit<F> scope_exit(F f) {
    return ScopeExit<F>(std::move(f));
}

}  // namespace kav
