// The tool's NetCDF and NumPy files and its figure, read back independently:
// NetCDF through the NetCDF library, NumPy by its published layout, and
// every value checked against the library's kernels for the same inputs.
#include "decoded_png.h"
#include "default_draws.h"
#include "tool_runner.h"

#include <quorval.h>

#include <gtest/gtest.h>
#include <netcdf.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

namespace fs = std::filesystem;

namespace {

using quorval_tool_tests::Picture;
using quorval_tool_tests::decode_png;
using quorval_tool_tests::read_file;
using quorval_tool_tests::ToolRun;
using quorval_tool_tests::parse_csv;
using quorval_tool_tests::Table;
using quorval_tool_tests::write_file;

// Each test runs the tool in a scratch directory of its own, so that the
// directory holds exactly the files the tool left.
class ToolFiles : public quorval_tool_tests::ToolInScratch {
protected:
    ToolFiles() : ToolInScratch("quorval_formats_") {}
};

using GridKernel = void (*)(const double *, const double *, const double *, const int *,
                            const int *, const int *, double *, const int *);
using LineKernel = void (*)(const double *, const double *, const int *, const int *, double *,
                            const int *);

GridKernel grid_kernel_named(const std::string &name)
{
    return name == "core_2d_fast_draws"     ? full_draws::core_2d_fast
           : name == "core_2d_seeded_draws" ? full_draws::core_2d_seeded
                                      : nullptr;
}

LineKernel line_kernel_named(const std::string &name)
{
    return name == "core_1d_fast_draws"     ? full_draws::core_1d_fast
           : name == "core_1d_seeded_draws" ? full_draws::core_1d_seeded
                                      : nullptr;
}

// The series by `kernel`, then the remainder beyond it unless series_only,
// as the tool adds it by default.
std::vector<double> grid_by_kernel(GridKernel kernel, const std::vector<double> &h_by_x,
                                   const std::vector<double> &x, const std::vector<double> &y,
                                   int terms, std::uint32_t seed, bool series_only = false)
{
    std::vector<double> out(x.size() * y.size(), 0.0);
    const int n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size());
    const int seed_bits = static_cast<int>(seed);
    kernel(h_by_x.data(), x.data(), y.data(), &terms, &n_x, &n_y, out.data(), &seed_bits);
    if (!series_only) {
        EXPECT_EQ(full_draws::core_2d_remainder(h_by_x.data(), x.data(), y.data(), &terms, &n_x, &n_y,
                                    out.data(), &seed_bits),
                  0);
    }
    return out;
}

std::vector<double> path_by_kernel(LineKernel kernel, const std::vector<double> &h,
                                   const std::vector<double> &t, int terms, std::uint32_t seed)
{
    std::vector<double> out(t.size(), 0.0);
    const int points = static_cast<int>(t.size());
    const int seed_bits = static_cast<int>(seed);
    kernel(h.data(), t.data(), &terms, &points, out.data(), &seed_bits);
    EXPECT_EQ(full_draws::core_1d_remainder(h.data(), t.data(), &terms, &points, out.data(), &seed_bits), 0);
    return out;
}

// --- NetCDF, through the NetCDF library ---

class NetcdfReader {
public:
    // The reader owns the open handle from here to its destructor. A failed open is kept in
    // status_ instead of thrown, so a test asserts opened() before it reads anything. Readers stay
    // local to a test: a copy would close the same id twice.
    explicit NetcdfReader(const fs::path &path)
    {
        status_ = nc_open(path.c_str(), NC_NOWRITE, &id_);
    }
    ~NetcdfReader()
    {
        // Only a successful open leaves a handle to close; after a failure id_ names no file.
        if (status_ == NC_NOERR)
            nc_close(id_);
    }
    bool opened() const { return status_ == NC_NOERR; }

    int format() const
    {
        // Zero is none of the library's format constants, so a failed inquiry cannot pass for
        // NC_FORMAT_NETCDF4.
        int format = 0;
        nc_inq_format(id_, &format);
        return format;
    }

    // Names come slowest-varying dimension first, so {"y", "x"} means that x runs fastest in the
    // flat array doubles() returns. A variable that does not exist gives an empty list, which
    // fails the comparison in the test.
    std::vector<std::string> dimensions_of(const char *variable) const
    {
        int var = 0, count = 0;
        std::vector<std::string> names;
        if (nc_inq_varid(id_, variable, &var) != NC_NOERR ||
            nc_inq_varndims(id_, var, &count) != NC_NOERR)
            return names;
        std::vector<int> dims(static_cast<std::size_t>(count));
        nc_inq_vardimid(id_, var, dims.data());
        for (const int dim : dims) {
            // NC_MAX_NAME does not count the terminating null, hence the extra byte.
            char name[NC_MAX_NAME + 1];
            nc_inq_dimname(id_, dim, name);
            names.emplace_back(name);
        }
        return names;
    }

    // Reads the whole variable flat, last dimension fastest, and lets the library convert any
    // numeric type to double. An unknown variable gives an empty vector.
    std::vector<double> doubles(const char *variable) const
    {
        int var = 0, count = 0;
        if (nc_inq_varid(id_, variable, &var) != NC_NOERR ||
            nc_inq_varndims(id_, var, &count) != NC_NOERR)
            return {};
        std::vector<int> dims(static_cast<std::size_t>(count));
        nc_inq_vardimid(id_, var, dims.data());
        // Starting from one makes a variable without dimensions come out as a single value.
        std::size_t size = 1;
        for (const int dim : dims) {
            std::size_t length = 0;
            nc_inq_dimlen(id_, dim, &length);
            size *= length;
        }
        std::vector<double> values(size);
        nc_get_var_double(id_, var, values.data());
        return values;
    }

