#include "netcdf_file.h"

#include "history.h"
#include "pieces.h"

#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// A close that failed (a full disk while the compressed chunks are flushed)
// leaves the file open inside HDF5, whose exit handler then crashes trying
// to close it again.
std::atomic<bool> left_open{false};

constexpr const char *no_crs_wkt =
    "LOCAL_CS[\"quorval: no coordinate reference system given\",LOCAL_DATUM[\"none\",0],"
    "UNIT[\"unknown\",1],AXIS[\"x\",EAST],AXIS[\"y\",NORTH]]";

// An open file in define mode, closed on every way out. A file left by a
// failed write is removed with the OutputFile's temporary file.
class NetcdfWriter {
public:
    explicit NetcdfWriter(const std::string &file)
    {
        check(nc_create(file.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), "create");
        // Every value is written once: filling first would write it twice.
        int old_mode = 0;
        check(nc_set_fill(id_, NC_NOFILL, &old_mode), "set no fill");
    }
    ~NetcdfWriter()
    {
        if (id_ >= 0 && nc_close(id_) != NC_NOERR)
            left_open.store(true);
    }
    NetcdfWriter(const NetcdfWriter &) = delete;
    NetcdfWriter &operator=(const NetcdfWriter &) = delete;

    int dimension(const char *name, std::size_t length)
    {
        int dim = 0;
        check(nc_def_dim(id_, name, length, &dim), name);
        return dim;
    }

    // Deflated with the shuffle filter: the doubles' exponent bytes, alike
    // along a row, then sit together and compress. Level 1: nearly all of
    // the gain at a fraction of the time of higher levels. The bits read
    // back are the same.
    int variable(const char *name, nc_type type, std::vector<int> dims)
    {
        int var = 0;
        check(nc_def_var(id_, name, type, static_cast<int>(dims.size()), dims.data(), &var), name);
        check(nc_def_var_deflate(id_, var, 1, 1, 1), name);
        return var;
    }

    // The length is passed explicitly, so no terminating NUL is stored. `var` may be NC_GLOBAL,
    // which attaches the text to the file itself.
    void text(int var, const char *name, const std::string &value)
    {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), name);
    }

    void described(int var, const char *long_name)
    {
        text(var, "long_name", long_name);
        text(var, "units", "1"); // dimensionless in CF
    }

    // A coordinate has units only where --units gives them: GDAL takes a
    // coordinate of units "1" for no coordinate at all and loses the
    // georeferencing, and the kernels take the caller's coordinates in
    // whatever unit they are.
    void coordinate(int var, const char *name, const std::string &units,
                    const char *axis = nullptr)
    {
        text(var, "long_name", name);
        if (!units.empty())
            text(var, "units", units);
        if (axis != nullptr)
            text(var, "axis", axis);
    }

    // CF's grid mapping: a scalar variable whose crs_wkt (CF) and
    // spatial_ref (GDAL) hold the WKT, named by the data variables. Without
    // --crs it is a local (engineering) system with no datum, and the
    // global attribute crs says so: with none at all, terra takes
    // coordinates that look like degrees for WGS 84.
    // Its one value is written as 0 after the definitions: with no fill, a
    // value never written reads as whatever memory the reader had (ncdump
    // and xarray showed a different number at each read).
    int grid_mapping(const std::string &crs)
    {
        if (crs.empty())
            text(NC_GLOBAL, "crs", "none given: x and y are plain coordinates");
        const std::string wkt = crs.empty() ? no_crs_wkt : crs;
        int var = 0;
        check(nc_def_var(id_, "crs", NC_INT, 0, nullptr, &var), "crs");
        text(var, "crs_wkt", wkt);
        text(var, "spatial_ref", wkt);
        return var;
    }

    void put_zero(int var)
    {
        const int zero = 0;
        check(nc_put_var_int(id_, var, &zero), "write crs");
    }

    void run_facts(const char *title, const RunFacts &facts)
    {
        text(NC_GLOBAL, "Conventions", "CF-1.8");
        text(NC_GLOBAL, "title", title);
        text(NC_GLOBAL, "source", std::string("quorval ") + facts.library_version);
        if (!facts.history.empty())
            text(NC_GLOBAL, "history", facts.history);
        check(nc_put_att_int(id_, NC_GLOBAL, "n_terms", NC_INT, 1, &facts.terms), "n_terms");
        const unsigned int seed = facts.seed;
        check(nc_put_att_uint(id_, NC_GLOBAL, "seed", NC_UINT, 1, &seed), "seed");
        text(NC_GLOBAL, "kernel", facts.kernel);
        text(NC_GLOBAL, "library_version", facts.library_version);
        // Whether a Gaussian field stands in for the terms beyond n_terms.
        text(NC_GLOBAL, "remainder_added", facts.remainder_added ? "yes" : "no");
    }

    // Where the rows (points) of a piece lie in the whole run, for join.
    template <class Data> void piece(const Data &data)
    {
        if (data.piece)
            text(NC_GLOBAL, "quorval_piece", piece_note_text(note_of(data)));
    }

    // Chunks of whole rows, `rows` at a time, each band the writer puts
    // being whole chunks; a cache of two chunks, fully written ones evicted
    // first, so that they are compressed and go out as they come (the
    // library's default cache held some 55 MB of a 2048^2 field).
    void chunk_rows(int var, std::size_t rows, std::size_t columns)
    {
        const std::size_t sizes[2] = {rows, columns};
        check(nc_def_var_chunking(id_, var, NC_CHUNKED, sizes), "chunking");
        check(nc_set_var_chunk_cache(id_, var, 2 * rows * columns * sizeof(double), 7, 1.0f),
              "chunk cache");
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
        const int id = id_;
        id_ = -1;
        const int status = nc_close(id);
        if (status != NC_NOERR)
            left_open.store(true);
        check(status, "close");
    }

