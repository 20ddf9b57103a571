// The remainder on grids of evenly spaced axes: R = A - A(origin), A
// drawn by spectral synthesis with the folded spectrum on the grid's
// lattice, one 2-D FFT per pair of low-rank components, the disk below the
// lattice's cut-off radius by polar nodes; and the covariance that
// synthesis draws, for the tests.
#include "remainder/gaussian_stream.h"
#include "remainder/lattice.h"
#include "remainder/lattice_synthesis.h"
#include "remainder/low_rank.h"
#include "remainder/origin.h"
#include "remainder/spectrum.h"

#include "shared/inputs.h"
#include "shared/draws.h"
#include "shared/fft.h"
#include "shared/memory.h"
#include "shared/threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorval {
namespace remainder {

namespace {

// Wavelengths over the longer span below which the grid's lattice leaves
// the frequencies to the band's nodes: two keep the pad, and so the FFT,
// at three spans per axis without a head.
constexpr double grid_band_wavelengths = 2.0;
constexpr double max_alias_reach = 64.0;
constexpr std::int64_t max_aliases_per_bin = 4096;
constexpr int base_band_radii = 24;
constexpr int base_band_angles = 32;
// A band whose phases reach past this many times the lattice's own span is
// left undone (its nodes would grow as the square).
constexpr double max_band_widening = 4.0;

// Rows of the FFT's bins and of the points a task of the threaded phases
// takes: enough work to outweigh taking it, and tasks enough that the
// members of a team share the grids that use one evenly.
constexpr std::int64_t bin_rows_per_task = 8;
constexpr std::int64_t point_rows_per_task = 8;
// Rows of a quadrant of amplitudes per task: a multiple of the rows the
// interpolation along x takes at once.
constexpr std::int64_t quadrant_rows_per_task = 16;
constexpr std::int64_t sum_nodes_per_task = std::int64_t{1} << 16;
// The work of a bin per component on one core, in threads_for's
// nanoseconds: it sizes the team and never changes the bits.
constexpr double grid_bin_cost = 20.0;
constexpr std::int64_t check_cells_per_task = std::int64_t{1} << 14;

double grid_lattice_radius(const lattice_axis &axis_x, const lattice_axis &axis_y, double arrival)
{
    const double span = std::max(static_cast<double>(axis_x.high - axis_x.low + 1) * axis_x.delta,
                                 static_cast<double>(axis_y.high - axis_y.low + 1) * axis_y.delta);
    return std::max(grid_series::cutoff(arrival), grid_band_wavelengths * two_pi / span);
}

// The disk band rho < |xi| < top by polar nodes at the nodes themselves:
// radii r = rho + (top - rho) u^p as on the line, angles over half a turn
// (each node stands for xi and -xi); the phase xi.x stays within
// 2 pi * grid_band_wavelengths * sqrt 2, which 32 angles resolve. A team
// shares each radius' phase tables by angles and its sums by rows of
// nodes; every node adds the radii and angles in the one-thread order.
int add_grid_band(std::uint32_t seed, const double *h, const lattice_axis &axis_x,
                  const lattice_axis &axis_y, double rho, double top, double high, double *sum,
                  int threads)
{
    const std::int64_t n_x = axis_x.count, n_y = axis_y.count;
    // The phases xi.x reach top times the farthest node's distance from the
    // origin: past the lattice's own span, more radii and angles in step.
    const auto reach = [](const lattice_axis &axis) {
        const double ends[] = {static_cast<double>(axis.index(0)) - axis.origin,
                               static_cast<double>(axis.index(axis.count - 1)) - axis.origin};
        return std::max(std::fabs(ends[0]), std::fabs(ends[1])) * axis.delta;
    };
    const double farthest = std::hypot(reach(axis_x), reach(axis_y));
    const double widen =
        std::ceil(top * farthest / (two_pi * grid_band_wavelengths * 1.4142135623730951) - 1e-6);
    if (!(widen <= max_band_widening))
        return not_applicable;
    const int factor = std::max(1, static_cast<int>(widen));
    const int band_radii = base_band_radii * factor, band_angles = base_band_angles * factor;
    buffer columns(default_allocator(), 16 * static_cast<std::size_t>(band_angles * n_y));
    buffer amplitudes(default_allocator(), 8 * static_cast<std::size_t>(threads * n_y));
    buffer tables(default_allocator(),
                  8 * static_cast<std::size_t>(2 * band_radii + 2 * band_radii * band_angles));
    if (!columns.ok() || !amplitudes.ok() || !tables.ok())
        return no_memory;
    double *node = tables.data(), *weight = node + band_radii;
    gauss_legendre(band_radii, node, weight);
    const double p = std::min(8.0, 1.0 / std::max(1e-3, 1.0 - high));
    // Each node's two normals, drawn radius by radius, angle by angle.
    double *normal_table = weight + band_radii;
    const auto normal = [&](int q, int direction) {
        return normal_table + 2 * (q * band_angles + direction);
    };
    gaussian_stream normals(seed, 1);
    for (int q = 0; q < band_radii; ++q)
        for (int direction = 0; direction < band_angles; ++direction) {
            normal(q, direction)[0] = normals.real_normal();
            normal(q, direction)[1] = normals.real_normal();
        }
    const std::int64_t row_tasks = (n_x + point_rows_per_task - 1) / point_rows_per_task;
    auto work = [&](int member, thread_team &team) {
        double *amplitude = amplitudes.data() + member * n_y;
        std::int64_t task;
        for (int q = 0; q < band_radii; ++q) {
            const double u = 0.5 * (node[q] + 1.0);
            const double r = rho + (top - rho) * std::pow(u, p);
            const double dr = 0.5 * weight[q] * (top - rho) * p * std::pow(u, p - 1.0);
            // The density, twice for the mirror node, and r dr dtheta.
            const double scale = std::sqrt(2.0 * grid_density::factor * r * dr * pi / band_angles);
            const double log_r = std::log(r);
            while (team.take(band_angles, task)) {
                const double angle = pi * (static_cast<double>(task) + 0.5) / band_angles;
                const double fy = r * std::sin(angle);
                double *column = columns.data() + 2 * task * n_y;
                for (std::int64_t iy = 0; iy < n_y; ++iy) {
                    const double phase =
                        fy * (static_cast<double>(axis_y.index(iy)) - axis_y.origin) * axis_y.delta;
                    column[2 * iy] = std::cos(phase);
                    column[2 * iy + 1] = std::sin(phase);
                }
            }
            team.sync();
            while (team.take(row_tasks, task))
                for (std::int64_t ix = task * point_rows_per_task;
                     ix < std::min(n_x, (task + 1) * point_rows_per_task); ++ix) {
                    double *row_sum = sum + ix * n_y;
                    for (std::int64_t iy = 0; iy < n_y; ++iy)
                        amplitude[iy] = scale * grid_density::amplitude(h[ix * n_y + iy], log_r);
                    for (int direction = 0; direction < band_angles; ++direction) {
                        const double fx = r * std::cos(pi * (direction + 0.5) / band_angles);
                        const double phase =
                            fx * (static_cast<double>(axis_x.index(ix)) - axis_x.origin) *
                            axis_x.delta;
                        const double row_cos = std::cos(phase), row_sin = std::sin(phase);
                        const double xi = normal(q, direction)[0], eta = normal(q, direction)[1];
                        const double *column = columns.data() + 2 * direction * n_y;
                        for (std::int64_t iy = 0; iy < n_y; ++iy) {
                            const double cosine =
                                row_cos * column[2 * iy] - row_sin * column[2 * iy + 1];
                            const double sine =
                                row_sin * column[2 * iy] + row_cos * column[2 * iy + 1];
                            row_sum[iy] += amplitude[iy] * ((cosine - 1.0) * xi + sine * eta);
                        }
                    }
                }
            // The next radius overwrites the phase tables.
            team.sync();
        }
    };
    thread_team::run(threads, work);
    return added;
}

} // namespace

namespace {

// Visits the bins q of row kx up to their Hermitian partner, in the order
// the white noise is drawn: f(q, partner, cell of the quadrant). Every bin
// pair is visited from one row only, so rows can be driven at once.
template <class F>
void each_bin_of_row(std::int64_t kx, std::int64_t m_x, std::int64_t m_y, F &&f)
{
    const std::int64_t q_y = m_y / 2 + 1;
    const std::int64_t px = kx == 0 ? 0 : m_x - kx;
    const std::int64_t ax = std::min(kx, px);
    for (std::int64_t ky = 0; ky < m_y; ++ky) {
        const std::int64_t py = ky == 0 ? 0 : m_y - ky;
        const std::int64_t q = kx * m_y + ky, partner = px * m_y + py;
        if (q <= partner)
            f(q, partner, ax * q_y + std::min(ky, py));
    }
}

// Where each row's white noise starts: draws[kx] normals and doubles[kx]
// table entries (one for a self-conjugate bin, two for any other) come
// before row kx, over rows 0 .. m_x.
struct noise_rows {
    buffer storage;
    std::int64_t *draws = nullptr, *doubles = nullptr;

