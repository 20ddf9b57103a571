// Bit-for-bit equality of two arrays of doubles: NaN payloads and signed
// zeros count, which == would blur.
#ifndef QUORVAL_TESTS_SAME_BITS_H
#define QUORVAL_TESTS_SAME_BITS_H

#include <cstring>
#include <vector>

namespace quorval_test {

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    // memcmp must not see the null data() of an empty vector
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace quorval_test

#endif