private:
    int id_ = -1;
};

// The kernels lay out node (k, l) at k·n_y + l; the file holds (y, x). A
// band of y rows at a time is transposed into a buffer of about 1 MiB (a
// chunk of the variable), never a second copy of the whole field.
std::size_t band_rows(std::size_t n_x, std::size_t n_y)
{
    return std::clamp<std::size_t>((std::size_t{1} << 17) / n_x, 1, n_y);
}

void put_transposed(NetcdfWriter &file, int var, const std::vector<double> &by_x, std::size_t n_x,
                    std::size_t n_y)
{
    const std::size_t band = band_rows(n_x, n_y);
    std::vector<double> rows(band * n_x);
    for (std::size_t first = 0; first < n_y; first += band) {
        const std::size_t count = std::min(band, n_y - first);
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
    // No axis attribute: CF's "T" would make t a time axis, which it need
    // not be.
    out.coordinate(t, "t", data.facts.units);
    const int h = out.variable("h", NC_DOUBLE, {t_dim});
    out.described(h, "exponent h at each point (local Holder exponent)");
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
    out.piece(data);
    out.end_definitions();

    out.put(t, data.t);
    out.put(h, data.h);
    if (!several) {
        out.put(value, data.paths.front());
    } else {
        std::vector<unsigned int> path_seeds(data.paths.size());
        for (std::size_t p = 0; p < data.paths.size(); ++p) {
            path_seeds[p] = data.facts.seed + static_cast<unsigned int>(p);
            out.put_rows(value, p, 1, data.t.size(), data.paths[p].data());
        }
        out.put_seeds(seeds, path_seeds);
    }
    out.close();
}

void write_field_netcdf(const std::string &file, const FieldData &data)
{
    NetcdfWriter out(file);
    const int y_dim = out.dimension("y", data.y.size());
    const int x_dim = out.dimension("x", data.x.size());
    const int x = out.variable("x", NC_DOUBLE, {x_dim});
    out.coordinate(x, "x", data.facts.units, "X");
    const int y = out.variable("y", NC_DOUBLE, {y_dim});
    out.coordinate(y, "y", data.facts.units, "Y");
    const int h = out.variable("h", NC_DOUBLE, {y_dim, x_dim});
    out.described(h, "exponent h at each node (local Holder exponent)");
    const int value = out.variable("value", NC_DOUBLE, {y_dim, x_dim});
    out.described(value, "multifractional random field");
    const int crs = out.grid_mapping(data.facts.crs);
    out.text(h, "grid_mapping", "crs");
    out.text(value, "grid_mapping", "crs");
    const std::size_t band = band_rows(data.x.size(), data.y.size());
    out.chunk_rows(h, band, data.x.size());
    out.chunk_rows(value, band, data.x.size());
    out.run_facts("Multifractional field", data.facts);
    out.piece(data);
    out.end_definitions();

    out.put_zero(crs);
    out.put(x, data.x);
    out.put(y, data.y);
    put_transposed(out, h, data.h, data.x.size(), data.y.size());
    put_transposed(out, value, data.field, data.x.size(), data.y.size());
    out.close();
}

// --- Reading pieces back, for quorval join ---

namespace {

// An open file for reading, closed on every way out. Every shape is checked
// against what the piece's note says before a value is read into arrays
// sized from the note.
class NetcdfReader {
public:
    explicit NetcdfReader(const std::string &file)
    {
        check(nc_open(file.c_str(), NC_NOWRITE, &id_), "open");
    }
    ~NetcdfReader() { nc_close(id_); }
    NetcdfReader(const NetcdfReader &) = delete;
    NetcdfReader &operator=(const NetcdfReader &) = delete;

    // The global text attribute, or nothing when there is none, it is not
    // text, or it is longer than `longest`.
    std::optional<std::string> text_attribute(const char *name, std::size_t longest) const
    {
        nc_type type = 0;
        std::size_t length = 0;
        if (nc_inq_att(id_, NC_GLOBAL, name, &type, &length) != NC_NOERR || type != NC_CHAR ||
            length > longest)
            return std::nullopt;
        std::string value(length, '\0');
        check(nc_get_att_text(id_, NC_GLOBAL, name, value.data()), name);
        return value;
    }

    bool has_global(const char *name) const
    {
        int attribute = 0;
        return nc_inq_attid(id_, NC_GLOBAL, name, &attribute) == NC_NOERR;
    }

    // The text attribute `name` of variable `var_name`, empty where either
    // is missing.
    std::string variable_text(const char *var_name, const char *name) const
    {
        int var = 0;
        nc_type type = 0;
        std::size_t length = 0;
        if (nc_inq_varid(id_, var_name, &var) != NC_NOERR ||
            nc_inq_att(id_, var, name, &type, &length) != NC_NOERR || type != NC_CHAR ||
            length > (1u << 16))
            return "";
        std::string value(length, '\0');
        check(nc_get_att_text(id_, var, name, value.data()), name);
        return value;
    }

    // A double variable with exactly these dimensions, in this order, of
    // these lengths; throws saying what differs.
    int variable(const char *name, const std::vector<std::pair<const char *, std::size_t>> &dims)
        const
    {
        int var = 0, count = 0;
        nc_type type = 0;
        if (nc_inq_varid(id_, name, &var) != NC_NOERR)
            throw std::runtime_error(std::string("has no variable ") + name);
        check(nc_inq_vartype(id_, var, &type), name);
        check(nc_inq_varndims(id_, var, &count), name);
        if (type != NC_DOUBLE || count != static_cast<int>(dims.size()))
            throw std::runtime_error(std::string("its variable ") + name +
                                     " is not what the tool writes");
        std::vector<int> ids(dims.size());
        check(nc_inq_vardimid(id_, var, ids.data()), name);
        for (std::size_t i = 0; i < dims.size(); ++i) {
            char dim_name[NC_MAX_NAME + 1] = {};
            std::size_t length = 0;
            check(nc_inq_dim(id_, ids[i], dim_name, &length), name);
            if (std::strcmp(dim_name, dims[i].first) != 0 || length != dims[i].second)
                throw std::runtime_error(std::string("its variable ") + name + " has " +
                                         dim_name + " of " + std::to_string(length) +
                                         ", its note says " + dims[i].first + " of " +
                                         std::to_string(dims[i].second));
        }
        return var;
    }

    void get(int var, double *values) const { check(nc_get_var_double(id_, var, values), "read"); }

    void get_rows(int var, std::size_t first, std::size_t count, std::size_t width,
                  double *values) const
    {
        const std::size_t start[2] = {first, 0}, counts[2] = {count, width};
        check(nc_get_vara_double(id_, var, start, counts, values), "read");
    }

private:
    int id_ = -1;
};

// The file's (y, x) variable back into the kernels' order at the piece's
// rows, a band of y rows at a time (as the writer's put_transposed).
void get_transposed(const NetcdfReader &file, int var, std::size_t first_row, std::size_t n_x,
                    std::size_t n_y, std::vector<double> &whole)
{
    const std::size_t band = std::clamp<std::size_t>((std::size_t{1} << 19) / n_x, 1, n_y);
    std::vector<double> rows(band * n_x);
    for (std::size_t first = 0; first < n_y; first += band) {
        const std::size_t count = std::min(band, n_y - first);
        file.get_rows(var, first, count, n_x, rows.data());
        for (std::size_t l = 0; l < count; ++l)
            for (std::size_t k = 0; k < n_x; ++k)
                whole[(first_row + k) * n_y + first + l] = rows[l * n_x + k];
    }
}

} // namespace

std::optional<std::uint64_t> hdf5_file_length(const std::string &file)
{
    unsigned char lead[56] = {};
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        return std::nullopt;
    const std::size_t got = std::fread(lead, 1, sizeof lead, in);
    std::fclose(in);
    if (got < 48 || std::memcmp(lead, "\x89HDF\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    // Where the end-of-file address sits, and the size of addresses, by the
    // superblock's version (as HDF5's file format describes it).
    std::size_t at = 0, address_size = 0;
    switch (lead[8]) {
    case 0:
        address_size = lead[13], at = 40;
        break;
    case 1:
        address_size = lead[13], at = 44;
        break;
    case 2:
    case 3:
        address_size = lead[9], at = 28;
        break;
    default:
        return std::nullopt;
    }
    if (address_size != 8 || at + 8 > got)
        return std::nullopt;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = length << 8 | lead[at + static_cast<std::size_t>(i)];
    return length;
}

bool netcdf_file_left_open() { return left_open.load(); }

NetcdfGeoreference read_netcdf_georeference(const std::string &file, bool field)
{
    const NetcdfReader in(file);
    const std::string crs = in.variable_text("crs", "crs_wkt");
    return {in.variable_text(field ? "x" : "t", "units"), crs == no_crs_wkt ? "" : crs};
}

std::optional<std::string> read_netcdf_note(const std::string &file)
{
    const NetcdfReader in(file);
    return in.text_attribute("quorval_piece", 4096);
}

std::optional<std::string> read_netcdf_history(const std::string &file)
{
    const NetcdfReader in(file);
    if (!in.has_global("history"))
        return "";
    return in.text_attribute("history", max_history_bytes);
}

void read_netcdf_rows(const std::string &file, const PieceNote &note, FieldArrays &whole)
{
    const NetcdfReader in(file);
    const std::size_t n_x = note.end - note.first, n_y = note.width;
    const int x = in.variable("x", {{"x", n_x}}), y = in.variable("y", {{"y", n_y}});
    const int h = in.variable("h", {{"y", n_y}, {"x", n_x}});
    const int value = in.variable("value", {{"y", n_y}, {"x", n_x}});
    in.get(x, whole.x.data() + note.first);
    std::vector<double> own_y(n_y);
    in.get(y, own_y.data());
    if (whole.y.empty())
        whole.y = own_y;
    else if (std::memcmp(own_y.data(), whole.y.data(), n_y * sizeof(double)) != 0)
        throw std::runtime_error("its y coordinates are not those of the other pieces");
    get_transposed(in, h, note.first, n_x, n_y, whole.h);
    get_transposed(in, value, note.first, n_x, n_y, whole.field);
}

void read_netcdf_points(const std::string &file, const PieceNote &note, PathArrays &whole)
{
    const NetcdfReader in(file);
    const std::size_t count = note.end - note.first, first = note.first;
    const int t = in.variable("t", {{"t", count}}), h = in.variable("h", {{"t", count}});
    const int value = note.width == 1 ? in.variable("value", {{"t", count}})
                                      : in.variable("value", {{"path", note.width}, {"t", count}});
    in.get(t, whole.t.data() + first);
    in.get(h, whole.h.data() + first);
    if (note.width == 1) {
        in.get(value, whole.paths.front().data() + first);
        return;
    }
    for (std::size_t p = 0; p < note.width; ++p)
        in.get_rows(value, p, 1, count, whole.paths[p].data() + first);
}

} // namespace quorval_cli