    noise_rows(const allocator &memory, std::int64_t m_x, std::int64_t m_y) : storage(memory)
    {
        if (!storage.allocate(16 * static_cast<std::size_t>(m_x + 1)))
            return;
        draws = reinterpret_cast<std::int64_t *>(storage.data());
        doubles = draws + m_x + 1;
        draws[0] = doubles[0] = 0;
        for (std::int64_t kx = 0; kx < m_x; ++kx) {
            // Only rows that are their own partner (0 and m_x / 2) hold
            // half their bins and the self-conjugate ones.
            std::int64_t count = 0, self_conjugate = 0;
            if (kx == (kx == 0 ? 0 : m_x - kx))
                each_bin_of_row(kx, m_x, m_y,
                                [&](std::int64_t q, std::int64_t partner, std::int64_t) {
                                    ++count;
                                    self_conjugate += q == partner;
                                });
            else if (kx < m_x - kx)
                count = m_y;
            draws[kx + 1] = draws[kx] + count;
            doubles[kx + 1] = doubles[kx] + 2 * count - self_conjugate;
        }
    }
    bool ok() const { return draws != nullptr; }
};

// What every synthesis on one grid lattice shares.
struct grid_lattice {
    std::uint32_t seed;
    const double *h;
    std::int64_t n_x, n_y;
    const lattice_axis &axis_x, &axis_y;
    const grid_spectrum &spectrum;
    std::int64_t m_x, m_y;
    const fft_plan &plan;
    double *bins;              // 2 m_x m_y doubles, the FFT's
    double *quadrants;         // quadrant_slots quadrants of amplitudes
    int quadrant_slots;        // every component's at once, or a pair's
    const double *log_radius2; // prepare_quadrant's
    double *node_tables;       // quadrant_slots + 1 exponents' (fill_node_table)
    double *row_scratch;       // one fill_rows scratch per member
    const noise_rows &rows;
    const double *noise;       // the white noise's table, or null
    double *sum;               // n_x n_y doubles
    int threads;
    // The FFT's column blocks that hold a column the points read (and the
    // origin's, where it is node (0, 0)), ascending; the second step of the
    // transform leaves the others out.
    const std::int64_t *column_blocks;
    std::int64_t column_block_count;
    // Null where the origin is lattice node (0, 0); else its draw.
    const struct grid_origin *origin = nullptr;
};

// The origin off the grid's lattice, at fractional indices (x, y): drawn
// jointly (cross, 2 m_x m_y doubles, and two tables of C for a pair) or
// independently beyond the pad (cross null).
struct grid_origin {
    double x, y;
    const double *second_noise; // z' tabulated as the white noise is, or null
    double *cross;
    double *tables;    // two of table_count entries each
    std::int64_t table_count;
    double table_step, radius;
    double *partial;   // two per task of bin rows
};

// Each component's amplitudes, e^(h L) sqrt(h mass) with several (as on the
// line), into its quadrant slot; quadrant `count` (when `lowest_masses`)
// holds the check's masses at the lowest exponent. Each exponent's node
// table is one task, then its rows of bins are tasks of their own: with one
// task per quadrant, members sat idle while the others waited for the
// slowest quadrant, most of a team where only a pair is filled at once
// (beyond the budget).
void fill_amplitudes(const grid_lattice &lattice, const low_rank &nodes, int first, int count,
                     double *lowest_masses, double low, thread_team &team, double *scratch)
{
    const std::int64_t q_x = lattice.m_x / 2 + 1, q_y = lattice.m_y / 2 + 1, cells = q_x * q_y;
    const int quadrants = count + (lowest_masses ? 1 : 0);
    const std::int64_t table_size = grid_spectrum::node_table_size(q_y);
    const auto exponent = [&](std::int64_t q) {
        return grid_density::exponent(q == count ? low : nodes.nodes()[first + q]);
    };
    std::int64_t task;
    while (team.take(quadrants, task))
        lattice.spectrum.fill_node_table(exponent(task), q_x, q_y,
                                         lattice.node_tables + task * table_size);
    team.sync();
    const std::int64_t blocks = (q_x + quadrant_rows_per_task - 1) / quadrant_rows_per_task;
    while (team.take(quadrants * blocks, task)) {
        const std::int64_t q = task / blocks, begin = task % blocks * quadrant_rows_per_task;
        const std::int64_t end = std::min(q_x, begin + quadrant_rows_per_task);
        const int k = first + static_cast<int>(q);
        double *mass =
            q == count ? lowest_masses : lattice.quadrants + (k % lattice.quadrant_slots) * cells;
        lattice.spectrum.fill_rows(exponent(q), q_x, q_y, lattice.log_radius2,
                                   lattice.node_tables + q * table_size, begin, end, mass, scratch);
        if (q == count)
            continue;
        const double h_k = nodes.nodes()[k];
        const double pole = carried_pole_factor(nodes, h_k);
        const double scale = std::exp(h_k * nodes.log_centre());
        for (std::int64_t cell = begin * q_y; cell < end * q_y; ++cell)
            mass[cell] = scale * std::sqrt(pole * mass[cell]);
    }
}

// Bins of rows [begin, end) from the amplitudes of components a and b (the
// real and the imaginary part of one FFT's input) and the white noise.
void drive_rows(const grid_lattice &lattice, const double *amp_a, const double *amp_b,
                std::int64_t begin, std::int64_t end)
{
    const auto drive = [&](auto &noise) {
        for (std::int64_t kx = begin; kx < end; ++kx)
            each_bin_of_row(kx, lattice.m_x, lattice.m_y,
                            [&](std::int64_t q, std::int64_t partner, std::int64_t cell) {
                                drive_bin(lattice.bins, q, partner, amp_a[cell],
                                          amp_b ? amp_b[cell] : 0.0, noise);
                            });
    };
    if (lattice.noise) {
        tabulated_noise normals{lattice.noise + lattice.rows.doubles[begin]};
        drive(normals);
    } else {
        gaussian_stream normals(lattice.seed);
        normals.skip(static_cast<std::uint64_t>(lattice.rows.draws[begin]));
        drive(normals);
    }
    // Where the origin is a lattice node, the bin at the origin carries
    // nothing of A(x) - A(0).
    if (begin == 0 && !lattice.origin)
        lattice.bins[0] = lattice.bins[1] = 0.0;
}

// The origin's part of bins of rows [begin, end), in the noise's order.
void origin_rows(const grid_lattice &lattice, const origin_pair &pair, const double *amp_a,
                 const double *amp_b, std::int64_t begin, std::int64_t end, double sum[2])
{
    const grid_origin &origin = *lattice.origin;
    const double inverse = 1.0 / static_cast<double>(lattice.m_x * lattice.m_y);
    sum[0] = sum[1] = 0.0;
    const auto add = [&](auto &noise, auto &second) {
        for (std::int64_t kx = begin; kx < end; ++kx)
            each_bin_of_row(kx, lattice.m_x, lattice.m_y,
                            [&](std::int64_t q, std::int64_t partner, std::int64_t cell) {
                                origin_bin(amp_a[cell], amp_b ? amp_b[cell] : 0.0, pair,
                                           origin.cross, inverse, q, partner, noise, second, sum);
                            });
    };
    // The tables where the white noise is tabulated (both then are), else
    // the streams from the rows' first draws.
    if (lattice.noise && origin.second_noise) {
        tabulated_noise noise{lattice.noise + lattice.rows.doubles[begin]};
        tabulated_noise second{origin.second_noise + lattice.rows.doubles[begin]};
        add(noise, second);
        return;
    }
    gaussian_stream noise(lattice.seed), second(lattice.seed, origin_noise_lane);
    const std::uint64_t before = static_cast<std::uint64_t>(lattice.rows.draws[begin]);
    if (origin.cross)
        noise.skip(before);
    second.skip(before);
    add(noise, second);
}

// The transform of the origin's covariance with the lattice for a pair.
void origin_cross(const grid_lattice &lattice, double a_a, double a_b, bool pair, thread_team &team,
                  std::atomic<bool> &failed)
{
    const grid_origin &origin = *lattice.origin;
    grid_origin_table table_a{a_a, origin.radius, origin.table_step, origin.table_count,
                              origin.tables};
    grid_origin_table table_b{a_b, origin.radius, origin.table_step, origin.table_count,
                              origin.tables + origin.table_count};
    const std::int64_t entry_tasks = (origin.table_count + 255) / 256;
    std::int64_t task;
    while (team.take(2 * entry_tasks, task)) {
        const bool second = task >= entry_tasks;
        if (second && !pair)
            continue;
        const std::int64_t begin = (task % entry_tasks) * 256;
        fill_grid_origin_table(second ? a_b : a_a, origin.radius, origin.table_step, begin,
                               std::min(origin.table_count, begin + 256),
                               origin.tables + (second ? origin.table_count : 0));
    }
    team.sync();
    const std::int64_t row_tasks = (lattice.m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    while (team.take(row_tasks, task))
        grid_origin_covariance(origin.x, origin.y, lattice.axis_x.delta, lattice.axis_y.delta,
                               lattice.m_x, lattice.m_y, table_a, pair ? &table_b : nullptr,
                               task * bin_rows_per_task,
                               std::min(lattice.m_x, (task + 1) * bin_rows_per_task), origin.cross);
    team.sync();
    lattice.plan.execute_shared(origin.cross, team, failed);
    team.sync();
}

// The lattice's FFT of the bins, its second step on the column blocks the
// points read only: a block's values do not depend on which others run,
// so the bits are those of the whole transform. On a 1344-square lattice
// under a 1024-square grid that leaves out a quarter of the second step.
void transform_read_columns(const grid_lattice &lattice, thread_team &team,
                            std::atomic<bool> &failed)
{
    std::int64_t task;
    while (team.take(lattice.plan.row_tasks(), task))
        if (!lattice.plan.execute_row(lattice.bins, task))
            failed.store(true);
    team.sync();
    while (team.take(lattice.column_block_count, task))
        if (!lattice.plan.execute_column_block(lattice.bins, lattice.column_blocks[task]))
            failed.store(true);
    team.sync();
}

// The column blocks of `plan` that hold the columns the points of axis_y
// read, and column 0 where `origin_column`, ascending and each once, into
// blocks (room for plan.column_tasks()); their count.
std::int64_t read_column_blocks(const fft_plan &plan, const lattice_axis &axis_y,
                                std::int64_t m_y, bool origin_column, std::int64_t *blocks)
{
    const std::int64_t count = plan.column_tasks();
    // A grid too small to split runs one plan of the whole transform, as
    // its row task: no column blocks.
    if (count == 0)
        return 0;
    std::fill(blocks, blocks + count, 0);
    if (origin_column)
        blocks[plan.column_block(0)] = 1;
    for (std::int64_t j = 0; j < axis_y.count; ++j)
        blocks[plan.column_block(wrap(axis_y.index(j), m_y))] = 1;
    std::int64_t read = 0;
    for (std::int64_t b = 0; b < count; ++b)
        if (blocks[b])
            blocks[read++] = b;
    return read;
}

// The lattice's part of the field with the components of `nodes`, into
// g.sum; `filled` where interpolation_holds has left every component's
// amplitudes in the quadrants. A team shares every phase by rows of bins,
// rows of points or quadrants; each value is computed by one member in the
// one-thread order, so the bits do not depend on the team.
int synthesise_grid(const grid_lattice &lattice, const low_rank &nodes, bool filled)
{
    const allocator &memory = default_allocator();
    const int rank = nodes.rank();
    const std::int64_t m_x = lattice.m_x, m_y = lattice.m_y;
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::int64_t cells = q_x * q_y, nodes_count = lattice.n_x * lattice.n_y;
    point_coefficients coefficients(memory, nodes, lattice.h, nodes_count, true);
    if (!coefficients.ok())
        return no_memory;
    // Every component's amplitudes at once where they fit (more quadrants
    // to fill side by side), otherwise a pair's before each FFT.
    const bool all_at_once = lattice.quadrant_slots >= rank;
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const std::int64_t point_tasks = (lattice.n_x + point_rows_per_task - 1) / point_rows_per_task;
    const std::int64_t sum_tasks = (nodes_count + sum_nodes_per_task - 1) / sum_nodes_per_task;
    std::atomic<bool> failed{false};
    auto work = [&](int member, thread_team &team) {
        double *scratch = lattice.row_scratch + member * grid_spectrum::row_scratch_size(q_y);
        std::int64_t task;
        // The sum cleared alongside: 8 bytes a node of fresh memory, on
        // large grids too much for one member.
        while (team.take(coefficients.blocks() + sum_tasks, task)) {
            if (task < coefficients.blocks()) {
                coefficients.fill_block(task);
                continue;
            }
            const std::int64_t begin = (task - coefficients.blocks()) * sum_nodes_per_task;
            std::fill(lattice.sum + begin,
                      lattice.sum + std::min(nodes_count, begin + sum_nodes_per_task), 0.0);
        }
        team.sync();
        const auto fill = [&](int first, int count) {
            fill_amplitudes(lattice, nodes, first, count, nullptr, 0.0, team, scratch);
            team.sync();
        };
        if (all_at_once && !filled)
            fill(0, rank);
        for (int first = 0; first < rank; first += 2) {
            const bool pair = first + 1 < rank;
            if (!all_at_once)
                fill(first, pair ? 2 : 1);
            const double *amp_a = lattice.quadrants + (first % lattice.quadrant_slots) * cells;
            const double *amp_b =
                pair ? lattice.quadrants + ((first + 1) % lattice.quadrant_slots) * cells : nullptr;
            const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
            if (lattice.origin && lattice.origin->cross)
                origin_cross(lattice, grid_density::exponent(h_a), grid_density::exponent(h_b),
                             pair, team, failed);
            const origin_pair amplitudes = origin_pair_of(nodes, first, pair, nullptr);
            while (team.take(bin_tasks, task)) {
                const std::int64_t begin = task * bin_rows_per_task;
                const std::int64_t end = std::min(m_x, begin + bin_rows_per_task);
                drive_rows(lattice, amp_a, amp_b, begin, end);
                if (lattice.origin)
                    origin_rows(lattice, amplitudes, amp_a, amp_b, begin, end,
                                lattice.origin->partial + 2 * task);
            }
            team.sync();
            // Every member sums the tasks' parts of the origin in one order.
            double origin_a = 0.0, origin_b = 0.0;
            for (std::int64_t b = 0; lattice.origin && b < bin_tasks; ++b) {
                origin_a += lattice.origin->partial[2 * b];
                origin_b += lattice.origin->partial[2 * b + 1];
            }
            transform_read_columns(lattice, team, failed);
            if (!lattice.origin) {
                origin_a = lattice.bins[0];
                origin_b = lattice.bins[1];
            }
            while (team.take(point_tasks, task))
                for (std::int64_t k = task * point_rows_per_task;
                     k < std::min(lattice.n_x, (task + 1) * point_rows_per_task); ++k) {
                    const std::int64_t row = wrap(lattice.axis_x.index(k), m_x) * m_y,
                                       j0 = k * lattice.n_y;
                    add_pair_values(
                        coefficients, first, pair, j0, lattice.n_y,
                        [&](std::int64_t j) {
                            return row + wrap(lattice.axis_y.index(j - j0), m_y);
                        },
                        lattice.bins, origin_a, origin_b, lattice.sum);
                }
            // The next pair overwrites the bins and, a pair at a time, the
            // amplitudes.
            team.sync();
        }
    };
    thread_team::run(lattice.threads, work);
    return failed.load() ? no_memory : added;
}

// Whether `nodes` interpolate every bin's amplitude within
// amplitude_tolerance at the lowest exponent, from the components'
// amplitudes alone (filled as many at a time as the quadrant slots hold),
// without their transforms: a rank that misses then costs its fills, not
// its FFTs. -1 where memory ran out.
int interpolation_holds(const grid_lattice &lattice, const low_rank &nodes, double low)
{
    const int rank = nodes.rank();
    const std::int64_t q_x = lattice.m_x / 2 + 1, q_y = lattice.m_y / 2 + 1, cells = q_x * q_y;
    lowest_exponent_check lowest(default_allocator(), nodes, low, cells);
    if (!lowest.ok())
        return -1;
    const std::int64_t check_tasks = (cells + check_cells_per_task - 1) / check_cells_per_task;
    const int slots = lattice.quadrant_slots;
    auto work = [&](int member, thread_team &team) {
        double *scratch = lattice.row_scratch + member * grid_spectrum::row_scratch_size(q_y);
        std::int64_t task;
        for (int first = 0; first < rank; first += slots) {
            const int count = std::min(slots, rank - first);
            fill_amplitudes(lattice, nodes, first, count, first == 0 ? lowest.masses() : nullptr,
                            low, team, scratch);
            team.sync();
            while (team.take(check_tasks, task))
                for (int k = first; k < first + count; ++k)
                    lowest.add(k, lattice.quadrants + (k % slots) * cells, 1,
                               task * check_cells_per_task, (task + 1) * check_cells_per_task);
            team.sync();
        }
    };
    thread_team::run(lattice.threads, work);
    return lowest.holds() ? 1 : 0;
}

// The fewest components that hold the interpolation (see
// amplitude_tolerance): from the exponentials' rank `first` up, each rank
// checked by interpolation_holds, up to the guarded rank, which the pole's
// bound holds and which is taken unchecked. A rank that misses costs its
// fills only; the one that holds leaves its amplitudes for the synthesis
// (`filled`) where the quadrant slots hold them all. 0 where memory ran
// out. The choice depends on the exponents and the lattice alone, never on
// the team.
int grid_rank(const grid_lattice &lattice, int first, int guarded, double low, double high,
              double log_centre, bool &filled)
{
    filled = false;
    for (int rank = first; rank < guarded; ++rank) {
        const int holds = interpolation_holds(lattice, low_rank(rank, low, high, log_centre), low);
        if (holds < 0)
            return 0;
        if (holds) {
            filled = lattice.quadrant_slots >= rank;
            return rank;
        }
    }
    return guarded;
}

// The white noise's table and the quadrant's logarithms, by rows.
void prepare_grid(std::uint32_t seed, const grid_spectrum &spectrum, const noise_rows &rows,
                  std::int64_t m_x, std::int64_t m_y, double *noise, double *second_noise,
                  double *log_radius2, int threads)
{
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const std::int64_t quadrant_tasks = (q_x + bin_rows_per_task - 1) / bin_rows_per_task;
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(quadrant_tasks, task))
            spectrum.prepare_quadrant(q_y, task * bin_rows_per_task,
                                      std::min(q_x, (task + 1) * bin_rows_per_task), log_radius2);
        team.sync();
        // The white noise, and z' for an origin off the lattice, in one
        // layout: tasks [0, bin_tasks) the noise's rows, the rest z''s.
        const std::int64_t tables = second_noise ? 2 : 1;
        while (noise && team.take(tables * bin_tasks, task)) {
            const bool second = task >= bin_tasks;
            const std::int64_t begin = (task % bin_tasks) * bin_rows_per_task;
            gaussian_stream normals(seed, second ? origin_noise_lane : 0);
            normals.skip(static_cast<std::uint64_t>(rows.draws[begin]));
            double *next = (second ? second_noise : noise) + rows.doubles[begin];
            for (std::int64_t kx = begin; kx < std::min(m_x, begin + bin_rows_per_task); ++kx)
                each_bin_of_row(kx, m_x, m_y,
                                [&](std::int64_t q, std::int64_t partner, std::int64_t) {
                                    tabulate_draw(normals, q == partner, next);
                                });
        }
    };
    thread_team::run(threads, work);
}

} // namespace