    // The stored type is part of what is checked: a seed variable kept as anything but NC_UINT
    // gives an empty vector, even when its numbers are right.
    std::vector<unsigned int> uints(const char *variable) const
    {
        int var = 0;
        nc_type type = 0;
        if (nc_inq_varid(id_, variable, &var) != NC_NOERR || nc_inq_vartype(id_, var, &type) ||
            type != NC_UINT)
            return {};
        // Going through double loses nothing, since a double holds every integer up to 2^53
        // exactly and the largest unsigned int is 4294967295.
        const auto values = doubles(variable);
        return {values.begin(), values.end()};
    }

    // Global attributes only. One that is absent or not of type NC_CHAR reads as "(missing)", so
    // the comparison that fails shows the reason in its message.
    std::string text(const char *attribute) const
    {
        std::size_t length = 0;
        nc_type type = 0;
        if (nc_inq_att(id_, NC_GLOBAL, attribute, &type, &length) != NC_NOERR || type != NC_CHAR)
            return "(missing)";
        // The length comes from the inquiry because nc_get_att_text writes the characters without
        // a terminating null.
        std::string value(length, '\0');
        nc_get_att_text(id_, NC_GLOBAL, attribute, value.data());
        return value;
    }

    // Returns -1 for an attribute that is absent, of another type or not a single number. The
    // values asked for here, a term count and an unsigned seed, are not negative, so -1 is
    // unambiguous; long long also holds seed 4294967295 without wrapping.
    long long whole(const char *attribute, nc_type expected) const
    {
        nc_type type = 0;
        std::size_t length = 0;
        long long value = -1;
        if (nc_inq_att(id_, NC_GLOBAL, attribute, &type, &length) != NC_NOERR || type != expected ||
            length != 1)
            return -1;
        nc_get_att_longlong(id_, NC_GLOBAL, attribute, &value);
        return value;
    }

    // A variable's text attribute, "(missing)" where there is none.
    std::string text_of(const char *variable, const char *attribute) const
    {
        int var = 0;
        std::size_t length = 0;
        nc_type type = 0;
        if (nc_inq_varid(id_, variable, &var) != NC_NOERR ||
            nc_inq_att(id_, var, attribute, &type, &length) != NC_NOERR || type != NC_CHAR)
            return "(missing)";
        std::string value(length, '\0');
        nc_get_att_text(id_, var, attribute, value.data());
        return value;
    }

    // Whether the variable is stored deflated behind the shuffle filter.
    bool shuffled_and_deflated(const char *variable) const
    {
        int var = 0, shuffle = 0, deflate = 0, level = 0;
        return nc_inq_varid(id_, variable, &var) == NC_NOERR &&
               nc_inq_var_deflate(id_, var, &shuffle, &deflate, &level) == NC_NOERR &&
               shuffle == 1 && deflate == 1 && level >= 1;
    }

private:
    int id_ = -1;
    // Any code other than NC_NOERR would do as the start value: it means "not open" until the
    // constructor stores the result of nc_open.
    int status_ = NC_EBADID;
};

// The file's (y, x) arrays back in the kernels' order, node (k, l) at
// k·n_y + l.
std::vector<double> by_x(const std::vector<double> &by_y, std::size_t n_x, std::size_t n_y)
{
    // A transpose. With n_x = 5 and n_y = 4, node (k, l) = (2, 1) is read at 1·5 + 2 = 7 and
    // written at 2·4 + 1 = 9.
    std::vector<double> out(by_y.size());
    for (std::size_t l = 0; l < n_y; ++l)
        for (std::size_t k = 0; k < n_x; ++k)
            out[k * n_y + l] = by_y[l * n_x + k];
    return out;
}

// One run of the tool, with the kernel name its file must state. The name is written out here
// rather than taken from the file, so a wrong choice of kernel is noticed.
struct GridCase {
    const char *arguments;
    const char *kernel;
};

// A small grid on the direct kernel, a grid large enough that the file is
// written in several bands of rows, and a grid on the fast twin.
TEST_F(ToolFiles, NetcdfFieldHoldsTheKernelsBitsAndDescribesTheRun)
{
    for (const GridCase &grid :
         {GridCase{"--nx 5 --ny 4 --x -1:1 --y 0:2 --h 0.3:0.7 --terms 400 --seed 9 --exact",
                   "core_2d_seeded_draws"},
          GridCase{"--nx 1100 --ny 700 --h 0.25:0.75 --terms 40 --seed 4294967295 --exact "
                   "--series-only",
                   "core_2d_seeded_draws"},
          GridCase{"--nx 40 --ny 30 --x 0:2 --h 0.4 --terms 3000 --seed 5",
                   "core_2d_fast_draws"}}) {
        SCOPED_TRACE(grid.arguments);
        const ToolRun run = quorval(std::string("grid ") + grid.arguments + " --output f.nc");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(files_left(), std::set<std::string>{"f.nc"});
        const NetcdfReader file(work() / "f.nc");
        ASSERT_TRUE(file.opened());
        EXPECT_EQ(file.format(), NC_FORMAT_NETCDF4);
        EXPECT_EQ(file.dimensions_of("value"), (std::vector<std::string>{"y", "x"}));
        EXPECT_EQ(file.dimensions_of("h"), (std::vector<std::string>{"y", "x"}));
        EXPECT_EQ(file.text("kernel"), grid.kernel);
        EXPECT_EQ(file.text("library_version"), quorval_version_string());
        const bool series_only =
            std::string(grid.arguments).find("--series-only") != std::string::npos;
        EXPECT_EQ(file.text("remainder_added"), series_only ? "no" : "yes");
        EXPECT_EQ(file.text("Conventions"), "CF-1.8");

        const auto x = file.doubles("x"), y = file.doubles("y");
        const auto h = by_x(file.doubles("h"), x.size(), y.size());
        const long long terms = file.whole("n_terms", NC_INT);
        const long long seed = file.whole("seed", NC_UINT);
        ASSERT_GT(terms, 0);
        ASSERT_GE(seed, 0);
        const auto expected =
            grid_by_kernel(grid_kernel_named(file.text("kernel")), h, x, y, static_cast<int>(terms),
                           static_cast<std::uint32_t>(seed), series_only);
        EXPECT_EQ(by_x(file.doubles("value"), x.size(), y.size()), expected);
    }
}

