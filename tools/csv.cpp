/*
 * Writes a run's values as comma-separated text, one row at a time straight to the stream. The row
 * counts come from the coordinate vectors alone, so h and the value vectors must be at least as
 * long as those imply.
 */
#include "csv.h"

#include "numbers.h"

#include <string>

namespace quorval_cli {

std::string path_csv_header(std::size_t paths)
{
    std::string line = "t,h";
    // Zero paths add no column, leaving "t,h", which still matches the rows written below.
    if (paths == 1)
        line += ",value";
    else
        for (std::size_t p = 0; p < paths; ++p)
            line += ",value_" + std::to_string(p + 1);
    return line;
}

std::string field_csv_header() { return "x,y,h,value"; }

void write_path_csv(std::FILE *out, const std::vector<double> &t, const std::vector<double> &h,
                    const std::vector<std::vector<double>> &paths, bool with_header)
{
    std::string line;
    if (with_header)
        std::fprintf(out, "%s\n", path_csv_header(paths.size()).c_str());
    for (std::size_t j = 0; j < t.size(); ++j) {
        line = format_number(t[j]) + "," + format_number(h[j]);
        for (const auto &path : paths)
            line += "," + format_number(path[j]);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void write_field_csv(std::FILE *out, const std::vector<double> &x, const std::vector<double> &y,
                     const std::vector<double> &h, const std::vector<double> &field,
                     bool with_header)
{
    if (with_header)
        std::fprintf(out, "%s\n", field_csv_header().c_str());
    for (std::size_t k = 0; k < x.size(); ++k) {
        // x stays the same for a whole run of y rows, so it is formatted once.
        const std::string x_text = format_number(x[k]);
        for (std::size_t l = 0; l < y.size(); ++l) {
            // With 3 values of y, node (2, 1) is 2 * 3 + 1 = 7.
            const std::size_t node = k * y.size() + l;
            std::fprintf(out, "%s,%s,%s,%s\n", x_text.c_str(), format_number(y[l]).c_str(),
                         format_number(h[node]).c_str(), format_number(field[node]).c_str());
        }
    }
}

} // namespace quorval_cli