namespace {

// The grid's frame, as the line's (frame_line): where the origin is a node
// of both lattices within the nodes' span or pad on each axis, the lattice
// runs from it; else it spans the nodes, stretched to an origin within the
// pad on both axes (drawn jointly) or not (drawn on its own).
struct grid_frame {
    lattice_axis x, y;
    double radius = 0.0;
    bool off_lattice = false, origin_joint = false;
};

grid_frame frame_grid(const lattice_axis &axis_x, const lattice_axis &axis_y, double arrival)
{
    grid_frame frame{axis_x, axis_y};
    const lattice_axis window_x = window_of(axis_x), window_y = window_of(axis_y);
    const double radius = grid_lattice_radius(window_x, window_y, arrival);
    const auto pad = [&](const lattice_axis &axis) {
        return grid_cutoff_periods * two_pi / (radius * axis.delta);
    };
    const double pad_x = pad(window_x), pad_y = pad(window_y);
    const double distance_x = origin_distance(window_x), distance_y = origin_distance(window_y);
    const auto near = [](const lattice_axis &w, double distance, double pad_of) {
        return distance <= std::max(static_cast<double>(w.high) + 1.0, pad_of);
    };
    if (axis_x.origin_on_lattice && axis_y.origin_on_lattice &&
        near(window_x, distance_x, pad_x) && near(window_y, distance_y, pad_y)) {
        frame.radius = grid_lattice_radius(axis_x, axis_y, arrival);
        return frame;
    }
    frame.x = window_x;
    frame.y = window_y;
    frame.radius = radius;
    frame.off_lattice = true;
    frame.origin_joint = distance_x <= pad_x && distance_y <= pad_y;
    if (frame.origin_joint) {
        extend_to_origin(frame.x);
        extend_to_origin(frame.y);
    }
    return frame;
}

} // namespace

