/*
 * quorval.h -- simulation of multifractional random processes and fields.
 *
 * Quorval adds a random series into an array that the caller owns:
 *
 *   core_1d   a path X(t) at arbitrary points t[j] of a line,
 *   core_2d   a field X(x, y) at the nodes of a rectangular grid.
 *
 * Every point (node) carries its own exponent h[j], so the roughness of the
 * simulated process may vary from place to place. Term i of the series uses
 * the i-th arrival time Gamma_i of a unit-rate Poisson process, a random
 * phase and a random sign (line) or direction (grid):
 *
 *   line: out[j] = 2 * ( out0[j] + sum_i ((cos a - 1) cos th + sin a sin th)
 *                                        / Gamma_i^(h[j] + 1/2) ),
 *         a = t[j] * s_i * Gamma_i,  s_i = +-1,  th = theta_i
 *
 *   grid: out[j] = 2 pi^((h+1)/2) * ( out0[j] + sum_i ((cos phi - 1) cos th2
 *                                        + sin th2 sin phi) / Gamma_i^((h+1)/2) ),
 *         phi = (cos th1 x[k] + sin th1 y[l]) * sqrt(Gamma_i / pi)
 *
 * Calling convention
 * ------------------
 * Every argument is passed by address, scalar counts included, so that hosts
 * that pass everything by reference (Fortran, R's .C, Python ctypes) can call
 * the functions directly. Counts are 32-bit signed integers and are only
 * read. Arrays are contiguous IEEE 754 doubles; their lengths follow from the
 * counts. Nothing is returned: results are added into `out`.
 *
 * Contract shared by every kernel
 * -------------------------------
 *  - `out` is accumulated into, never cleared: pass zeros for a fresh
 *    realisation. Whatever it holds on entry is carried into the result and
 *    multiplied by the final factor together with the series.
 *  - Input arrays must not overlap `out`. Input arrays may overlap each other.
 *  - A count <= 0 makes the loop it bounds run no times: with n_terms <= 0,
 *    `out` is left exactly as it was; with no points or nodes nothing is
 *    read or written beyond the counts themselves.
 *  - Only the first n_points (line) or n_x*n_y (grid) elements of `h` and
 *    `out` are touched; nothing at or beyond those lengths is read or written.
 *  - No argument is validated; the caller guarantees the array lengths.
 *  - The kernels allocate nothing, take no lock, keep no state between calls
 *    and may be called concurrently from several threads, provided the calls
 *    do not share an `out` array. A call uses about 40 KiB of stack.
 *  - Non-finite inputs propagate through the arithmetic; they never crash.
 *
 * Randomness
 * ----------
 * Each call runs its own generator (SplitMix64 over a 32-bit seed) on its own
 * stack. The *_seeded kernels take the seed; the same seed and inputs give
 * the same bits on every CPU the library supports. core_1d and core_2d seed
 * from the calendar clock (whole seconds), so two calls within one second
 * draw the same terms. A call with N terms consumes exactly 3*N draws.
 *
 * Draw modes
 * ----------
 * The functions above draw each term from three 15-bit values (the "15-bit
 * law"): Gamma_1 then takes only 32 768 values, the smallest 1.5e-5. A
 * term's variance grows like Gamma^(1-2h) near 0, so for h near 1 much of
 * the process's variance sits at the small Gamma this law cannot reach, and
 * the 15-bit law falls short of the variances given below. Measured on
 * complete realisations (series plus remainder, the tool's default heads,
 * standard errors 0.3 to 1 %), it is usable for h <= 0.8 on the line
 * (0.85 over [0, 1]) and h <= 0.7 on the grid: within 1 % there, while at
 * h = 0.9 the line is 2 % short at lag delta, 5 % for Var X(1) and 14 % for
 * Var X(100) over [0, 100], at h = 0.95 15 % and 24 % over [0, 1], and the
 * grid 11 % at lag delta and 20 % at |x| = 1 at h = 0.9.
 *
 * The *_draws functions take a mode:
 *   QUORVAL_DRAWS_15    the 15-bit law, bit for bit the functions above
 *   QUORVAL_DRAWS_FULL  each increment -log1p(-V), V uniform on (0, 1) at
 *                       the full resolution of a double, the phase, sign
 *                       and direction uniform on 53 bits. Usable for
 *                       0 < h < 1 on the line and on the grid: measured
 *                       within 0.5 % (lag delta, the far end, the far
 *                       corner, [0, 100]) at h = 0.85, 0.9 and 0.95 on the
 *                       line and 0.7, 0.8 and 0.9 on the grid. As h -> 1
 *                       the variances below diverge and come more and
 *                       more from the smallest Gamma_1 (at h = 0.95 a
 *                       quarter of the first term's variance from
 *                       Gamma_1 < 1e-6), so sample moments over seeds
 *                       read low there in either mode.
 * The full mode's stream: term i (from 0) owns outputs 32 i + 1 ...
 * 32 i + 32 of a SplitMix64 started at the output mixer applied to (seed
 * XOR 0x46554C4C4C494E45) on the line, (seed XOR 0x46554C4C47524944) on
 * the grid. Output 32 i + 1 gives the phase (line) or direction (grid) u1,
 * 32 i + 2 the sign (u2 < 1/2: -1) or the grid's phase u2, each the top 53
 * bits over 2^53. V follows from output 32 i + 3 on: its binade from the
 * leading zeros of up to 15 outputs (V reaches 2^-960; all 960 bits zero
 * gives 2^-961), its 52 mantissa bits from the bits after the leading one
 * (and the next output when fewer than 52 are left). So a term takes 3
 * outputs nearly always, and a line and a grid of one seed are
 * independent: in the 15-bit law they share their arrival times, and their
 * values, while uncorrelated, are not independent (|X(1)| and |X(1, 0)| of
 * complete realisations correlate by +0.007, +0.02 and +0.20 at h = 0.2,
 * 0.5 and 0.8; in the full mode by 0.000, 0.001 and 0.005).
 * In both modes the same seed and inputs give the same bits on every CPU,
 * and a seed's fast and remainder calls follow its seeded kernel.
 */
