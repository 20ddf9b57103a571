/*
 * Writes a computed path or field as a NetCDF-4 file. Both entry points open a NetcdfWriter on the
 * given name, declare dimensions, variables and attributes, end the definitions, then put the data
 * and close. The ids returned by the declaring calls are what the put calls take, so declarations
 * come first. Apart from the destructor's close, library calls have their status passed to
 * check(), which turns a failure into an exception. Fields go through put_transposed(), because
 * their layout in memory is not the one in the file.
 */
#include "netcdf_file.h"

#include <quorval.h>

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorval_cli {
namespace {

// `what` is the step or the name of the object being defined, so that the message tells which call
// failed.
void check(int status, const char *what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(std::string("NetCDF: ") + what + ": " + nc_strerror(status));
}

// An open file in define mode, closed on every way out. A file left by a
// failed write is removed with the OutputFile's temporary file.
class NetcdfWriter {
public:
    explicit NetcdfWriter(const std::string &file)
    {
        // NC_CLOBBER is needed because the OutputFile has already created the temporary file under
        // this name; a create that refuses existing files would fail.
        check(nc_create(file.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), "create");
        // Every value is written once: filling first would write it twice.
        int old_mode = 0;
        check(nc_set_fill(id_, NC_NOFILL, &old_mode), "set no fill");
    }
    // After close() the id is -1 and nothing is closed twice. The status is dropped here, since a
    // destructor must not throw; a writer that wants to know calls close() itself.
    ~NetcdfWriter()
    {
        if (id_ >= 0)
            nc_close(id_);
    }
    NetcdfWriter(const NetcdfWriter &) = delete;
    NetcdfWriter &operator=(const NetcdfWriter &) = delete;

    int dimension(const char *name, std::size_t length)
    {
        int dim = 0;
        check(nc_def_dim(id_, name, length, &dim), name);
        return dim;
    }

    // The last of `dims` varies fastest in the file, so {y, x} stores one row of x after another.
    // The data put later must follow that order.
    int variable(const char *name, nc_type type, std::vector<int> dims)
    {
        int var = 0;
        check(nc_def_var(id_, name, type, static_cast<int>(dims.size()), dims.data(), &var), name);
        return var;
    }

    // The length is passed explicitly, so no terminating NUL is stored. `var` may be NC_GLOBAL,
    // which attaches the text to the file itself.
    void text(int var, const char *name, const std::string &value)
    {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), name);
    }

    // `axis` is given for coordinates only; data variables leave it out.
    void described(int var, const char *long_name, const char *axis = nullptr)
    {
        text(var, "long_name", long_name);
        text(var, "units", "1"); // the kernels' units are the caller's; dimensionless in CF
        if (axis != nullptr)
            text(var, "axis", axis);
    }

    void run_facts(const char *title, const RunFacts &facts)
    {
        text(NC_GLOBAL, "Conventions", "CF-1.8");
        text(NC_GLOBAL, "title", title);
        text(NC_GLOBAL, "source", std::string("quorval ") + quorval_version_string());
        check(nc_put_att_int(id_, NC_GLOBAL, "n_terms", NC_INT, 1, &facts.terms), "n_terms");
        // The call takes the address of an unsigned int, which this local provides.
        const unsigned int seed = facts.seed;
        check(nc_put_att_uint(id_, NC_GLOBAL, "seed", NC_UINT, 1, &seed), "seed");
        text(NC_GLOBAL, "kernel", facts.kernel);
        text(NC_GLOBAL, "library_version", quorval_version_string());
        // Whether a Gaussian field stands in for the terms beyond n_terms.
        text(NC_GLOBAL, "remainder_added", facts.remainder_added ? "yes" : "no");
    }

    void end_definitions() { check(nc_enddef(id_), "end of definitions"); }

    // Writes the whole variable. The library takes the element count from the variable's
    // dimensions, not from the vector, so `values` must hold at least that many.
    void put(int var, const std::vector<double> &values)
    {
        check(nc_put_var_double(id_, var, values.data()), "write");
    }

    // Writes `count` full rows from row `first` of a two-dimensional variable. `values` holds
    // count · width doubles, row after row, and `width` must be the length of the second
    // dimension.
    void put_rows(int var, std::size_t first, std::size_t count, std::size_t width,
                  const double *values)
    {
        const std::size_t start[2] = {first, 0}, counts[2] = {count, width};
        check(nc_put_vara_double(id_, var, start, counts, values), "write");
    }

    void put_seeds(int var, const std::vector<unsigned int> &seeds)
    {
        check(nc_put_var_uint(id_, var, seeds.data()), "write seeds");
    }

    // Throws when the data did not all reach the file.
    void close()
    {
        // The id is cleared before the call, so that when check() throws, the destructor does not
        // close the same id again.
        const int id = id_;
        id_ = -1;
        check(nc_close(id), "close");
    }

private:
    int id_ = -1;
};

