// Everything a NetCDF-4 file holds, as one string of bytes that two files
// share exactly when they hold the same: dimensions, attributes (the
// global ones but `ignored`), variables with their types, dimensions,
// storage, chunk sizes, filters and the bits of their values. What a byte
// comparison of two files checks, less one attribute: a joined file and
// the single run's differ in their history alone, which moves every byte
// after it.
#ifndef QUORVAL_TOOLS_TESTS_NETCDF_CONTENTS_H
#define QUORVAL_TOOLS_TESTS_NETCDF_CONTENTS_H

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorval_tool_tests {

namespace netcdf_contents_detail {

inline void check(int status, const std::string &what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(what + ": " + nc_strerror(status));
}

inline std::size_t type_size(int id, nc_type type)
{
    std::size_t size = 0;
    check(nc_inq_type(id, type, nullptr, &size), "type");
    return size;
}

// Each attribute of `var` by name, type, length and bytes.
inline std::string attributes(int id, int var, const std::string &ignored)
{
    int count = 0;
    check(var == NC_GLOBAL ? nc_inq_natts(id, &count) : nc_inq_varnatts(id, var, &count),
          "attributes");
    std::string out;
    for (int i = 0; i < count; ++i) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = 0;
        std::size_t length = 0;
        check(nc_inq_attname(id, var, i, name), "attribute name");
        if (var == NC_GLOBAL && name == ignored)
            continue;
        check(nc_inq_att(id, var, name, &type, &length), name);
        std::string bytes(length * type_size(id, type), '\0');
        check(nc_get_att(id, var, name, bytes.data()), name);
        out += std::string(" @") + name + ":" + std::to_string(type) + ":" +
               std::to_string(length) + "=" + bytes;
    }
    return out;
}

} // namespace netcdf_contents_detail

inline std::string netcdf_contents(const std::filesystem::path &path, const std::string &ignored)
{
    using namespace netcdf_contents_detail;
    int id = 0;
    check(nc_open(path.c_str(), NC_NOWRITE, &id), path.string());
    std::string out;
    try {
        int format = 0, dims = 0, vars = 0;
        check(nc_inq_format(id, &format), "format");
        check(nc_inq_ndims(id, &dims), "dimensions");
        check(nc_inq_nvars(id, &vars), "variables");
        out += "format " + std::to_string(format);
        for (int d = 0; d < dims; ++d) {
            char name[NC_MAX_NAME + 1] = {};
            std::size_t length = 0;
            check(nc_inq_dim(id, d, name, &length), "dimension");
            out += std::string(" dim ") + name + "=" + std::to_string(length);
        }
        out += attributes(id, NC_GLOBAL, ignored);
        for (int v = 0; v < vars; ++v) {
            char name[NC_MAX_NAME + 1] = {};
            nc_type type = 0;
            int count = 0;
            check(nc_inq_var(id, v, name, &type, &count, nullptr, nullptr), "variable");
            std::vector<int> ids(static_cast<std::size_t>(count));
            check(nc_inq_vardimid(id, v, ids.data()), name);
            out += std::string(" var ") + name + ":" + std::to_string(type) + "(";
            std::size_t size = 1;
            for (const int dim : ids) {
                std::size_t length = 0;
                check(nc_inq_dimlen(id, dim, &length), name);
                size *= length;
                out += std::to_string(dim) + ",";
            }
            int storage = 0, shuffle = 0, deflate = 0, level = 0, endian = 0;
            std::vector<std::size_t> chunks(ids.size());
            check(nc_inq_var_chunking(id, v, &storage, chunks.data()), name);
            check(nc_inq_var_deflate(id, v, &shuffle, &deflate, &level), name);
            check(nc_inq_var_endian(id, v, &endian), name);
            out += ") storage " + std::to_string(storage) + " chunks";
            for (const std::size_t chunk : chunks)
                out += " " + std::to_string(chunk);
            out += " shuffle " + std::to_string(shuffle) + " deflate " + std::to_string(deflate) +
                   " level " + std::to_string(level) + " endian " + std::to_string(endian);
            out += attributes(id, v, "");
            std::string values(size * type_size(id, type), '\0');
            check(nc_get_var(id, v, values.data()), name);
            out += " values=" + values;
        }
    } catch (...) {
        nc_close(id);
        throw;
    }
    nc_close(id);
    return out;
}

} // namespace quorval_tool_tests

#endif