#ifndef QUORVAL_H
#define QUORVAL_H

#define QUORVAL_VERSION_MAJOR 0
#define QUORVAL_VERSION_MINOR 1
#define QUORVAL_VERSION_PATCH 0
/* MAJOR*10000 + MINOR*100 + PATCH, compare with quorval_version_number(). */
#define QUORVAL_VERSION_NUMBER \
    (QUORVAL_VERSION_MAJOR * 10000 + QUORVAL_VERSION_MINOR * 100 + QUORVAL_VERSION_PATCH)

#if defined(QUORVAL_STATIC_DEFINE)
#  define QUORVAL_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(QUORVAL_BUILDING_LIBRARY)
#    define QUORVAL_API __declspec(dllexport)
#  else
#    define QUORVAL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define QUORVAL_API __attribute__((visibility("default")))
#else
#  define QUORVAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * core_1d_seeded -- add n_terms terms of the line series at n_points points.
 *
 *   h         in   n_points doubles   exponent of each point
 *   t         in   n_points doubles   abscissa of each point (any order,
 *                                     repeats allowed)
 *   n_terms   in   1 int              N, number of series terms
 *   n_points  in   1 int              number of points
 *   out       in/out n_points doubles accumulation array, one value per point
 *   seed      in   1 int              generator seed; its 32 bits are read as
 *                                     an unsigned value
 *
 * Reads h[0..n_points), t[0..n_points), *n_terms, *n_points, *seed.
 * Writes out[0..n_points) only. After the call
 *   out[j] = 2 * (out0[j] + S_j),
 * S_j being the sum of the N terms at point j. With N <= 0, out is unchanged
 * (not even doubled); with n_points <= 0, out is untouched.
 */
QUORVAL_API void core_1d_seeded(const double *h, const double *t, const int *n_terms,
                                const int *n_points, double *out, const int *seed);

/*
 * core_2d_seeded -- add n_terms terms of the grid series at n_x*n_y nodes.
 *
 *   h         in   n_x*n_y doubles    exponent of each node
 *   x         in   n_x doubles        first-axis coordinates
 *   y         in   n_y doubles        second-axis coordinates
 *   n_terms   in   1 int              N, number of series terms
 *   n_x, n_y  in   1 int each         grid shape
 *   out       in/out n_x*n_y doubles  accumulation array, one value per node
 *   seed      in   1 int              generator seed (32 bits, unsigned)
 *
 * Node (k, l) sits at (x[k], y[l]) and is element j = k*n_y + l of h and out:
 * the second axis varies fastest. n_x*n_y may exceed 2^31; indices are 64-bit.
 * Reads h, x, y and the counts; writes out[0..n_x*n_y) only. After the call
 *   out[j] = 2 * pi^((h[j]+1)/2) * (out0[j] + S_j),
 * the factor computed from each node's own exponent and applied exactly
 * once. With N <= 0, out is unchanged; with n_x <= 0 or n_y <= 0, out is
 * untouched.
 */
QUORVAL_API void core_2d_seeded(const double *h, const double *x, const double *y,
                                const int *n_terms, const int *n_x, const int *n_y,
                                double *out, const int *seed);