TEST_F(ToolFiles, NetcdfPathsAreRowsOfConsecutiveSeeds)
{
    ASSERT_EQ(quorval("line --points 1 --terms 50 --seed 3 --output one.nc4").status, 0);
    const NetcdfReader one(work() / "one.nc4");
    ASSERT_TRUE(one.opened());
    EXPECT_EQ(one.dimensions_of("value"), std::vector<std::string>{"t"});

    const ToolRun run = quorval("line --points 301 --from -1 --to 2 --h 0.2:0.8 --terms 3000 "
                                "--seed 4294967295 --paths 3 --output paths.NC");
    ASSERT_EQ(run.status, 0) << run.err;
    const NetcdfReader file(work() / "paths.NC");
    ASSERT_TRUE(file.opened());
    EXPECT_EQ(file.dimensions_of("value"), (std::vector<std::string>{"path", "t"}));
    EXPECT_EQ(file.uints("seed"), (std::vector<unsigned int>{4294967295u, 0, 1}));
    EXPECT_EQ(file.whole("seed", NC_UINT), 4294967295LL);
    EXPECT_EQ(file.text("kernel"), "core_1d_fast_draws");
    const auto t = file.doubles("t"), h = file.doubles("h"), value = file.doubles("value");
    ASSERT_EQ(value.size(), 3 * t.size());
    for (std::uint32_t p = 0; p < 3; ++p) {
        const auto expected =
            path_by_kernel(line_kernel_named(file.text("kernel")), h, t, 3000, 4294967295u + p);
        EXPECT_EQ(
            std::vector<double>(value.begin() + p * t.size(), value.begin() + (p + 1) * t.size()),
            expected)
            << "path " << p;
    }
}

// --- NumPy, by the format's published layout ---

struct NpyFile {
    // Stays 0 when read_npy does not recognise the file.
    int major_version = 0;
    std::string header; // the dict, padding and newline included
    std::size_t data_start = 0;
    std::vector<double> data;
};

NpyFile read_npy(const fs::path &path)
{
    const std::string bytes = read_file(path);
    NpyFile npy;
    // Ten bytes are the shortest prefix that holds the magic, two version bytes and a two-byte
    // length. The hex escape ends before the N, which is not a hexadecimal digit, so the literal
    // is six bytes long.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
        return npy;
    npy.major_version = static_cast<unsigned char>(bytes[6]);
    // The width of the length field moves everything after it: the header text starts at byte 10
    // in version 1 and at byte 12 otherwise.
    const std::size_t length_bytes = npy.major_version == 1 ? 2 : 4;
    std::size_t length = 0;
    // Least significant byte first. The bytes 118 and 0 give length 118, which puts the data at 8
    // + 2 + 118 = 128, a multiple of 64 as the tests require.
    for (std::size_t b = 0; b < length_bytes; ++b)
        length |= std::size_t{static_cast<unsigned char>(bytes[8 + b])} << (8 * b);
    npy.data_start = 8 + length_bytes + length;
    npy.header = bytes.substr(8 + length_bytes, length);
    npy.data.resize((bytes.size() - npy.data_start) / sizeof(double));
    // Copied rather than read through a cast pointer, since the data need not be aligned for
    // double inside the string. The bytes are taken in the machine's own order, which has to be
    // little-endian to match '<f8'.
    std::memcpy(npy.data.data(), bytes.data() + npy.data_start, npy.data.size() * sizeof(double));
    return npy;
}

std::string without_padding(const std::string &header)
{
    // For a header of nothing but padding the search returns npos, and npos + 1 wraps to 0, which
    // gives an empty string.
    return header.substr(0, header.find_last_not_of(" \n") + 1);
}

