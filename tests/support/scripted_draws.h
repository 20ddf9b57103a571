// Draw sources for tests: a scripted list of integer draws, and a counter.
#ifndef QUORVAL_TESTS_SCRIPTED_DRAWS_H
#define QUORVAL_TESTS_SCRIPTED_DRAWS_H

#include "draws.h"
#include "kernels.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace quorval_test {

// Replays `script` in a loop and counts how many draws were taken.
class ScriptedDraws final : public quorval::DrawSource {
public:
    ScriptedDraws(std::initializer_list<int> script) : script_(script) {}
    explicit ScriptedDraws(std::vector<int> script) : script_(std::move(script)) {}

    int next() override
    {
        const int q = script_[taken_ % script_.size()];
        ++taken_;
        return q;
    }
    std::size_t taken() const { return taken_; }

private:
    std::vector<int> script_;
    std::size_t taken_ = 0;
};

// Every path of this build that the running CPU supports, best first.
inline std::vector<const quorval::kernel_set *> runnable_paths()
{
    std::vector<const quorval::kernel_set *> paths;
    for (int i = 0; i < quorval::kernel_set_count; ++i)
        if (quorval::kernel_sets_best_first[i]->cpu_supports())
            paths.push_back(quorval::kernel_sets_best_first[i]);
    return paths;
}

// The path that runs on any CPU.
inline const quorval::kernel_set &baseline_path()
{
    return *quorval::kernel_sets_best_first[quorval::kernel_set_count - 1];
}

} // namespace quorval_test

#endif