/*
 * core_1d_fast -- core_1d_seeded, fast on equally spaced and on scattered points.
 *
 * Same parameters, draws and realisation as core_1d_seeded. When the points
 * are equally spaced (every t[j] within 8 * 2^-52 * max|t| of the line
 * through t[0] and t[n_points-1]), the series is summed as a non-uniform
 * Fourier sum in O(k N + K n log n) instead of O(N n): the damping takes K
 * components in h, each term k of them on average (only those it needs).
 * K = k = 1 for constant h; for h over [0.2, 0.8] K is about 13 at 4 terms
 * a point and 17 to 18 at 100, about 22 for [0, 1.5] with N = 10^6. Each
 * value then agrees with core_1d_seeded within
 *   1e-11 * 2 * (|out0[j]| + sum_i |term_ij|)
 * (about 1e-13 in practice); the last bits may differ between CPUs.
 *
 * That bound holds where the rounding of each phase t[j] * Gamma_i to a
 * double, which the direct kernel makes and the fast sum cannot repeat,
 * stays well inside it: the fast sum runs only where
 *   2^-53 * T * sqrt(sum_i Gamma_i^(1 - 2h)) <= 0.05 * 1e-11 * S / 2,
 * T = max(|t[0]|, |t[n_points-1]|), S the sum of Gamma_i^-(h+1/2) over the
 * terms with T * Gamma_i >= 1, for the smallest and the largest h (Gamma_i
 * taken as i). In practice: T * sqrt(N) up to about 10^4 for h = 0.2 and
 * 3 * 10^4 for h = 0.5. With N = c / spacing terms on n points over
 * [0, L] that is c * n * L up to about 10^8 at h = 0.2: at the tool's
 * default c = 4, 10^5 points over [0, 100] but not over [0, 500]; at c = 100
 * (its default for the series alone), 10^4 points over [0, 50] but not
 * over [0, 200].
 *
 * At points in any other layout (any order, repeats, clusters) the terms'
 * frequencies s_i Gamma_i are spread onto a grid of M cells in frequency,
 * deconvolved and transformed by one FFT per component, and the same kernel
 * interpolates the result at each point: O(k N + K M log M + K n), M about
 * 2 L Gamma_N / pi cells for points spanning L (rounded up to a multiple of
 * 4 of a product of 2, 3, 5 and 7; about 2.5 n at the default head 4 /
 * delta). The agreement with core_1d_seeded and the rounding domain are as
 * above, T then the largest |t[j]| (measured: |fast - direct| within about
 * 1e-13 of 2 * (|out0[j]| + sum_i |term_ij|), 1.2e-12 with points over
 * [-30, 30]). Points that coincide (the same t and the same h) get the same
 * value; points at the origin keep out0 exactly, as on a regular line. One
 * core, n uniform random points on [0, 1] at the default head: 10^5 in
 * 49 ms and 10^6 in 0.59 s with h = 0.5 (1.8 and 2.2 times an evenly spaced
 * line of the same n; the direct kernel would take about 61 s and
 * 1.6 hours), 10^5 in 0.24 s and 10^6 in 3.2 s for h over [0.2, 0.8] (1.3
 * and 1.6 times). Its working memory: about 16 M G + 52 n bytes (68 n with
 * h varying) + 0.4 MiB a thread, G = min(K, max(1, 128 MiB / (16 M)))
 * grids (10^6 points at the default head: 41 MB a grid, 3 a pass). The grid
 * grows with L Gamma_N, not with n: at the series' own default of
 * 100 / delta terms it holds about 64 n cells, 1 KiB a point.
 *
 * Otherwise -- non-finite h or t, N <= 64, all points equal,
 * phases too large for the bound as above, sizes where the direct sum is
 * quicker, a range of h too wide for the low rank, or working memory not
 * available, FFTW's own included -- it runs core_1d_seeded itself and gives
 * its exact bits. Only the speed shows which path ran. Points at or next to
 * the origin are summed directly alongside the fast sum, however many.
 *
 * Unlike the kernels it allocates working memory, about
 *   16 * n_points + G * 32 * n_points + 0.5 MiB  bytes,
 * G = min(K, max(1, 128 MiB / (32 * n_points))) oversampled grids: at most
 * 16 bytes per point + max(32 bytes per point, 128 MiB) + 0.5 MiB, plus
 * 40 bytes per point summed directly near the origin and the FFT plan. If an
 * allocation fails it falls back as above; `out` is written only once the
 * sum is complete. Should FFTW itself run out of memory (in a build with the
 * library's private copy of FFTW, the default on Linux), that call and every
 * later fast call in the process run core_1d_seeded. Planning the FFT takes
 * a process-wide lock (FFTW's planner is not thread-safe), which a fork()
 * leaves free in the child; calls may still run concurrently. FFTW's tables
 * are freed when no call is using them, so nothing outlives a call. In a
 * build without FFTW 3 it always runs core_1d_seeded.
 */
QUORVAL_API void core_1d_fast(const double *h, const double *t, const int *n_terms,
                              const int *n_points, double *out, const int *seed);

