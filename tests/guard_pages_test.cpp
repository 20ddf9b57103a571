// Every array flush against an inaccessible page, on every path and at every
// length around the vector and unroll widths: a read or write one element
// outside the counted range faults at once instead of passing unnoticed.
// Inputs are mapped read-only, so a stray store into them faults too, and
// the writable slack around `out` holds canaries that must keep their bits.
#include "direct/kernels.h"
#include "paths.h"
#include "quorval.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Few terms, but more than one chunk, so the final-chunk step and a partly
// filled chunk table both run.
constexpr int n_terms = quorval::term_chunk + 1;

// The widest vector is 8 doubles and the point loops unroll twice: lengths up
// to four such blocks and one more cover every tail length of every path.
constexpr int widest_block = 8 * 2;
constexpr int max_short_length = 4 * widest_block + 1;
constexpr int max_short_side = 17;

// ------------------------------------------------------- fault reporting ----

// A fault kills the process; the handler names the case first.
char current_case[256] = "(none)";

extern "C" void report_fault(int signal_number)
{
    const char prefix[] = "\nguard page hit in case: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, current_case, std::strlen(current_case));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

class fault_reporter : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::signal(SIGSEGV, report_fault);
        std::signal(SIGBUS, report_fault);
    }
};

[[maybe_unused]] ::testing::Environment *const reporter =
    ::testing::AddGlobalTestEnvironment(new fault_reporter);

template <class... Args>
void describe(const char *format, Args... args)
{
    std::snprintf(current_case, sizeof current_case, format, args...);
}

// ------------------------------------------------------- guarded arrays ----

enum class guard_side { after, before };