// The coordinates carry units only with --units (GDAL takes units "1" for
// no coordinate and drops the georeferencing), the line's t no time axis,
// and a CRS only with --crs, as WKT in a CF grid mapping; without one the
// file says so, and its grid mapping is a local system with no datum (so
// that terra does not take coordinates like degrees for WGS 84). Every variable is shuffled and deflated.
TEST_F(ToolFiles, NetcdfCoordinatesUnitsAndCrs)
{
    const std::string wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
                            "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
                            "0.0174532925199433]]";
    write_file(work() / "crs.wkt", "\n" + wkt + "\n");
    const std::string grid = "grid --nx 6 --ny 5 --x 10:15 --y 40:44 --terms 50 --seed 2 ";
    ASSERT_EQ(quorval(grid + "--output plain.nc").status, 0);
    ASSERT_EQ(quorval(grid + "--units degrees --crs @crs.wkt --output geo.nc").status, 0);
    ASSERT_EQ(quorval(grid + "--crs '" + wkt + "' --output inline.nc").status, 0);
    ASSERT_EQ(quorval("line --points 9 --terms 50 --seed 2 --units s --output l.nc").status, 0);
    ASSERT_EQ(quorval("line --points 9 --terms 50 --seed 2 --output plain_line.nc").status, 0);

    const NetcdfReader plain(work() / "plain.nc"), geo(work() / "geo.nc");
    const NetcdfReader inline_crs(work() / "inline.nc");
    const NetcdfReader line(work() / "l.nc"), plain_line(work() / "plain_line.nc");
    ASSERT_TRUE(plain.opened() && geo.opened() && line.opened() && plain_line.opened());
    EXPECT_EQ(plain.text_of("x", "units"), "(missing)");
    EXPECT_EQ(plain.text_of("x", "axis"), "X");
    EXPECT_EQ(plain.text_of("value", "units"), "1");
    EXPECT_EQ(plain.text_of("value", "grid_mapping"), "crs");
    EXPECT_EQ(plain.text("crs"), "none given: x and y are plain coordinates");
    EXPECT_EQ(plain.text_of("crs", "crs_wkt").rfind(
                  "LOCAL_CS[\"quorval: no coordinate reference system given\"", 0),
              0u);
    EXPECT_EQ(geo.text_of("x", "units"), "degrees");
    EXPECT_EQ(geo.text_of("y", "units"), "degrees");
    EXPECT_EQ(geo.text_of("value", "grid_mapping"), "crs");
    EXPECT_EQ(geo.text_of("h", "grid_mapping"), "crs");
    EXPECT_EQ(geo.text_of("crs", "crs_wkt"), wkt);
    EXPECT_EQ(geo.text_of("crs", "spatial_ref"), wkt);
    EXPECT_EQ(geo.text("crs"), "(missing)");
    // Written, so that every reader reads the same (never memory of its own).
    EXPECT_EQ(plain.doubles("crs"), std::vector<double>{0.0});
    EXPECT_EQ(geo.doubles("crs"), std::vector<double>{0.0});
    EXPECT_EQ(inline_crs.text_of("crs", "crs_wkt"), wkt);
    EXPECT_EQ(geo.doubles("value"), plain.doubles("value"));
    EXPECT_EQ(line.text_of("t", "units"), "s");
    EXPECT_EQ(line.text_of("t", "axis"), "(missing)");
    EXPECT_EQ(plain_line.text_of("t", "units"), "(missing)");
    for (const char *variable : {"x", "y", "h", "value"})
        EXPECT_TRUE(geo.shuffled_and_deflated(variable)) << variable;
    for (const char *variable : {"t", "h", "value"})
        EXPECT_TRUE(line.shuffled_and_deflated(variable)) << variable;
}

struct OptionRefusal {
    std::string arguments;
    std::string says;
};

// --units and --crs are for NetCDF files, and --crs takes WKT alone (an
// EPSG code would need a geodesy library to turn into WKT).
TEST_F(ToolFiles, UnitsAndCrsAreCheckedFirst)
{
    write_file(work() / "bad.wkt", "PROJCS[\"x\"");
    const std::string grid = "grid --nx 4 --ny 3 --terms 20 --seed 1 ";
    const std::vector<OptionRefusal> cases{
        {grid + "--units m --output f.csv", "--units: is written into NetCDF files only"},
        {grid + "--crs 'GEOGCS[\"a\"]' --output f.npy", "--crs: is written into NetCDF"},
        {"line --points 4 --units s --output -", "--units: is written into NetCDF"},
        {grid + "--crs EPSG:4326 --output f.nc", "--crs: expected WKT"},
        {grid + "--crs @bad.wkt --output f.nc", "--crs: expected WKT"},
        {grid + "--crs 'GEOGCS[\"a\"]]' --output f.nc", "--crs: expected WKT"},
        {grid + "--crs @absent.wkt --output f.nc", "--crs: cannot read 'absent.wkt'"},
        {grid + "--units \"$(printf 'm\\001')\" --output f.nc", "--units: expected printable text"}};
    for (const auto &[arguments, says] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work() / "f.nc") || fs::exists(work() / "f.csv"));
    }
}

// The words a shell reads from `line` (bash: $'...' is POSIX since 2024,
// but older dashes lack it), through a file, so that no quoting of the test
// stands between the line and the shell.
std::vector<std::string> words_read_back(const fs::path &directory, const std::string &line)
{
    write_file(directory / "line.txt", line);
    const std::string command = "cd '" + directory.string() +
                                "' && bash -c 'eval \"set -- $(cat line.txt)\"; printf \"%s\\0\" \"$@\"'";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0);
    std::vector<std::string> words;
    for (std::size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
        words.push_back(out.substr(at, end - at));
    return words;
}

struct HistoryCase {
    std::string arguments;           // as sh reads them in the tool's runner
    std::vector<std::string> argv;   // what the tool receives after "quorval"
    std::string command_line;        // what its history says
};

