// The --h SPEC of both commands: the exponent of every point or node.
#ifndef QUORVAL_TOOLS_EXPONENTS_H
#define QUORVAL_TOOLS_EXPONENTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace quorval_cli {

// How the exponents are laid out: `steps` positions along the ramp, each
// repeated `per_step` times in a row (1 on the line; n_y on the grid, whose
// ramp runs along x while y varies fastest).
struct ExponentLayout {
    std::size_t steps;
    std::size_t per_step;
};

// SPEC is a constant ("0.5"), a ramp "A:B" from the first step to the last,
// or "@FILE" holding all steps·per_step values in order. Throws UsageError
// naming `option` for anything else, and for h outside the range that
// check_exponents allows.
std::vector<double> exponents_from_spec(const std::string &option, const std::string &spec,
                                        ExponentLayout layout);

} // namespace quorval_cli

#endif
