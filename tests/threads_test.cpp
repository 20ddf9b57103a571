// Concurrent calls: eight threads share the input arrays, each writes its own
// output, and every call must give the bits of the same call made alone.
// Threads use different seeds at the same moment, so a generator or table
// shared by mistake would mix their draws. The ThreadSanitizer build runs
// this test to catch data races that happen not to change the bits.
#include "direct/kernels.h"
#include "paths.h"
#include "quorval.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int n_threads = 8;
constexpr int calls_per_thread = 200;
constexpr int n_seeds = 11; // prime to n_threads: each thread walks them in its own order
constexpr int n_terms = 45; // a full chunk and a partial one

constexpr int n_points = 157;
constexpr int n_x = 9, n_y = 70; // crosses a column tile
constexpr int n_nodes = n_x * n_y;

int seed_of(int index) { return static_cast<int>(0x9e3779b9u * static_cast<unsigned>(index + 1)); }

// The seed of call `call` on thread `thread`: at any moment the threads run
// different seeds, and each seed is run by every thread at some point.
int seed_index(int thread, int call) { return (thread + call) % n_seeds; }

// Inputs shared read-only by every thread; h mixes runs of equal exponents
// (shared damping tables) with varying ones.
struct shared_inputs {
    std::vector<double> line_h, t, grid_h, x, y;

    shared_inputs() : line_h(n_points), t(n_points), grid_h(n_nodes), x(n_x), y(n_y)
    {
        for (int j = 0; j < n_points; ++j) {
            line_h[j] = j < 64 ? 0.3 : 0.1 + 0.01 * (j % 50);
            t[j] = -3.0 + 0.041 * j;
        }
        for (int j = 0; j < n_nodes; ++j)
            grid_h[j] = j % 140 < 70 ? 0.45 : 0.05 + 0.013 * (j % 60);
        for (int k = 0; k < n_x; ++k)
            x[k] = -1.0 + 0.27 * k;
        for (int l = 0; l < n_y; ++l)
            y[l] = 2.0 - 0.061 * l;
    }
};

const shared_inputs &inputs()
{
    static const shared_inputs shared;
    return shared;
}

// Output on entry: non-zero, so that accumulation is part of the result.
std::vector<double> initial_out(int n)
{
    std::vector<double> out(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        out[static_cast<std::size_t>(j)] = 0.125 * (j % 5);
    return out;
}

using quorval_test::same_bits;

// Runs `body(thread)` on every thread, all released at once.
template <class Body>
void run_threads(Body body)
{
    std::atomic<int> waiting{n_threads};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < n_threads; ++thread)
        threads.emplace_back([&, thread] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(thread);
        });
    for (std::thread &t : threads)
        t.join();
}

struct exported_results {
    std::vector<double> line, grid;
};

exported_results exported_call(int seed)
{
    const shared_inputs &in = inputs();
    exported_results r{initial_out(n_points), initial_out(n_nodes)};
    core_1d_seeded(in.line_h.data(), in.t.data(), &n_terms, &n_points, r.line.data(), &seed);
    core_2d_seeded(in.grid_h.data(), in.x.data(), in.y.data(), &n_terms, &n_x, &n_y,
                   r.grid.data(), &seed);
    return r;
}

// The very first calls of this process race through the exported functions,
// and with them the choice of path; the results are checked against calls
// made one at a time afterwards.
TEST(Threads, ExportedCallsMatchSequentialCalls)
{
    std::vector<std::vector<exported_results>> results(n_threads);
    run_threads([&](int thread) {
        for (int call = 0; call < calls_per_thread; ++call)
            results[thread].push_back(exported_call(seed_of(seed_index(thread, call))));
    });

    std::vector<exported_results> expected;
    for (int s = 0; s < n_seeds; ++s)
        expected.push_back(exported_call(seed_of(s)));
    for (int thread = 0; thread < n_threads; ++thread)
        for (int call = 0; call < calls_per_thread; ++call) {
            const exported_results &want = expected[seed_index(thread, call)];
            EXPECT_TRUE(same_bits(results[thread][call].line, want.line))
                << "line, thread " << thread << ", call " << call;
            EXPECT_TRUE(same_bits(results[thread][call].grid, want.grid))
                << "grid, thread " << thread << ", call " << call;
        }
}