// One line "YYYY-MM-DDThh:mm:ssZ: command": every word quoted so that a
// shell reads the command back word for word, control bytes and bytes
// beyond ASCII escaped, so that the line stays one printable line.
TEST_F(ToolFiles, NetcdfHistoryIsTheCommandLineAShellReadsBack)
{
    const std::string grid = "grid --nx 4 --ny 3 --terms 20 --seed 1";
    const std::vector<HistoryCase> cases{
        {grid + " --output f.nc",
         {"grid", "--nx", "4", "--ny", "3", "--terms", "20", "--seed", "1", "--output", "f.nc"},
         "quorval " + grid + " --output f.nc"},
        {grid + " --units \"it's \\\"m\\\" \\$HOME\" --output 'a b.nc'",
         {"grid", "--nx", "4", "--ny", "3", "--terms", "20", "--seed", "1", "--units",
          "it's \"m\" $HOME", "--output", "a b.nc"},
         "quorval " + grid + " --units 'it'\\''s \"m\" $HOME' --output 'a b.nc'"},
        {grid + " --units '' --output \"$(printf 'new\\nline\\tx\\033e')\".nc",
         {"grid", "--nx", "4", "--ny", "3", "--terms", "20", "--seed", "1", "--units", "",
          "--output", "new\nline\tx\033e.nc"},
         "quorval " + grid + " --units '' --output $'new\\nline\\tx\\x1be.nc'"},
        {grid + " --units 'a\\b' --crs @\"$(printf 'w\\\\\\n\\001')\".wkt --output f.nc",
         {"grid", "--nx", "4", "--ny", "3", "--terms", "20", "--seed", "1", "--units", "a\\b",
          "--crs", "@w\\\n\001.wkt", "--output", "f.nc"},
         "quorval " + grid + " --units 'a\\b' --crs $'@w\\\\\\n\\x01.wkt' --output f.nc"},
        {"line --points 5 --terms 20 --units 'µm' --output \"d'é.nc\"",
         {"line", "--points", "5", "--terms", "20", "--units", "µm", "--output", "d'é.nc"},
         "quorval line --points 5 --terms 20 --units $'\\xc2\\xb5m' --output $'d\\'\\xc3\\xa9.nc'"}};
    const std::string crs_name = "w\\\n\001.wkt";
    for (const auto &[arguments, argv, command_line] : cases) {
        SCOPED_TRACE(arguments);
        write_file(work() / crs_name, "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
                                      "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
                                      "UNIT[\"degree\",0.0174532925199433]]");
        const ToolRun run = quorval_with(arguments, [] { setenv("SOURCE_DATE_EPOCH", "0", 1); });
        ASSERT_EQ(run.status, 0) << run.err;
        fs::remove(work() / crs_name);
        ASSERT_EQ(files_left().size(), 1u);
        const NetcdfReader file(work() / *files_left().begin());
        const std::string history = file.text("history");
        EXPECT_EQ(history, "1970-01-01T00:00:00Z: " + command_line);
        std::vector<std::string> expected{"quorval"};
        expected.insert(expected.end(), argv.begin(), argv.end());
        EXPECT_EQ(words_read_back(work(), history.substr(22)), expected);
        for (const auto &name : files_left())
            fs::remove(work() / name);
    }
}

struct StampCase {
    const char *epoch;
    const char *stamp; // by hand, from the calendar
};

// The time is the start of the command in UTC, or SOURCE_DATE_EPOCH
// (reproducible-builds.org), with which the same command writes the same
// bytes twice; a malformed SOURCE_DATE_EPOCH is refused before any work
// for a NetCDF output, and plays no part in the other formats.
TEST_F(ToolFiles, NetcdfHistoryTimeIsUtcOrSourceDateEpoch)
{
    const std::string grid = "grid --nx 4 --ny 3 --terms 20 --seed 1 --output f.nc";
    for (const StampCase &stamp : {StampCase{"0", "1970-01-01T00:00:00Z"},
                                   StampCase{"951782400", "2000-02-29T00:00:00Z"},
                                   StampCase{"1700000000", "2023-11-14T22:13:20Z"},
                                   StampCase{"4107542399", "2100-02-28T23:59:59Z"},
                                   StampCase{"253402300799", "9999-12-31T23:59:59Z"}}) {
        SCOPED_TRACE(stamp.epoch);
        const auto at_epoch = [&] { setenv("SOURCE_DATE_EPOCH", stamp.epoch, 1); };
        ASSERT_EQ(quorval_with(grid, at_epoch).status, 0);
        const std::string first = read_file(work() / "f.nc");
        EXPECT_EQ(NetcdfReader(work() / "f.nc").text("history"),
                  std::string(stamp.stamp) + ": quorval " + grid);
        ASSERT_EQ(quorval_with(grid, at_epoch).status, 0);
        EXPECT_EQ(read_file(work() / "f.nc"), first);
    }

    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(quorval_with(grid, [] { unsetenv("SOURCE_DATE_EPOCH"); }).status, 0);
    const std::time_t after = std::time(nullptr);
    const std::string history = NetcdfReader(work() / "f.nc").text("history");
    std::tm parts{};
    ASSERT_NE(strptime(history.c_str(), "%Y-%m-%dT%H:%M:%SZ: ", &parts), nullptr) << history;
    const std::time_t stamped = timegm(&parts);
    EXPECT_LE(before, stamped);
    EXPECT_LE(stamped, after);
    fs::remove(work() / "f.nc");

    for (const char *malformed : {"", "-1", "1e9", " 5", "0x10", "253402300800", "99999999999999"}) {
        SCOPED_TRACE(std::string("'") + malformed + "'");
        const auto at_epoch = [&] { setenv("SOURCE_DATE_EPOCH", malformed, 1); };
        for (const std::string &refused : {grid, std::string("join o.nc a.nc")}) {
            const ToolRun run = quorval_with(refused, at_epoch);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err.rfind("quorval: SOURCE_DATE_EPOCH: expected whole seconds", 0), 0u)
                << run.err;
            EXPECT_TRUE(files_left().empty());
        }
        EXPECT_EQ(quorval_with("grid --nx 4 --ny 3 --terms 20 --output f.csv", at_epoch).status, 0);
        fs::remove(work() / "f.csv");
    }
}

