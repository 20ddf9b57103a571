// Every dispatch path compiled into the build, for parameterised tests; a
// test on a path the CPU lacks is skipped, not failed.
#ifndef QUORVAL_TESTS_PATHS_H
#define QUORVAL_TESTS_PATHS_H

#include "direct/kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorval_test {

inline std::vector<const quorval::kernel_set *> all_paths()
{
    return {quorval::kernel_sets_best_first,
            quorval::kernel_sets_best_first + quorval::kernel_set_count};
}

// The paths this CPU can run, best first.
inline std::vector<const quorval::kernel_set *> runnable_paths()
{
    std::vector<const quorval::kernel_set *> paths;
    for (const quorval::kernel_set *set : all_paths())
        if (set->cpu_supports())
            paths.push_back(set);
    return paths;
}

// The baseline path, last in the best-first list: every other path must give
// its bits.
inline const quorval::kernel_set &baseline_path()
{
    return *quorval::kernel_sets_best_first[quorval::kernel_set_count - 1];
}

inline std::string path_name(const ::testing::TestParamInfo<const quorval::kernel_set *> &param)
{
    return param.param->name;
}

// A fixture over one path, skipping paths this CPU cannot run.
class PathTest : public ::testing::TestWithParam<const quorval::kernel_set *> {
protected:
    void SetUp() override
    {
        if (!GetParam()->cpu_supports())
            GTEST_SKIP() << GetParam()->name << " is not supported by this CPU";
    }
    const quorval::kernel_set &path() const { return *GetParam(); }
};

} // namespace quorval_test

#endif
