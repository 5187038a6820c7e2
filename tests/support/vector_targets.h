// The Highway targets a test can force: every target compiled in that this
// CPU runs, the scalar fallback included, and a guard that restricts
// run-time dispatch to one of them.
#ifndef SARVETKU_TESTS_SUPPORT_VECTOR_TARGETS_H
#define SARVETKU_TESTS_SUPPORT_VECTOR_TARGETS_H

#include <cstdint>
#include <vector>

#include "hwy/highway.h"
#include "hwy/targets.h"

namespace sarvetku_test {

inline std::vector<int64_t> runnableTargets() {
    std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t fallback : {static_cast<int64_t>(HWY_SCALAR), static_cast<int64_t>(HWY_EMU128)}) {
        bool listed = false;
        for (int64_t t : targets) listed = listed || t == fallback;
        if ((HWY_TARGETS & fallback) != 0 && !listed) targets.push_back(fallback);
    }
    return targets;
}

// Restricts run-time dispatch to one target for the life of the object.
class OnlyTarget {
public:
    explicit OnlyTarget(int64_t target) {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    ~OnlyTarget() {
        hwy::SetSupportedTargetsForTest(0);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    OnlyTarget(const OnlyTarget &) = delete;
    OnlyTarget &operator=(const OnlyTarget &) = delete;
};

}  // namespace sarvetku_test

#endif