// The entries of a zip archive of stored files, by name, each checked
// against its CRC-32 (zlib's, independent of the tool's) and against the
// central directory's count.
std::map<std::string, std::string> stored_entries(const std::string &zip)
{
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(zip.at(at))) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(zip.at(at + 1))) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<std::string, std::string> entries;
    std::size_t at = 0;
    while (u32(at) == 0x04034b50) {
        EXPECT_EQ(u16(at + 8), 0u) << "stored, not compressed";
        const std::uint32_t crc = u32(at + 14), size = u32(at + 18);
        EXPECT_EQ(u32(at + 22), size);
        const std::size_t name_length = u16(at + 26), extra = u16(at + 28);
        const std::string name = zip.substr(at + 30, name_length);
        const std::string data = zip.substr(at + 30 + name_length + extra, size);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef *>(data.data()),
                        static_cast<uInt>(data.size())),
                  crc)
            << name;
        entries[name] = data;
        at += 30 + name_length + extra + size;
    }
    EXPECT_EQ(u32(zip.size() - 22), 0x06054b50u) << "the end of the central directory";
    EXPECT_EQ(u16(zip.size() - 22 + 10), entries.size());
    return entries;
}

// The .npz holds x, y (or t), h and value by name, and the run's facts,
// readable without pickle; its value.npy is the .npy of the same run.
TEST_F(ToolFiles, NpzHoldsTheRunByName)
{
    const std::string grid = "grid --nx 6 --ny 5 --x -1:1.5 --y 0:2 --h 0.3:0.7 --terms 400 "
                             "--seed 9 --exact --output ";
    ASSERT_EQ(quorval(grid + "f.npz").status, 0);
    ASSERT_EQ(quorval(grid + "f.npy").status, 0);
    const auto entries = stored_entries(read_file(work() / "f.npz"));
    std::set<std::string> names;
    for (const auto &[name, data] : entries)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"x.npy", "y.npy", "h.npy", "value.npy", "n_terms.npy",
                                            "seed.npy", "kernel.npy", "library_version.npy",
                                            "remainder_added.npy"}));
    EXPECT_EQ(entries.at("value.npy"), read_file(work() / "f.npy"));
    const std::string x = entries.at("x.npy");
    std::vector<double> xs((x.size() - 128) / 8);
    ASSERT_EQ(x.size(), 128u + 48u);
    std::memcpy(xs.data(), x.data() + 128, 48);
    EXPECT_EQ(xs, (std::vector<double>{-1, -0.5, 0, 0.5, 1, 1.5}));
    const std::string kernel = entries.at("kernel.npy");
    EXPECT_NE(kernel.find("'descr': '<U20'"), std::string::npos) << kernel;
    EXPECT_EQ(kernel.substr(kernel.size() - 80, 4), std::string("c\0\0\0", 4));
    const std::string seed = entries.at("seed.npy");
    EXPECT_NE(seed.find("'descr': '<u4', 'fortran_order': False, 'shape': ()"),
              std::string::npos);
    EXPECT_EQ(seed.substr(seed.size() - 4), std::string("\x09\0\0\0", 4));

    ASSERT_EQ(quorval("line --points 7 --terms 50 --seed 4294967295 --paths 2 --output p.npz")
                  .status,
              0);
    const auto line = stored_entries(read_file(work() / "p.npz"));
    EXPECT_EQ(line.count("t.npy"), 1u);
    const std::string seeds = line.at("seed.npy");
    EXPECT_NE(seeds.find("'shape': (2,)"), std::string::npos);
    EXPECT_EQ(seeds.substr(seeds.size() - 8), std::string("\xff\xff\xff\xff\0\0\0\0", 8));
    EXPECT_NE(line.at("value.npy").find("'shape': (2, 7)"), std::string::npos);

    const std::vector<std::pair<std::string, std::string>> refused{
        {grid + "r.npz --rows 0:2", "--rows: writes a piece for quorval join"},
        {"line --points 5 --range 0:2 --output r.npz", "--range: writes a piece"},
        {"join o.npz a.npz", "OUT: 'o.npz': join writes its pieces' format"}};
    for (const auto &[arguments, says] : refused) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
}

// The .npy holds the values alone, as numpy.load(f).mean() expects: the
// field as (n_x, n_y) in C order, node (k, l) at k·n_y + l; the
// coordinates and h are the CSV's.
TEST_F(ToolFiles, NpyFieldIsTheValuesAlone)
{
    const std::string run = "grid --nx 6 --ny 5 --x -1:1.5 --y 0:2 --h 0.3:0.7 --terms 400 "
                            "--seed 9 --exact --output ";
    ASSERT_EQ(quorval(run + "f.npy").status, 0);
    ASSERT_EQ(quorval(run + "f.csv").status, 0);
    const NpyFile npy = read_npy(work() / "f.npy");
    EXPECT_EQ(npy.major_version, 1);
    EXPECT_EQ(without_padding(npy.header),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (6, 5), }");
    EXPECT_EQ(npy.header.back(), '\n');
    EXPECT_EQ(npy.data_start % 64, 0u);
    ASSERT_EQ(npy.data.size(), 30u);

    const Table table = parse_csv(read_file(work() / "f.csv"));
    std::vector<double> h;
    for (std::size_t row = 1; row < table.size(); ++row)
        h.push_back(std::stod(table[row][2]));
    const std::vector<double> x{-1, -0.5, 0, 0.5, 1, 1.5}, y{0, 0.5, 1, 1.5, 2};
    EXPECT_EQ(npy.data, grid_by_kernel(full_draws::core_2d_seeded, h, x, y, 400, 9));
}