// The remainder concurrently with itself: the FFT plans (FFTW's planner
// takes a lock), the lattice and dense paths, the line and the grid.
TEST(Threads, RemainderCallsMatchSequentialCalls)
{
    const shared_inputs &in = inputs();
    std::vector<double> lattice_t(200), field_x(24), field_y(20);
    for (int j = 0; j < 200; ++j)
        lattice_t[j] = j / 199.0;
    for (int k = 0; k < 24; ++k)
        field_x[k] = (k - 11) / 22.0;
    for (int l = 0; l < 20; ++l)
        field_y[l] = l / 19.0;
    const std::vector<double> lattice_h(200, 0.35), field_h(24 * 20, 0.6);
    const int terms = 3000, lattice_points = 200, rows = 24, columns = 20, calls = 20;
    auto call = [&](int seed) {
        std::vector<double> line = initial_out(lattice_points), dense = initial_out(n_points),
                            grid = initial_out(rows * columns);
        EXPECT_EQ(core_1d_remainder(lattice_h.data(), lattice_t.data(), &terms, &lattice_points,
                                    line.data(), &seed),
                  0);
        EXPECT_EQ(core_1d_remainder(in.line_h.data(), in.t.data(), &terms, &n_points,
                                    dense.data(), &seed),
                  0);
        EXPECT_EQ(core_2d_remainder(field_h.data(), field_x.data(), field_y.data(), &terms, &rows,
                                    &columns, grid.data(), &seed),
                  0);
        line.insert(line.end(), dense.begin(), dense.end());
        line.insert(line.end(), grid.begin(), grid.end());
        return line;
    };
    std::vector<std::vector<std::vector<double>>> results(n_threads);
    run_threads([&](int thread) {
        for (int c = 0; c < calls; ++c)
            results[thread].push_back(call(seed_of(seed_index(thread, c))));
    });
    for (int thread = 0; thread < n_threads; ++thread)
        for (int c = 0; c < calls; ++c)
            EXPECT_TRUE(same_bits(results[thread][c], call(seed_of(seed_index(thread, c)))))
                << "thread " << thread << ", call " << c;
}

class ThreadsOnPath : public quorval_test::PathTest {};

// Every path, concurrently with itself: line and grid calls interleaved.
TEST_P(ThreadsOnPath, CallsMatchSequentialCalls)
{
    const shared_inputs &in = inputs();
    auto line_call = [&](int seed) {
        std::vector<double> out = initial_out(n_points);
        quorval::SplitMix64 draws(static_cast<std::uint32_t>(seed));
        quorval::simulate_line(path(), draws, in.line_h.data(), in.t.data(), n_terms, n_points,
                               out.data());
        return out;
    };
    auto grid_call = [&](int seed) {
        std::vector<double> out = initial_out(n_nodes);
        quorval::SplitMix64 draws(static_cast<std::uint32_t>(seed));
        quorval::simulate_grid(path(), draws, in.grid_h.data(), in.x.data(), in.y.data(),
                               n_terms, n_x, n_y, out.data());
        return out;
    };
    std::vector<std::vector<double>> line_expected, grid_expected;
    for (int s = 0; s < n_seeds; ++s) {
        line_expected.push_back(line_call(seed_of(s)));
        grid_expected.push_back(grid_call(seed_of(s)));
    }

    std::vector<int> mismatches(n_threads, 0);
    run_threads([&](int thread) {
        for (int call = 0; call < calls_per_thread; ++call) {
            const int s = seed_index(thread, call);
            if (!same_bits(line_call(seed_of(s)), line_expected[s]))
                ++mismatches[thread];
            if (!same_bits(grid_call(seed_of(s)), grid_expected[s]))
                ++mismatches[thread];
        }
    });
    for (int thread = 0; thread < n_threads; ++thread)
        EXPECT_EQ(mismatches[thread], 0) << "thread " << thread;
}

// The chunk tables live on the stack (about 40 KiB for a grid call), so that
// nothing is allocated. They must still fit the small thread stacks some
// hosts use: musl gives threads 128 KiB. glibc puts a guard page below a
// thread's stack, so an overflow faults instead of passing unnoticed.
TEST_P(ThreadsOnPath, CallsFitASmallThreadStack)
{
    struct job {
        const quorval::kernel_set *path;
        std::vector<double> line_out, grid_out;
    } work{&path(), initial_out(n_points), initial_out(n_nodes)};
    auto run = [](void *arg) -> void * {
        job &w = *static_cast<job *>(arg);
        const shared_inputs &in = inputs();
        quorval::SplitMix64 line_draws(1), grid_draws(2);
        quorval::simulate_line(*w.path, line_draws, in.line_h.data(), in.t.data(), n_terms,
                               n_points, w.line_out.data());
        quorval::simulate_grid(*w.path, grid_draws, in.grid_h.data(), in.x.data(), in.y.data(),
                               n_terms, n_x, n_y, w.grid_out.data());
        return nullptr;
    };
    (void)inputs(); // built on this thread's stack, not the small one
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);

    std::vector<double> line_expected = initial_out(n_points), grid_expected = initial_out(n_nodes);
    const shared_inputs &in = inputs();
    quorval::SplitMix64 line_draws(1), grid_draws(2);
    quorval::simulate_line(path(), line_draws, in.line_h.data(), in.t.data(), n_terms, n_points,
                           line_expected.data());
    quorval::simulate_grid(path(), grid_draws, in.grid_h.data(), in.x.data(), in.y.data(), n_terms,
                           n_x, n_y, grid_expected.data());
    EXPECT_TRUE(same_bits(work.line_out, line_expected));
    EXPECT_TRUE(same_bits(work.grid_out, grid_expected));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ThreadsOnPath, ::testing::ValuesIn(quorval_test::all_paths()),
                         quorval_test::path_name);

} // namespace