/*
 * core_2d_fast -- core_2d_seeded, fast on equally spaced grids.
 *
 * Same parameters, draws and realisation as core_2d_seeded. When x and y are
 * each equally spaced (as for core_1d_fast; an axis of one coordinate always
 * is), the field is summed in O(k N + K n_x n_y log(n_x n_y)) with a 2-D
 * FFT (K about 11 to 15 for h varying over [0.2, 0.8], k about 8, a pass of
 * up to 8 components spreading every term that needs any of them), and
 * each value agrees with core_2d_seeded within
 *   1e-11 * F_j * 2 * (|out0[j]| + sum_i |term_ij|),
 * F_j = 2 * pi^((h[j]+1)/2) being the node's final factor. As on the line,
 * that holds where the phases' rounding stays well inside it: here the
 * phase bound is T = max|x| + max|y| times the radius sqrt(Gamma_i / pi),
 * and the fast sum runs only where
 *   2^-53 * T * sqrt(sum_i Gamma_i^-h / pi) <= 0.05 * 1e-11 * S / 2,
 * S the sum of Gamma_i^-((h+1)/2) over the terms with T r_i >= 1. The
 * tool's defaults, N = 1 / spacing^2 and pi / spacing^2, keep it on a 512^2
 * grid at h = 0.2 over [0, 10]^2, and N = 1 / spacing^2 over [0, 50]^2.
 * Otherwise it runs core_2d_seeded and gives its exact bits, with the same
 * fallbacks as core_1d_fast.
 *
 * Working memory: about 16 * n_x*n_y + G * 32 * f * n_x*n_y + 0.5 MiB bytes.
 * Each oversampled grid keeps the half of its cells that its real part
 * needs, and of those only the share f its terms can reach: the terms'
 * frequencies stay within sqrt(Gamma_N / pi), about sqrt(N / pi), so f =
 * min(1, r / pi + 24 / n_y) with r = sqrt(N / pi) times the y spacing (f =
 * 1 below 128 nodes a side): about 0.2 at N = 1 / spacing^2, 0.34 at pi /
 * spacing^2. G = min(K, 8, max(1, 128 MiB / (32 * f * n_x*n_y))) (K on a
 * grid of one row or column, as on the line): at most 16 bytes per node +
 * max(32 f bytes per node, 128 MiB) + 0.5 MiB, plus 40 bytes per node
 * summed directly near the origin and the FFT plan.
 */
QUORVAL_API void core_2d_fast(const double *h, const double *x, const double *y,
                              const int *n_terms, const int *n_x, const int *n_y,
                              double *out, const int *seed);

