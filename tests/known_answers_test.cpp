// Known answers: hashes of the output bits of seeded calls, the same on every
// instruction-set path and every x86-64 CPU. Each row is commented with the
// code path it exercises. The hashes hold for SLEEF's deterministic
// functions as Debian's libsleef 3.5 ships them; the portable build (no
// SLEEF) follows the C runtime's bits and skips them.
#include "direct/kernels.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct known_answer {
    const char *what;
    bool grid;
    int n; // line points, or n_x
    int n_y;
    int n_terms;
    std::uint32_t seed;
    bool varying_h;
    std::uint64_t hash;
};

// FNV-1a over the bytes of the doubles.
std::uint64_t hash_bits(const std::vector<double> &values)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (double v : values) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 0x100000001b3u;
    }
    return hash;
}

// The row's call in the 15-bit law, or on the full mode's stream of its
// seed with `full`.
std::vector<double> run(const quorval::kernel_set &path, const known_answer &row,
                        bool full = false)
{
    const int nodes = row.grid ? row.n * row.n_y : row.n;
    std::vector<double> h(nodes), out(nodes), x(row.n), y(row.grid ? row.n_y : 0);
    for (int j = 0; j < nodes; ++j) {
        h[j] = row.varying_h ? 0.15 + 0.7 * std::fmod(0.61 * j, 1.0) : 0.45;
        out[j] = 0.25 * std::cos(0.3 * j);
    }
    for (int k = 0; k < row.n; ++k)
        x[k] = 3.0 * std::sin(0.9 * k + 0.1);
    for (std::size_t l = 0; l < y.size(); ++l)
        y[l] = -2.0 + 0.05 * static_cast<double>(l);
    if (full) {
        const quorval::series_key key(row.seed, quorval::draw_mode::full);
        if (row.grid)
            quorval::simulate_grid(path, key, h.data(), x.data(), y.data(), row.n_terms, row.n,
                                   row.n_y, out.data());
        else
            quorval::simulate_line(path, key, h.data(), x.data(), row.n_terms, row.n,
                                   out.data());
        return out;
    }
    quorval::SplitMix64 draws(row.seed);
    if (row.grid)
        quorval::simulate_grid(path, draws, h.data(), x.data(), y.data(), row.n_terms, row.n,
                               row.n_y, out.data());
    else
        quorval::simulate_line(path, draws, h.data(), x.data(), row.n_terms, row.n, out.data());
    return out;
}

const known_answer table[] = {
    // what, grid, n (or n_x), n_y, terms, seed, varying h, then the hash
    {"line, 1 point: a tail block only",               false, 1,   0,   1, 1,  true,
     0xf87a3aca51af557eu},
    {"line, 3 points: tail shorter than one vector",   false, 3,   0,   5, 2,  true,
     0x5b1ec535d9fb8c61u},
    {"line, 16 points: whole blocks on every path",    false, 16,  0,  32, 3,  true,
     0xd458b2b79798f7a8u},
    {"line, 37 points, 33 terms: blocks, tail, 2 chunks", false, 37, 0, 33, 4, true,
     0xc73ae45d37504370u},
    {"line, constant h: the shared damping table",     false, 37,  0,  70, 5,  false,
     0xe0220f3dc120c540u},
    {"line, 1000 terms: long sums",                    false, 9,   0, 1000, 6, true,
     0x096eeaea42994c5du},
    {"grid, 1 x 1",                                     true,  1,   1,   3, 7,  true,
     0x5538edadc89480d4u},
    {"grid, 3 x 5: tails in every row",                 true,  3,   5,  33, 8,  true,
     0x602700f60cb3d0c7u},
    {"grid, 2 x 70: rows cross the 64-column tile",     true,  2,  70,  40, 9,  true,
     0xfb7b9bc1f9d3400au},
    {"grid, 5 x 17, constant h: shared damping table",  true,  5,  17,  65, 10, false,
     0xbdee1081627d6f2bu},
    {"grid, 17 x 1: single-column rows",                true,  17,  1,  33, 11, true,
     0xbbea0bbd843f6d0du},
};

// The full draw mode: these pin its streams, the line's and the grid's
// salted starts among them, which no 15-bit row can see.
const known_answer full_mode_table[] = {
    {"full mode, line, 37 points, 33 terms",           false, 37,  0,  33, 4,  true,
     0x9d98c30597465444u},
    {"full mode, line, constant h, 70 terms",          false, 37,  0,  70, 5,  false,
     0xba2e72114834f61bu},
    {"full mode, grid, 3 x 5, 33 terms",               true,  3,   5,  33, 4,  true,
     0x812274522b751eaeu},
    {"full mode, grid, 5 x 17, constant h, 65 terms",  true,  5,  17,  65, 5,  false,
     0x3911f29df4b26a63u},
};

class KnownAnswers : public ::testing::TestWithParam<const quorval::kernel_set *> {};

TEST_P(KnownAnswers, OutputBitsMatchTheTable)
{
#if !QUORVAL_HAVE_SLEEF
    GTEST_SKIP() << "the portable build's bits follow the C runtime";
#endif
    for (const known_answer &row : table) {
        const std::uint64_t hash = hash_bits(run(*GetParam(), row));
        EXPECT_EQ(hash, row.hash) << GetParam()->name << ": " << row.what;
    }
    for (const known_answer &row : full_mode_table) {
        const std::uint64_t hash = hash_bits(run(*GetParam(), row, true));
        EXPECT_EQ(hash, row.hash) << GetParam()->name << ": " << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KnownAnswers, ::testing::ValuesIn(quorval_test::runnable_paths()),
                         [](const auto &param) { return std::string(param.param->name); });

} // namespace
