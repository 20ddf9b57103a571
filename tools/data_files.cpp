#include "data_files.h"

#include "csv.h"
#include "netcdf_file.h"
#include "npy_file.h"
#include "numbers.h"

#include <algorithm>
#include <cctype>

namespace quorval_cli {
namespace {

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ends_with(const std::string &path, const std::string &extension)
{
    return path.size() > extension.size() &&
           lower_case(path.substr(path.size() - extension.size())) == lower_case(extension);
}

} // namespace

DataFormat data_format_for(const std::string &path)
{
    if (ends_with(path, ".npy"))
        return DataFormat::npy;
    if (ends_with(path, ".nc") || ends_with(path, ".nc4"))
        return DataFormat::netcdf;
    return DataFormat::csv;
}

void require_extension(const std::string &option, const std::string &path,
                       const std::string &extension)
{
    if (!ends_with(path, extension))
        throw UsageError(option, "writes " + extension + " files, got '" + path + "'");
}

void write_path_data(OutputFile &file, DataFormat format, const PathData &data)
{
    switch (format) {
    case DataFormat::csv:
        write_path_csv(file.stream(), data.t, data.h, data.paths);
        break;
    case DataFormat::netcdf:
        write_path_netcdf(file.written_path(), data);
        break;
    case DataFormat::npy:
        write_path_npy(file.stream(), data);
        break;
    }
}

void write_field_data(OutputFile &file, DataFormat format, const FieldData &data)
{
    switch (format) {
    case DataFormat::csv:
        write_field_csv(file.stream(), data.x, data.y, data.h, data.field);
        break;
    case DataFormat::netcdf:
        write_field_netcdf(file.written_path(), data);
        break;
    case DataFormat::npy:
        write_field_npy(file.stream(), data);
        break;
    }
}

} // namespace quorval_cli