/*
 * core_1d_remainder -- add a Gaussian stand-in for the terms beyond n_terms.
 *
 * Same parameters as core_1d_seeded, plus the returned status. A series of
 * N terms misses every frequency above its last arrival time g = Gamma_N,
 * which leaves the paths too smooth at fine scales. Given g, the missing
 * terms have mean 0 and
 *   Cov(R(t), R(u)) = 2 int_g^inf [1 - cos wt - cos wu + cos w(t-u)]
 *                                  w^(-h_t - h_u - 1) dw,
 * the final factor 2 included. This function adds to out a Gaussian field
 * with that covariance, g taken from the seed's own draws (the 3*N draws of
 * core_1d_seeded, replayed: O(N), about 7.5 ms per 10^6 terms). So
 *   core_1d_fast(h, t, &n, &np, out, &seed);
 *   core_1d_remainder(h, t, &n, &np, out, &seed);
 * is the complete realisation: the series' N terms bit for bit, plus a
 * remainder that gives the total the untruncated series' covariance,
 *   Var X(t) = (2/h) Gamma(1-2h) cos(pi h) |t|^(2h)   (2 pi |t| at h = 1/2).
 * With N <= 0 the remainder is the whole process, as a Gaussian field.
 *
 * Its Gaussian draws come from their own SplitMix64 stream, started at the
 * SplitMix64 output mixer applied to (seed XOR 0x52454D41494E4445), and for
 * the low-frequency nodes to that plus 2^32. They are reproducible, and the
 * series' draws are not touched.
 *
 * Methods, by the points given:
 *  - Equally spaced points (as for core_1d_fast), at any offset: R = A -
 *    A(0), A stationary with density |w|^(-2h-1) above the cut-off, drawn
 *    by one FFT of length M per pair of components in h. Every frequency is
 *    folded onto the lattice's frequency cell exactly (the sums over aliases
 *    with closed-form tails). M = span + pad, the pad 8 wavelengths of the
 *    lattice's cut-off. Where the origin is a lattice point (t0 / delta
 *    within 1e-9 of an integer) inside the span or the pad, the span runs
 *    from the origin and A(0) is the transform's value there. Elsewhere the
 *    span is the points' own: an origin within the pad extends it to the
 *    origin, and A(0) is drawn bin by bin jointly with the lattice, with
 *    the exact covariance C(t_j) at every point (one more FFT per pair);
 *    an origin beyond the pad is drawn with the lattice's variance alone,
 *    its correlation with the points being below what the pad neglects. So
 *    a window far from the origin costs what the same window at 0 costs. The frequency grid makes the covariance periodic; with that
 *    pad its images stay below 16 g^(-2h-1) / (pad delta) = 0.32 g^(-2h)
 *    (|C(s)| <= 4 g^(-2h-1) / s), against 2 g^(-2h) / h for the remainder's
 *    own variance. Frequencies below one wavelength over the span, when the
 *    head is that short or absent, are taken by 32 quadrature nodes at the
 *    points. Measured: the lattice's covariance is within 1e-3 of the
 *    untruncated variogram at every lag, for heads from 0.01 to 10^5 terms
 *    per spacing and h from 0.1 to 0.8; the nodes are within 0.3 % of their
 *    integral. No head is too small, down to none.
 *    Cost O(K M log M + 32 n), not growing with N.
 *  - Otherwise, up to 1024 points: a dense Cholesky factor of the exact
 *    covariance (O(n^3); repeated points are allowed).
 *  - Otherwise (scattered points, any number, any order): the spectrum is
 *    split at a frequency W by a smooth taper (a normal distribution function
 *    of mean 3.5 W and deviation W / 2, rising from 0 at W to 1 at 6 W). The
 *    band below is drawn as a complex envelope on a lattice of M nodes, one
 *    FFT per component in h, and read at the points by 16-point Lagrange
 *    interpolation; the band above, whose covariance falls below 1.2e-5 of
 *    its variance beyond 8 / W, is drawn exactly within clusters of points
 *    less than 8 / W apart (the origin among them, for R = A - A(0)), by a
 *    dense Cholesky factor of each, independently between clusters; the band
 *    below two wavelengths over the points' span, for short heads or none,
 *    goes to 64 quadrature nodes at the points. W is the cut-off g or more,
 *    chosen from the gaps for the least estimated cost (for uniform random
 *    points at 4 terms a point W = g: clusters of 7 points on average, some
 *    70 at most). Measured against the closed form pair by pair (the drawn covariance, the lattice's bins through the
 *    same interpolation; 3000 to 20 000 uniform random points): within 2e-4
 *    of sqrt(Var R(t) Var R(u)) for the covariance and 1e-4 of the variogram
 *    at every lag for heads of 4 or more terms per point, h from 0.3 to 1.5;
 *    within 8e-4 and 6e-4 without a head; at the default head
 *    (quorval_default_terms: about 275 terms for 3000 points on [0, 1], a
 *    tenth of a term per point) 2e-3 and 2e-3, h from 0.3 to 0.8; with a
 *    head far shorter than a wavelength of the span (g = 30 on [0, 1]) 1e-2
 *    and 3e-3, the lattice's periodic images decaying like 1 / (g s). With h varying, the pairs take the tables' interpolation at h_t +
 *    h_u (within 3e-6 of the band's variance), each point's low band its own
 *    h by K components (as on a lattice), and the origin's A(0; h) is
 *    interpolated in h from Chebyshev nodes in its cluster. Time: O(K M log M
 *    + n + sum of cluster sizes squared), the points sorted by radix on their
 *    bits (input already in order is not resorted), M the span times 1.7 W
 *    rounded up to 2^k times 1, 9/8 or 25/16 (8.2 n for uniform random
 *    points at 4 terms a point, about 60 n for the whole process, whose pad
 *    is 4 spans), K FFTs for K components in h; one core, through this
 *    call: 10^5 uniform random points 31 ms and 10^6 points 0.31 s (6.9 and
 *    6.7 times an evenly spaced line of the same n), with the ramp [0.2,
 *    0.8] 0.13 s and 1.35 s (15 and 13 times). Memory: 16 M bytes plus about
 *    84 bytes per point (116 with h varying, and 16 bytes a bin, about 6 M,
 *    for the normals the components share) and 16 bytes times the largest
 *    cluster's size squared (10^6 points: about 0.2 GB). Points that
 *    coincide (the same t and the same h) get the same value; points closer
 *    than the doubles resolve at the band's scale take one value, their
 *    pivots in the factor falling to rounding level. It returns QUORVAL_NOT_APPLICABLE where a
 *    cluster would exceed 1024 points (more than that many points within 8 /
 *    W of each other with W limited by a lattice of 2^27 nodes) and
 *    QUORVAL_EXPONENT_RANGE for h within 1e-3 of 1 or a range of h whose
 *    interpolation at the origin would need more than 40 nodes (roughly h_max
 *    - h_min above 7 h_min, e.g. [0.1, 0.9]).
 * Frequencies below one wavelength over the span, when the head is that
 * short or absent, go to quadrature nodes at the points, 32 per wavelength
 * of that band's top frequency that the farthest point lies from the origin,
 * up to 32 such wavelengths; points farther out with so short a head return
 * QUORVAL_NOT_APPLICABLE. A sum that comes out non-finite returns
 * QUORVAL_NOT_FINITE with out untouched.
 * h varying: each bin's amplitude is interpolated in h at K Chebyshev nodes
 * (K = 1 for constant h, 6 for h over [0.2, 0.8] at the default head), all
 * driven by one white noise, so a point's value depends on its own h alone.
 * The interpolation is checked at the lowest h, where it is weakest; where
 * an amplitude there is off by more than 1e-6 of itself (wide ranges of h
 * with short heads), the call is made again with more nodes.
 *
 * Returns QUORVAL_ADDED (0) when the remainder was added, or one of the
 * other QUORVAL_* statuses below, with out untouched;
 * quorval_status_message names each.
 * With n_points <= 0 it returns 0 and touches nothing. Working memory: about
 * 16 M + 8 n_points bytes, and with h varying 16 n_points + 8 M more, plus
 * 8 (K + 2) (M/2 + 1) for the bins' amplitudes and noise computed once for
 * all K components while that fits in 256 MiB (dense path: 8 n^2).
 */