// Several paths are the rows of an (M, n) array, each path contiguous.
TEST_F(ToolFiles, NpyPathsAreRows)
{
    const std::string run = "line --points 50 --h 0.3:0.7 --terms 500 --seed 7 --output ";
    ASSERT_EQ(quorval(run + "p.Npy --paths 2").status, 0);
    ASSERT_EQ(quorval(run + "one.npy").status, 0);
    ASSERT_EQ(quorval(run + "p.csv").status, 0);
    const NpyFile npy = read_npy(work() / "p.Npy");
    EXPECT_EQ(without_padding(npy.header),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 50), }");
    EXPECT_EQ(without_padding(read_npy(work() / "one.npy").header),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (50,), }");
    EXPECT_EQ(npy.data_start % 64, 0u);
    const Table table = parse_csv(read_file(work() / "p.csv"));
    std::vector<double> t, h;
    for (std::size_t row = 1; row < table.size(); ++row) {
        t.push_back(std::stod(table[row][0]));
        h.push_back(std::stod(table[row][1]));
    }
    const auto first = path_by_kernel(full_draws::core_1d_fast, h, t, 500, 7);
    const auto second = path_by_kernel(full_draws::core_1d_fast, h, t, 500, 8);
    ASSERT_EQ(npy.data.size(), 100u);
    EXPECT_EQ(std::vector<double>(npy.data.begin(), npy.data.begin() + 50), first);
    EXPECT_EQ(std::vector<double>(npy.data.begin() + 50, npy.data.end()), second);
    EXPECT_EQ(read_npy(work() / "one.npy").data, first);
}

struct Refusal {
    const char *arguments;
    const char *option;
};

