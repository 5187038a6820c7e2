// Forcing the library's run-time dispatch onto one Highway target at a time,
// so that a test covers every target this CPU runs, not only the widest.
// Needs the program to link Highway's run time (hwy::hwy), whose chosen
// target the library's dispatch reads.
#ifndef SARVETKU_TESTS_SUPPORT_HIGHWAY_TARGETS_H
#define SARVETKU_TESTS_SUPPORT_HIGHWAY_TARGETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "hwy/highway.h"
#include "hwy/targets.h"

namespace sarvetku_test {

// Every target compiled in that this CPU can run, the scalar fallback
// included.
inline std::vector<int64_t> runnableTargets() {
    std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t fallback : {static_cast<int64_t>(HWY_SCALAR), static_cast<int64_t>(HWY_EMU128)}) {
        bool listed = false;
        for (int64_t t : targets) {
            listed = listed || t == fallback;
        }
        if ((HWY_TARGETS & fallback) != 0 && !listed) {
            targets.push_back(fallback);
        }
    }
    return targets;
}

// "AVX3 AVX2 ..." for the log.
inline std::string targetNames(const std::vector<int64_t> &targets) {
    std::string names;
    for (int64_t t : targets) {
        names += std::string(hwy::TargetName(t)) + " ";
    }
    return names;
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