QUORVAL_API int core_1d_remainder(const double *h, const double *t, const int *n_terms,
                                  const int *n_points, double *out, const int *seed);

/*
 * core_2d_remainder -- the grid's remainder, as core_1d_remainder.
 *
 * Same parameters as core_2d_seeded. The frequencies xi of the terms beyond
 * N lie outside the disk of radius rho = sqrt(g / pi), and
 *   Cov(R(x), R(y)) = 2 int_{|xi| > rho} [1 - cos xi.x - cos xi.y
 *                        + cos xi.(x-y)] |xi|^(-h_x - h_y - 2) dxi,
 * the final factor included; the untruncated total has
 *   Var X(x) = 4 pi Gamma(1-h) / (4^h h Gamma(1+h)) |x|^(2h).
 * Both axes must be equally spaced, at any offset (a one-point axis always
 * is); the origin is drawn as on the line, jointly with the lattice where it
 * lies within the pad on both axes (the stationary covariance outside the
 * disk tabulated radially), on its own beyond. The synthesis runs on an M_x by M_y FFT,
 * M = span + pad per axis, the pad 4 wavelengths of the lattice's cut-off
 * radius (the images of the covariance decay like (rho s)^(-3/2) here);
 * about 540 per axis for 512 nodes and the default head of pi / delta^2
 * terms. Frequencies below two wavelengths over the longer span (short
 * heads, or none) go to 24 x 32 polar nodes at the nodes themselves: the
 * whole process on 512 x 512 takes about 0.5 s for constant h.
 * Measured: within 1e-3 of the untruncated variogram at every lag on equal
 * spacings, within 1.3e-3 on spacings 1.5 to 64 times apart (5 x 256 nodes
 * on the unit square). Returns as core_1d_remainder; grids off such a
 * lattice, a single node, a cut-off radius beyond 64 alias periods
 * (2 pi / delta: spacings far coarser than the head's last wavelength), or
 * spacings about 150 times apart or more (each bin would sum thousands of
 * aliases along the finer period) return 1 (there is no dense path on the
 * grid). Working memory: about 16 M_x M_y + 8 n_x n_y bytes, and with h
 * varying 16 n_x n_y + 4 M_x M_y more, plus 8 M_x M_y for the white noise
 * drawn once for all components while that fits in 256 MiB.
 */
QUORVAL_API int core_2d_remainder(const double *h, const double *x, const double *y,
                                  const int *n_terms, const int *n_x, const int *n_y,
                                  double *out, const int *seed);

/*
 * core_1d_seeded_draws, core_2d_seeded_draws, core_1d_fast_draws,
 * core_2d_fast_draws, core_1d_remainder_draws, core_2d_remainder_draws --
 * the functions without _draws, in a draw mode.
 *
 *   ...       in                      the parameters of the function
 *                                     without _draws, in its order
 *   draws     in   1 int              QUORVAL_DRAWS_FULL or QUORVAL_DRAWS_15
 *                                     (see Draw modes above)
 *
 * With QUORVAL_DRAWS_15 each gives the bits of its namesake. With
 * QUORVAL_DRAWS_FULL the terms follow the full mode, and everything else
 * stays as documented for the namesake: the fast twins agree with
 * core_*_seeded_draws in the same mode within their bound, falling back to
 * it where the fast sum does not apply, and the remainder takes Gamma_N
 * from the same mode's draws (the Gaussian draws are the same stream in
 * both modes), so
 *   core_1d_fast_draws(h, t, &n, &np, out, &seed, &draws);
 *   core_1d_remainder_draws(h, t, &n, &np, out, &seed, &draws);
 * is the complete realisation in that mode.
 *
 * Returns the namesake's status (QUORVAL_ADDED, 0, for the seeded and fast
 * ones), or QUORVAL_UNKNOWN_DRAWS, with out untouched, for any other value
 * of *draws, which is read first.
 */