int grid_on_lattice(std::uint32_t seed, const double *h, std::int64_t n_x, std::int64_t n_y,
                    const lattice_axis &given_x, const lattice_axis &given_y, double arrival,
                    double *out, std::size_t table_budget, int threads, int *components)
{
    const allocator &memory = default_allocator();
    const double cutoff_radius = grid_series::cutoff(arrival);
    const grid_frame frame = frame_grid(given_x, given_y, arrival);
    const lattice_axis &axis_x = frame.x, &axis_y = frame.y;
    const double radius = frame.radius;
    const std::int64_t m_x = lattice_fft_size(axis_x, radius, grid_cutoff_periods, 1 << 14);
    const std::int64_t m_y = lattice_fft_size(axis_y, radius, grid_cutoff_periods, 1 << 14);
    if (m_x == 0 || m_y == 0 || m_x * m_y > (std::int64_t{1} << 26))
        return not_applicable;
    // Every alias the cut-off disk reaches is summed cell by cell: beyond
    // max_alias_reach periods (spacings far coarser than the head's last
    // wavelength) that sum would dominate the call.
    if (radius * std::max(axis_x.delta, axis_y.delta) > max_alias_reach * two_pi)
        return not_applicable;
    const double bin_x = two_pi / (static_cast<double>(m_x) * axis_x.delta);
    const double bin_y = two_pi / (static_cast<double>(m_y) * axis_y.delta);
    const grid_spectrum spectrum(bin_x, bin_y, two_pi / axis_x.delta, two_pi / axis_y.delta,
                                 radius);
    // Spacings hundreds of times apart need that many aliases per bin
    // along the finer period.
    if (spectrum.exact_aliases() > max_aliases_per_bin)
        return not_applicable;

    const std::int64_t nodes_count = n_x * n_y;
    double low, high;
    value_range(h, nodes_count, low, high);
    const double log_low = std::log(std::max(radius, std::min(bin_x, bin_y)));
    const double corner = 0.5 * std::hypot(two_pi / axis_x.delta, two_pi / axis_y.delta);
    const double log_top = std::log(std::max(radius, corner)) + alias_slack;
    const int quick_rank =
        low_rank::rank_for(log_low, log_top, low, high, grid_exponential_tolerance);
    const int guarded = guarded_rank(quick_rank, low, high);
    if (guarded == 0)
        return exponent_range;
    const double log_centre = 0.5 * (log_top + log_low);

    // Folded masses depend on |cx| and |cy| only: one quadrant per component.
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::size_t bins_count = static_cast<std::size_t>(m_x * m_y);
    const std::size_t quadrant_count = static_cast<std::size_t>(q_x * q_y);
    // With several FFTs the white noise is drawn once, while its table
    // fits, and every component's amplitudes are filled at once, while
    // theirs does.
    const bool tabulated = guarded > 2 && 8 * bins_count <= table_budget;
    const int quadrant_slots = 8 * quadrant_count * guarded <= table_budget ? guarded : 2;
    // The team's size from the work, a bin per component (the transform
    // most of it) at grid_bin_cost.
    if (threads <= 0)
        threads = threads_for(grid_bin_cost * static_cast<double>(bins_count) * quick_rank,
                                    {});
    buffer work(memory, 16 * bins_count);
    buffer quadrants(memory, 8 * quadrant_count * static_cast<std::size_t>(quadrant_slots));
    buffer log_radius2(memory, 8 * quadrant_count);
    buffer node_tables(memory, 8 * static_cast<std::size_t>(grid_spectrum::node_table_size(q_y) *
                                                            (quadrant_slots + 1)));
    buffer row_scratch(memory, 8 * static_cast<std::size_t>(
                                       grid_spectrum::row_scratch_size(q_y) * threads));
    buffer sum(memory, 8 * static_cast<std::size_t>(nodes_count));
    buffer noise_table(memory);
    const noise_rows rows(memory, m_x, m_y);
    if (!work.ok() || !quadrants.ok() || !log_radius2.ok() || !node_tables.ok() ||
        !row_scratch.ok() || !sum.ok() ||
        !rows.ok() || (tabulated && !noise_table.allocate(8 * bins_count)))
        return no_memory;
    // The origin off the lattice: its covariance's tables reach as far as
    // the largest exponent's C stays above 1e-3 of C(0), at steps of a
    // quarter of the finer spacing, or of 1/32 of the cut-off's wavelength
    // where that is shorter (the cubic's error then stays below 1e-5 of
    // the oscillation).
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const double table_step =
        std::min(0.25 * std::min(axis_x.delta, axis_y.delta), two_pi / (32.0 * radius));
    const double table_reach =
        std::min(grid_negligible_distance(grid_density::exponent(high), radius,
                                          std::min(axis_x.delta, axis_y.delta)),
                 std::hypot(static_cast<double>(m_x) * axis_x.delta,
                            static_cast<double>(m_y) * axis_y.delta));
    const std::int64_t table_count =
        frame.origin_joint ? grid_origin_table_size(table_reach, table_step) : 0;
    buffer cross(memory), origin_tables(memory), partial(memory), second_noise(memory);
    const bool second_tabulated = frame.off_lattice && tabulated;
    if ((frame.origin_joint && (!cross.allocate(16 * bins_count) ||
                                !origin_tables.allocate(16 * static_cast<std::size_t>(table_count)))) ||
        (frame.off_lattice && !partial.allocate(16 * static_cast<std::size_t>(bin_tasks))) ||
        (second_tabulated && !second_noise.allocate(8 * bins_count)))
        return no_memory;
    const grid_origin origin{axis_x.origin,
                             axis_y.origin,
                             second_tabulated ? second_noise.data() : nullptr,
                             frame.origin_joint ? cross.data() : nullptr,
                             origin_tables.data(),
                             table_count,
                             table_step,
                             radius,
                             partial.data()};
    fft_plan plan;
    if (!plan.create(m_x, m_y, 1, work.data()))
        return no_memory;
    prepare_grid(seed, spectrum, rows, m_x, m_y, tabulated ? noise_table.data() : nullptr,
                 second_tabulated ? second_noise.data() : nullptr, log_radius2.data(), threads);

    buffer column_block_list(memory, 8 * static_cast<std::size_t>(plan.column_tasks() + 1));
    if (!column_block_list.ok())
        return no_memory;
    auto *column_blocks = reinterpret_cast<std::int64_t *>(column_block_list.data());
    const std::int64_t read_blocks =
        read_column_blocks(plan, axis_y, m_y, !frame.off_lattice, column_blocks);
    grid_lattice lattice{seed, h, n_x, n_y, axis_x, axis_y, spectrum, m_x, m_y, plan,
                         work.data(), quadrants.data(), quadrant_slots, log_radius2.data(),
                         node_tables.data(), row_scratch.data(), rows,
                         tabulated ? noise_table.data() : nullptr, sum.data(), threads,
                         column_blocks, read_blocks};
    if (frame.off_lattice)
        lattice.origin = &origin;
    bool filled = false;
    const int rank = grid_rank(lattice, quick_rank, guarded, low, high, log_centre, filled);
    if (rank == 0)
        return no_memory;
    if (components)
        *components = rank;
    const int status = synthesise_grid(lattice, low_rank(rank, low, high, log_centre), filled);
    if (status != added)
        return status;
    if (cutoff_radius < radius) {
        const int band = add_grid_band(seed, h, axis_x, axis_y, cutoff_radius, radius, high,
                                       sum.data(), threads);
        if (band != added)
            return band;
    }
    if (!all_finite(sum.data(), nodes_count))
        return not_finite;
    for (std::int64_t j = 0; j < nodes_count; ++j)
        out[j] += sum.data()[j];
    return added;
}