const char *side_name(guard_side side) { return side == guard_side::after ? "after" : "before"; }

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// `count` doubles in their own mapping, flush against a PROT_NONE page on
// `side`; the other side has a PROT_NONE page too, beyond some writable
// slack filled with canaries.
class guarded_array {
public:
    guarded_array(std::size_t count, guard_side side) : count_(count)
    {
        const std::size_t page = page_size();
        const std::size_t bytes = count * sizeof(double) + canary_bytes;
        usable_ = (bytes + page - 1) / page * page;
        mapped_ = usable_ + 2 * page;
        void *base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char *>(base);
        region_ = base_ + page;
        if (mprotect(region_, usable_, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error("mprotect failed");
        data_ = reinterpret_cast<double *>(
            side == guard_side::before ? region_ : region_ + usable_ - count * sizeof(double));
        for (std::size_t i = 0; i < usable_ / sizeof(double); ++i)
            std::memcpy(region_ + i * sizeof(double), &canary, sizeof canary);
    }
    guarded_array(const guarded_array &) = delete;
    guarded_array &operator=(const guarded_array &) = delete;
    ~guarded_array() { munmap(base_, mapped_); }

    double *data() { return data_; }
    std::size_t size() const { return count_; }

    void make_read_only() { mprotect(region_, usable_, PROT_READ); }

    // True when every double of the slack still holds the canary's bits.
    bool canaries_intact() const
    {
        const unsigned char *first = reinterpret_cast<const unsigned char *>(data_);
        const unsigned char *last = first + count_ * sizeof(double);
        for (const unsigned char *p = region_; p < region_ + usable_; p += sizeof(double)) {
            if (p >= first && p < last)
                continue;
            if (std::memcmp(p, &canary, sizeof canary) != 0)
                return false;
        }
        return true;
    }

private:
    // A signalling-NaN pattern that no kernel produces.
    static constexpr std::uint64_t canary = 0x7ff4dead5a5a5a5aULL;
    static constexpr std::size_t canary_bytes = 4 * widest_block * sizeof(double);

    std::size_t count_;
    std::size_t usable_ = 0, mapped_ = 0;
    unsigned char *base_ = nullptr;
    unsigned char *region_ = nullptr;
    double *data_ = nullptr;
};

// An input array: filled by `value(i)`, then read-only.
template <class Value>
void fill_read_only(guarded_array &array, Value value)
{
    for (std::size_t i = 0; i < array.size(); ++i)
        array.data()[i] = value(i);
    array.make_read_only();
}

// Exponents in [-0.4, 1.5]: one value for all points (the shared damping
// table), or a different value per point (the per-point damping).
enum class exponent_kind { constant, varying };

const char *exponent_name(exponent_kind kind)
{
    return kind == exponent_kind::constant ? "constant h" : "varying h";
}

double exponent(exponent_kind kind, std::size_t i)
{
    return kind == exponent_kind::constant ? 0.35 : -0.4 + 1.9 * static_cast<double>(i % 97) / 96.0;
}

double coordinate(std::size_t i) { return -10.0 + 0.37 * static_cast<double>(i % 55); }

// ---------------------------------------------------------------- paths ----

class GuardPages : public quorval_test::PathTest {};

void run_line(const quorval::kernel_set &path, int n_points, guard_side side, exponent_kind kind)
{
    const std::size_t n = static_cast<std::size_t>(n_points);
    guarded_array h(n, side), t(n, side), out(n, side);
    fill_read_only(h, [kind](std::size_t i) { return exponent(kind, i); });
    fill_read_only(t, coordinate);
    for (std::size_t i = 0; i < n; ++i)
        out.data()[i] = 0.25 * static_cast<double>(i % 3);
    describe("%s line, %d points, guard %s, %s", path.name, n_points, side_name(side),
             exponent_name(kind));
    quorval::SplitMix64 draws(12345);
    quorval::simulate_line(path, draws, h.data(), t.data(), n_terms, n_points, out.data());
    EXPECT_TRUE(out.canaries_intact()) << current_case;
}

void run_grid(const quorval::kernel_set &path, int n_x, int n_y, guard_side side,
              exponent_kind kind)
{
    const std::size_t nodes = static_cast<std::size_t>(n_x) * static_cast<std::size_t>(n_y);
    guarded_array h(nodes, side), x(static_cast<std::size_t>(n_x), side),
        y(static_cast<std::size_t>(n_y), side), out(nodes, side);
    fill_read_only(h, [kind](std::size_t i) { return exponent(kind, i); });
    fill_read_only(x, coordinate);
    fill_read_only(y, [](std::size_t i) { return coordinate(i + 7); });
    for (std::size_t i = 0; i < nodes; ++i)
        out.data()[i] = 0.25 * static_cast<double>(i % 3);
    describe("%s grid, %d x %d nodes, guard %s, %s", path.name, n_x, n_y, side_name(side),
             exponent_name(kind));
    quorval::SplitMix64 draws(54321);
    quorval::simulate_grid(path, draws, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                           out.data());
    EXPECT_TRUE(out.canaries_intact()) << current_case;
}

constexpr guard_side both_sides[] = {guard_side::after, guard_side::before};
constexpr exponent_kind both_kinds[] = {exponent_kind::constant, exponent_kind::varying};

TEST_P(GuardPages, LineEveryShortLength)
{
    for (guard_side side : both_sides)
        for (exponent_kind kind : both_kinds)
            for (int n = 0; n <= max_short_length; ++n)
                run_line(path(), n, side, kind);
}

TEST_P(GuardPages, LineLongLengths)
{
    for (guard_side side : both_sides)
        for (exponent_kind kind : both_kinds)
            for (int n : {127, 1000, 4099})
                run_line(path(), n, side, kind);
}

TEST_P(GuardPages, GridEveryShortShape)
{
    for (guard_side side : both_sides)
        for (exponent_kind kind : both_kinds)
            for (int n_x = 0; n_x <= max_short_side; ++n_x)
                for (int n_y = 0; n_y <= max_short_side; ++n_y)
                    run_grid(path(), n_x, n_y, side, kind);
}

// Column tiles are 64 wide: shapes that cross tiles, end a tile exactly, and
// degenerate into a single row or column.
TEST_P(GuardPages, GridLargeShapes)
{
    const std::pair<int, int> shapes[] = {{3, 200}, {200, 3}, {1, 1000}, {1000, 1},
                                          {2, 64},  {5, 129}, {33, 65}};
    for (guard_side side : both_sides)
        for (exponent_kind kind : both_kinds)
            for (const auto &shape : shapes)
                run_grid(path(), shape.first, shape.second, side, kind);
}

// ------------------------------------------------- counts that are <= 0 ----

// One PROT_NONE page: any access through a pointer aimed at it faults.
class forbidden_page {
public:
    forbidden_page()
        : base_(mmap(nullptr, page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
    }
    forbidden_page(const forbidden_page &) = delete;
    forbidden_page &operator=(const forbidden_page &) = delete;
    ~forbidden_page() { munmap(base_, page_size()); }
    double *data() const { return static_cast<double *>(base_); }

private:
    void *base_;
};

struct line_counts {
    int n_terms, n_points;
};
struct grid_counts {
    int n_terms, n_x, n_y;
};

// Either no terms, or no points or nodes: nothing but the counts is read.
constexpr line_counts empty_line_calls[] = {
    {0, 5}, {-1, 5}, {INT_MIN, 5}, {0, INT_MAX}, {-7, INT_MAX},
    {n_terms, 0}, {n_terms, -1}, {n_terms, INT_MIN}, {0, 0}, {-1, -1}};
constexpr grid_counts empty_grid_calls[] = {
    {0, 4, 5},          {-1, 4, 5},           {INT_MIN, 4, 5}, {0, INT_MAX, INT_MAX},
    {n_terms, 0, 5},    {n_terms, 5, 0},      {n_terms, 0, 0}, {n_terms, -1, 5},
    {n_terms, 5, -1},   {n_terms, INT_MIN, INT_MAX}, {n_terms, INT_MAX, INT_MIN},
    {n_terms, -3, -3},  {-2, -3, -3}};

TEST_P(GuardPages, CountsNotPositiveTouchNoArray)
{
    const forbidden_page page;
    double *nowhere = page.data();
    for (const line_counts &c : empty_line_calls) {
        describe("%s line, %d terms, %d points", path().name, c.n_terms, c.n_points);
        quorval::SplitMix64 draws(1);
        quorval::simulate_line(path(), draws, nowhere, nowhere, c.n_terms, c.n_points, nowhere);
    }
    for (const grid_counts &c : empty_grid_calls) {
        describe("%s grid, %d terms, %d x %d", path().name, c.n_terms, c.n_x, c.n_y);
        quorval::SplitMix64 draws(1);
        quorval::simulate_grid(path(), draws, nowhere, nowhere, nowhere, c.n_terms, c.n_x, c.n_y,
                               nowhere);
    }
}

// The exported functions read only their counts and seed before deciding
// that there is nothing to do.
TEST(GuardPagesExported, CountsNotPositiveTouchNoArray)
{
    const forbidden_page page;
    double *nowhere = page.data();
    const int seed = 99;
    for (const line_counts &c : empty_line_calls) {
        describe("exported line, %d terms, %d points", c.n_terms, c.n_points);
        core_1d_seeded(nowhere, nowhere, &c.n_terms, &c.n_points, nowhere, &seed);
        core_1d(nowhere, nowhere, &c.n_terms, &c.n_points, nowhere);
    }
    for (const grid_counts &c : empty_grid_calls) {
        describe("exported grid, %d terms, %d x %d", c.n_terms, c.n_x, c.n_y);
        core_2d_seeded(nowhere, nowhere, nowhere, &c.n_terms, &c.n_x, &c.n_y, nowhere, &seed);
        core_2d(nowhere, nowhere, nowhere, &c.n_terms, &c.n_x, &c.n_y, nowhere);
    }
}

// The exported functions on guarded arrays, at the lengths where the active
// path's tails change.
TEST(GuardPagesExported, EveryShortLength)
{
    const int seed = 7;
    for (guard_side side : both_sides)
        for (int n = 0; n <= max_short_length; ++n) {
            const std::size_t size = static_cast<std::size_t>(n);
            guarded_array h(size, side), t(size, side), out(size, side);
            fill_read_only(h, [](std::size_t i) { return exponent(exponent_kind::varying, i); });
            fill_read_only(t, coordinate);
            describe("exported line, %d points, guard %s", n, side_name(side));
            core_1d_seeded(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
            EXPECT_TRUE(out.canaries_intact()) << current_case;

            guarded_array x(size, side), y(3, side), grid_h(3 * size, side),
                grid_out(3 * size, side);
            fill_read_only(x, coordinate);
            fill_read_only(y, coordinate);
            fill_read_only(grid_h, [](std::size_t i) { return exponent(exponent_kind::varying, i); });
            const int three = 3;
            describe("exported grid, %d x 3 nodes, guard %s", n, side_name(side));
            core_2d_seeded(grid_h.data(), x.data(), y.data(), &n_terms, &n, &three,
                           grid_out.data(), &seed);
            EXPECT_TRUE(grid_out.canaries_intact()) << current_case;
        }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, GuardPages, ::testing::ValuesIn(quorval_test::all_paths()),
                         quorval_test::path_name);

} // namespace