#define QUORVAL_DRAWS_FULL 0
#define QUORVAL_DRAWS_15 15

QUORVAL_API int core_1d_seeded_draws(const double *h, const double *t, const int *n_terms,
                                     const int *n_points, double *out, const int *seed,
                                     const int *draws);
QUORVAL_API int core_2d_seeded_draws(const double *h, const double *x, const double *y,
                                     const int *n_terms, const int *n_x, const int *n_y,
                                     double *out, const int *seed, const int *draws);
QUORVAL_API int core_1d_fast_draws(const double *h, const double *t, const int *n_terms,
                                   const int *n_points, double *out, const int *seed,
                                   const int *draws);
QUORVAL_API int core_2d_fast_draws(const double *h, const double *x, const double *y,
                                   const int *n_terms, const int *n_x, const int *n_y,
                                   double *out, const int *seed, const int *draws);
QUORVAL_API int core_1d_remainder_draws(const double *h, const double *t, const int *n_terms,
                                        const int *n_points, double *out, const int *seed,
                                        const int *draws);
QUORVAL_API int core_2d_remainder_draws(const double *h, const double *x, const double *y,
                                        const int *n_terms, const int *n_x, const int *n_y,
                                        double *out, const int *seed, const int *draws);

/*
 * Statuses of core_1d_remainder and core_2d_remainder (and of the _draws
 * functions). On any status but QUORVAL_ADDED, out is exactly as it was.
 *
 *   QUORVAL_ADDED              the remainder was added
 *   QUORVAL_NOT_APPLICABLE     the points' layout has no method: more than
 *                              1024 points not evenly spaced on the line
 *                              within one cluster (see core_1d_remainder),
 *                              a grid axis not evenly spaced, a grid of one
 *                              node, or grid spacings too far apart
 *   QUORVAL_NO_MEMORY          working memory not available (FFTW's own
 *                              included), or no FFT in this build for more
 *                              than 1024 points
 *   QUORVAL_NON_FINITE_INPUT   a NaN or an infinity in t, x, y or h
 *   QUORVAL_EXPONENT_RANGE     h outside (0, 2) (outside (0, 1) with
 *                              n_terms <= 0), or a range of h too wide for
 *                              the interpolation in h (at scattered points
 *                              beyond 1024 also h within 1e-3 of 1)
 *   QUORVAL_PRECISION          the remainder cannot be computed in double
 *                              precision for these inputs: some h below
 *                              1e-12 (its variance grows as 1 / h, and the
 *                              sums lose their digits); refused before any
 *                              work
 *   QUORVAL_NOT_FINITE         the sum came out non-finite (spacings or
 *                              spans so extreme that the spectrum's powers
 *                              leave double range, e.g. a grid spacing of
 *                              1e-200 with h = 0.9); nothing added
 *   QUORVAL_UNKNOWN_DRAWS      a _draws function's draws argument is
 *                              neither QUORVAL_DRAWS_FULL nor
 *                              QUORVAL_DRAWS_15
 */
#define QUORVAL_ADDED 0
#define QUORVAL_NOT_APPLICABLE 1
#define QUORVAL_NO_MEMORY 2
#define QUORVAL_NON_FINITE_INPUT 3
#define QUORVAL_EXPONENT_RANGE 4
#define QUORVAL_PRECISION 5
#define QUORVAL_NOT_FINITE 6
#define QUORVAL_UNKNOWN_DRAWS 7

/*
 * quorval_status_message -- a short English sentence naming a status of
 * the remainder, e.g. "a NaN or an infinity in the coordinates or in h".
 * The string is static; do not free it. An unknown status gives
 * "unknown status".
 */
QUORVAL_API const char *quorval_status_message(int status);