bool grid_lattice_covariance(const lattice_axis &axis_x, const lattice_axis &axis_y,
                             double arrival, double h, double *c, std::int64_t capacity,
                             std::int64_t &m_x, std::int64_t &m_y, double &lattice_radius)
{
    const double radius = grid_lattice_radius(axis_x, axis_y, arrival);
    lattice_radius = radius;
    m_x = lattice_fft_size(axis_x, radius, grid_cutoff_periods, 1 << 14);
    m_y = lattice_fft_size(axis_y, radius, grid_cutoff_periods, 1 << 14);
    if (m_x == 0 || m_y == 0 || m_x * m_y > capacity)
        return false;
    const grid_spectrum spectrum(two_pi / (static_cast<double>(m_x) * axis_x.delta),
                                 two_pi / (static_cast<double>(m_y) * axis_y.delta),
                                 two_pi / axis_x.delta, two_pi / axis_y.delta, radius);
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const allocator &memory = default_allocator();
    buffer work(memory, 16 * static_cast<std::size_t>(m_x * m_y));
    buffer quadrant(memory, 16 * static_cast<std::size_t>(q_x * q_y));
    buffer workspace(memory, 8 * static_cast<std::size_t>(grid_spectrum::quadrant_workspace(q_y)));
    fft_plan plan;
    if (!work.ok() || !quadrant.ok() || !workspace.ok() || !plan.create(m_x, m_y, 1, work.data()))
        return false;
    double *log_radius2 = quadrant.data() + q_x * q_y;
    spectrum.prepare_quadrant(q_y, 0, q_x, log_radius2);
    spectrum.fill_quadrant(grid_density::exponent(h), q_x, q_y, log_radius2, quadrant.data(),
                           workspace.data());
    double *bins = work.data();
    for (std::int64_t kx = 0; kx < m_x; ++kx)
        for (std::int64_t ky = 0; ky < m_y; ++ky) {
            const std::int64_t ax = std::min(kx, m_x - kx), ay = std::min(ky, m_y - ky);
            bins[2 * (kx * m_y + ky)] = quadrant.data()[ax * q_y + ay];
            bins[2 * (kx * m_y + ky) + 1] = 0.0;
        }
    if (!plan.execute(bins))
        return false;
    for (std::int64_t i = 0; i < m_x * m_y; ++i)
        c[i] = bins[2 * i];
    return true;
}

} // namespace remainder
} // namespace quorval