TEST_F(ToolFiles, OutputsOfTheWrongKindAreRefusedBeforeAnyWork)
{
    // Some cases pair the bad name with a good output, f.png or f.nc. The empty directory below
    // shows that the good one is not written either, and a bare "png" without a dot does not count
    // as an ending.
    for (const Refusal &bad :
         {Refusal{"grid --nx 3 --ny 2 --image f.svg", "--image"},
          Refusal{"grid --nx 3 --ny 2 --image f.png --raw-image r.jpg", "--raw-image"},
          Refusal{"grid --nx 3 --ny 2 --image png", "--image"},
          Refusal{"line --points 4 --plot p.png", "--plot"},
          Refusal{"line --points 4 --output f.nc --plot p", "--plot"}}) {
        SCOPED_TRACE(bad.arguments);
        const ToolRun run = quorval(bad.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(bad.option), std::string::npos) << run.err;
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
}

// --- The figures ---

TEST_F(ToolFiles, PlotKeysSeveralPathsByTheirSeeds)
{
    ASSERT_EQ(
        quorval("line --points 40 --terms 100 --seed 4294967294 --paths 8 --plot p.svg").status, 0);
    const std::string keyed = read_file(work() / "p.svg");
    // The eight seeds wrap: 4294967294, 4294967295, then 0 to 5. Six colours reach as far as seed
    // 3, the last entry of the key; the later paths are covered by the note that colours repeat.
    for (const char *entry : {">seed</text>", ">4294967294</text>", ">4294967295</text>",
                              ">0</text>", ">3</text>", "colours repeat"})
        EXPECT_NE(keyed.find(entry), std::string::npos) << entry;
    std::size_t entries = 0; // six colours, six entries
    for (auto at = keyed.find("stroke-width=\"2\""); at != std::string::npos;
         at = keyed.find("stroke-width=\"2\"", at + 1))
        ++entries;
    EXPECT_EQ(entries, 6u);

    ASSERT_EQ(quorval("line --points 40 --terms 100 --seed 5 --plot one.svg").status, 0);
    // One path needs no key.
    EXPECT_EQ(read_file(work() / "one.svg").find(">seed</text>"), std::string::npos);
}

bool edges_are_white(const Picture &picture)
{
    for (png_uint_32 row = 0; row < picture.height; ++row)
        for (const png_uint_32 column : {png_uint_32{0}, picture.width - 1})
            for (std::size_t c = 0; c < 3; ++c)
                if (picture.rgb[3 * (row * picture.width + column) + c] != 255)
                    return false;
    return true;
}

// The panel follows the extents (a square, a wide and a tall grid), the
// canvas holds everything drawn (its left and right edges stay white, so
// no title or label is cut off), and the colours reach both ends of the map.
TEST_F(ToolFiles, FigureFollowsTheExtentsAndSpansTheColourMap)
{
    const std::string run = "grid --h 0.2:0.8 --terms 500 --seed 1 ";
    ASSERT_EQ(quorval(run + "--nx 30 --ny 30 --image square.png --raw-image raw.png").status, 0);
    // Still 30 by 30 nodes, but three times as long in x as in y: the panel's shape must come from
    // the extents and not from the node counts.
    ASSERT_EQ(quorval(run + "--nx 30 --ny 30 --x 0:3 --image wide.png").status, 0);
    ASSERT_EQ(quorval(run + "--nx 10 --ny 80 --y 0:8 --image tall.png").status, 0);
    const Picture square = decode_png(work() / "square.png");
    const Picture wide = decode_png(work() / "wide.png");
    const Picture tall = decode_png(work() / "tall.png");
    const Picture raw = decode_png(work() / "raw.png");
    EXPECT_EQ(raw.width, 30u);
    EXPECT_EQ(raw.height, 30u);
    EXPECT_GT(square.width, 512u);
    EXPECT_GT(square.height, 512u);
    EXPECT_EQ(wide.width, square.width);
    // A panel 512 pixels high shrinks to about 171, a loss of some 341, so 250 leaves room for
    // what surrounds it.
    EXPECT_LT(wide.height, square.height - 250); // a panel a third as high
    EXPECT_EQ(tall.height, square.height);
    EXPECT_LT(tall.width, square.width);
    for (const Picture *figure : {&square, &wide, &tall}) {
        EXPECT_TRUE(edges_are_white(*figure));
        EXPECT_TRUE(figure->has_colour(68, 1, 84));    // the lowest value and the bar's foot
        EXPECT_TRUE(figure->has_colour(253, 231, 37)); // the highest and the bar's head
    }
}

// Mean brightness step between neighbouring pixels inside a rectangle of
// the picture, across and up.
double roughness(const Picture &picture, png_uint_32 left, png_uint_32 top, png_uint_32 width,
                 png_uint_32 height)
{
    const auto brightness = [&](png_uint_32 column, png_uint_32 row) {
        // Three bytes a pixel, rows from the top. The sum of the channels runs from 0 to 765.
        const std::size_t at = 3 * (std::size_t{row} * picture.width + column);
        return static_cast<double>(picture.rgb[at] + picture.rgb[at + 1] + picture.rgb[at + 2]);
    };
    double sum = 0;
    std::size_t steps = 0;
    // Stopping one short of the far edges keeps both neighbours inside the rectangle. A 16 by 64
    // strip gives 15·63 = 945 positions and 1890 steps; a rectangle less than two pixels wide or
    // high would leave none to divide by.
    for (png_uint_32 row = top; row + 1 < top + height; ++row)
        for (png_uint_32 column = left; column + 1 < left + width; ++column) {
            sum += std::fabs(brightness(column + 1, row) - brightness(column, row)) +
                   std::fabs(brightness(column, row + 1) - brightness(column, row));
            steps += 2;
        }
    return sum / static_cast<double>(steps);
}

// The picture's orientation, end to end: x to the right and y upwards, so
// that the side where h is small is the rough one.
TEST_F(ToolFiles, RawImageIsRoughWhereHIsSmall)
{
    std::string along_y;
    for (int k = 0; k < 64; ++k)
        for (int l = 0; l < 64; ++l)
            along_y += std::to_string(0.2 + 0.6 * l / 63.0) + "\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(work() / "h.txt") << along_y;
    const std::string run = "grid --nx 64 --ny 64 --seed 3 --exact ";
    ASSERT_EQ(quorval(run + "--h 0.2:0.8 --raw-image x.png").status, 0);
    ASSERT_EQ(quorval(run + "--h @h.txt --raw-image y.png").status, 0);
    const Picture x = decode_png(work() / "x.png"), y = decode_png(work() / "y.png");
    ASSERT_EQ(x.width, 64u);
    ASSERT_EQ(y.width, 64u);
    EXPECT_GT(roughness(x, 0, 0, 16, 64), 2 * roughness(x, 48, 0, 16, 64)); // left, right
    // Rows count from the top, so the quarter that starts at row 48 is the bottom one, where h is
    // smallest. A picture drawn upside down would reverse the inequality.
    EXPECT_GT(roughness(y, 0, 48, 64, 16), 2 * roughness(y, 0, 0, 64, 16)); // bottom, top
}

// The figure's panel is the raw image enlarged, node for node: found by
// matching the centre of every 8 × 8 block (64 nodes on 512 pixels).
TEST_F(ToolFiles, FigureShowsTheFieldNodeForNode)
{
    const std::string run = "grid --nx 64 --ny 64 --h 0.2:0.8 --terms 3000 --seed 3 ";
    ASSERT_EQ(quorval(run + "--raw-image raw.png --image figure.png").status, 0);
    const Picture raw = decode_png(work() / "raw.png"), figure = decode_png(work() / "figure.png");
    ASSERT_EQ(raw.width, 64u);
    // Whether one figure pixel has exactly the colour of node (k, l) in the raw image, all three
    // channels. Here l counts rows from the top, as in both pictures.
    const auto same = [&](png_uint_32 column, png_uint_32 row, png_uint_32 k, png_uint_32 l) {
        const std::size_t at = 3 * (std::size_t{row} * figure.width + column);
        const std::size_t node = 3 * (std::size_t{l} * 64 + k);
        return std::equal(raw.rgb.begin() + static_cast<std::ptrdiff_t>(node),
                          raw.rgb.begin() + static_cast<std::ptrdiff_t>(node + 3),
                          figure.rgb.begin() + static_cast<std::ptrdiff_t>(at));
    };
    bool found = false;
    // The panel's position is not assumed: each place where a 512-pixel square fits is tried. Most
    // fail within a few nodes, since the inner loops stop at the first mismatch.
    for (png_uint_32 top = 0; top + 512 <= figure.height && !found; ++top)
        for (png_uint_32 left = 0; left + 512 <= figure.width && !found; ++left) {
            bool all = true;
            for (png_uint_32 l = 0; l < 64 && all; ++l)
                for (png_uint_32 k = 0; k < 64 && all; ++k)
                    all = same(left + 8 * k + 4, top + 8 * l + 4, k, l);
            found = all;
        }
    EXPECT_TRUE(found);
}

// A grid with more nodes than the panel has pixels, a grid of no width
// along x, and a single node at the origin (a flat field, 0) still give a
// figure. The last two have no remainder (it needs a lattice of two nodes
// or more along each axis): the series alone.
TEST_F(ToolFiles, FigureCopesWithLargeFlatAndSingleNodeGrids)
{
    for (const char *arguments :
         {"--nx 1500 --ny 700 --terms 20 --seed 2", "--nx 7 --ny 5 --terms 30 --seed 2 --x 0:0 --series-only",
          "--nx 1 --ny 1 --terms 10 --seed 2 --series-only"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(std::string("grid ") + arguments + " --image f.png");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_GT(decode_png(work() / "f.png").width, 512u);
    }
}

} // namespace