// The kernels lay out node (k, l) at k·n_y + l; the file holds (y, x). A
// band of y rows at a time is transposed into a buffer of about 4 MiB,
// never a second copy of the whole field.
void put_transposed(NetcdfWriter &file, int var, const std::vector<double> &by_x, std::size_t n_x,
                    std::size_t n_y)
{
    // 2^19 doubles are 4 MiB. With n_x = 1000 a band is 524 rows; a row wider than 2^19 would give
    // 0 and the loop would never advance, hence the lower bound of 1. Both n_x and n_y must be at
    // least 1.
    const std::size_t band = std::clamp<std::size_t>((std::size_t{1} << 19) / n_x, 1, n_y);
    std::vector<double> rows(band * n_x);
    for (std::size_t first = 0; first < n_y; first += band) {
        // The last band may be shorter: 1000 rows in bands of 524 leave 476.
        const std::size_t count = std::min(band, n_y - first);
        // For n_x = 3 and n_y = 2, node (1, 0) is read from by_x[2] and lands in rows[1]. `l`
        // counts from the start of the band, hence the added `first`.
        for (std::size_t k = 0; k < n_x; ++k)
            for (std::size_t l = 0; l < count; ++l)
                rows[l * n_x + k] = by_x[k * n_y + first + l];
        file.put_rows(var, first, count, n_x, rows.data());
    }
}

} // namespace

void write_path_netcdf(const std::string &file, const PathData &data)
{
    NetcdfWriter out(file);
    const int t_dim = out.dimension("t", data.t.size());
    const int t = out.variable("t", NC_DOUBLE, {t_dim});
    out.described(t, "t", "T");
    const int h = out.variable("h", NC_DOUBLE, {t_dim});
    out.described(h, "exponent h at each point (local Holder exponent)");
    // A single path gets no path dimension and no seed variable; the two ids below then stay -1
    // and are not used.
    const bool several = data.paths.size() > 1;
    int path_dim = -1, seeds = -1;
    if (several) {
        path_dim = out.dimension("path", data.paths.size());
        seeds = out.variable("seed", NC_UINT, {path_dim});
        out.text(seeds, "long_name", "generator seed of each path");
    }
    const int value = out.variable(
        "value", NC_DOUBLE, several ? std::vector<int>{path_dim, t_dim} : std::vector<int>{t_dim});
    out.described(value, "multifractional random path");
    out.run_facts("Multifractional path", data.facts);
    out.end_definitions();

    out.put(t, data.t);
    out.put(h, data.h);
    if (!several) {
        // data.paths must not be empty, as front() needs an element.
        out.put(value, data.paths.front());
    } else {
        std::vector<unsigned int> path_seeds(data.paths.size());
        for (std::size_t p = 0; p < data.paths.size(); ++p) {
            // Path p is labelled with the run's seed plus p: seed 7 and three paths give 7, 8, 9.
            path_seeds[p] = data.facts.seed + static_cast<unsigned int>(p);
            out.put_rows(value, p, 1, data.t.size(), data.paths[p].data());
        }
        out.put_seeds(seeds, path_seeds);
    }
    // Closing here rather than in the destructor lets a failure to flush the data reach the
    // caller.
    out.close();
}

void write_field_netcdf(const std::string &file, const FieldData &data)
{
    NetcdfWriter out(file);
    const int y_dim = out.dimension("y", data.y.size());
    const int x_dim = out.dimension("x", data.x.size());
    const int x = out.variable("x", NC_DOUBLE, {x_dim});
    out.described(x, "x", "X");
    const int y = out.variable("y", NC_DOUBLE, {y_dim});
    out.described(y, "y", "Y");
    const int h = out.variable("h", NC_DOUBLE, {y_dim, x_dim});
    out.described(h, "exponent h at each node (local Holder exponent)");
    const int value = out.variable("value", NC_DOUBLE, {y_dim, x_dim});
    out.described(value, "multifractional random field");
    out.run_facts("Multifractional field", data.facts);
    out.end_definitions();

    out.put(x, data.x);
    out.put(y, data.y);
    // The coordinates go out as they are; h and the field must each hold n_x · n_y values in the
    // kernels' order.
    put_transposed(out, h, data.h, data.x.size(), data.y.size());
    put_transposed(out, value, data.field, data.x.size(), data.y.size());
    out.close();
}

} // namespace quorval_cli