/*
 * quorval_default_terms -- the term count the quorval tool, the Python and
 * the R packages take when none is given.
 *
 *   dimension  in  1 int         1 for a line, 2 for a grid
 *   x          in  n_x doubles   the line's points t, or the grid's x
 *   n_x        in  1 int         their count
 *   y, n_y     in                the grid's y and its count (not read for
 *                                a line)
 *   remainder  in  1 int         nonzero: the head of the complete process
 *                                (the series plus core_*_remainder); zero:
 *                                the series alone
 *
 * delta is the mean spacing (max - min) / (n - 1) of an axis' n points (1
 * where there is none: fewer than two points, no range, or a non-finite
 * value; a grid axis of one node takes the other's), and L = n delta its
 * span.
 *
 * The series alone must reach the spacing itself: 100 / delta on the line,
 * pi / delta^2 on the grid (delta of the finer axis).
 *
 * With the remainder every head gives the untruncated covariance; the head
 * is the cheapest one that keeps the series' own law:
 *   - The law. The Gaussian stand-in drops the fourth cumulant of the terms
 *     beyond Gamma_N. Over the untruncated increment's variance squared at
 *     the same lag, that dropped excess kurtosis is at most C / Gamma_N at
 *     every lag and every h in (0, 1): C = 0.1930 on the line, 0.0720 on
 *     the grid (the closed forms: docs/default-head.md). With E[1 / Gamma_N]
 *     = 1 / (N - 1) the head keeps it within 0.01 from N = 1 + C / 0.01: 21
 *     terms on the line, 9 on the grid.
 *   - The lattice. The head reaches the remainder's lattice, one wavelength
 *     over the span on the line (Gamma_N >= 2 pi / L) and a radius of two
 *     over the longer span on the grid (Gamma_N >= pi (4 pi / L)^2), so that
 *     no quadrature band is needed, which points far from the origin could
 *     not take: N is the least for which Gamma_N falls short but once in
 *     10^12 runs (by Chernoff's bound), 33 terms for the unit interval and
 *     about 640 for the unit square.
 *   - The cost. Past both, the N that minimises N + k M(N), M the
 *     remainder's lattice points: on the line n + 16 pi / (N delta), with k
 *     = 0.5, least at N = sqrt(8 pi / delta); on the grid the product over
 *     the axes of n + 8 pi / (sqrt(N / pi) delta), with k = 0.3 (the
 *     lattice's time per point over the head's per term, read once on one
 *     core from a sweep of heads): about 5 sqrt(n) terms for n points on
 *     [0, 1], and 64724 terms for a 1024^2 field on the unit square
 *     (1046529 before).
 * The count does not depend on h. Rounded up, at least 1. Returns 0 where
 * it exceeds 2147483647 (the caller must then give one) or for any other
 * dimension.
 */
QUORVAL_API int quorval_default_terms(const int *dimension, const double *x, const int *n_x,
                                      const double *y, const int *n_y, const int *remainder);

/*
 * core_1d -- core_1d_seeded seeded from the clock.
 *
 * The seed is the low 32 bits of the calendar time in whole seconds, read
 * before any argument. Two calls that start within the same second use the
 * same draws; a core_1d and a core_2d call in the same second share them.
 * Arguments and effects are those of core_1d_seeded.
 */
QUORVAL_API void core_1d(const double *h, const double *t, const int *n_terms,
                         const int *n_points, double *out);

/*
 * core_2d -- core_2d_seeded seeded from the clock, as for core_1d.
 */
QUORVAL_API void core_2d(const double *h, const double *x, const double *y,
                         const int *n_terms, const int *n_x, const int *n_y,
                         double *out);

/*
 * quorval_set_threads -- the threads of one fast call, for the whole process.
 *
 *   threads   in   1 int   at most this many threads per call (1, the
 *                          default, is the calling thread alone); 0 or less
 *                          is the CPUs the process may run on: its affinity
 *                          mask (sched_getaffinity on Linux: taskset, a
 *                          batch system's cpuset), read at each call, not
 *                          every online core; elsewhere the online cores
 *
 * A process-wide setting, read at the start of every later call of
 * core_1d_fast, core_2d_fast, core_1d_remainder and core_2d_remainder: each
 * such call then shares its own work among up to that many threads of its
 * own, started and joined within the call (the fast sum's spreading, FFT and
 * read-back, its direct prefix, and the direct kernel where it falls back to
 * it; the remainder's synthesis, where a line's FFTs run one at a time).
 * A call uses fewer where the work is too small to gain (about 2 ms of work
 * per thread on one core), and the calling thread alone when the system
 * cannot start more. Setting it while other
 * threads are inside such calls is safe (they may take the new count for
 * their later steps).
 *
 * The results do not depend on it: every value is computed by one thread
 * with the same operations in the same order whatever the count, so a seed
 * gives the same bits on 1, 2 or 15 threads. Calls made concurrently from
 * several threads each start their own, so a host that already runs one
 * call per core should leave it at 1. The direct kernels (core_1d, core_2d,
 * core_*_seeded) always run on the calling thread alone. In a build without
 * threads of its own (Windows) it is accepted and has no effect.
 */
QUORVAL_API void quorval_set_threads(const int *threads);

/*
 * quorval_threads -- the thread count in effect for one fast call: the last
 * value set (at most 256), the CPUs of the process's affinity mask for 0 or
 * less (at most 256), 1 in a build without threads.
 */
QUORVAL_API int quorval_threads(void);

/*
 * quorval_version_number -- QUORVAL_VERSION_NUMBER of the loaded library.
 * Compare with the header's macro to check that both match.
 */
QUORVAL_API int quorval_version_number(void);

/*
 * quorval_version_string -- "MAJOR.MINOR.PATCH (path)", where path names the
 * instruction-set path the kernels run on this CPU, e.g. "0.1.0 (avx2)".
 * The string is static; do not free it.
 */
QUORVAL_API const char *quorval_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVAL_H */
