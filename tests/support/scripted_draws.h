// A draw source for tests: a scripted list of integer draws, and a counter.
#ifndef QUORVAL_TESTS_SCRIPTED_DRAWS_H
#define QUORVAL_TESTS_SCRIPTED_DRAWS_H

#include "shared/draws.h"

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

} // namespace quorval_test

#endif
