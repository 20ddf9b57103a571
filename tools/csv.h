// The CSV tables of both commands. Numbers are written in their shortest
// form that reads back as the same double, so a table holds the exact bits.
#ifndef QUORVAL_TOOLS_CSV_H
#define QUORVAL_TOOLS_CSV_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quorval_cli {

// The header lines, without the line end.
std::string path_csv_header(std::size_t paths);
std::string field_csv_header();

// Header t,h,value for one path; with more, the path of seed S+p is the
// column value_{p+1} (value_1 ... value_M). `with_header` false leaves the
// header out (a piece that does not start the table).
void write_path_csv(std::FILE *out, const std::vector<double> &t, const std::vector<double> &h,
                    const std::vector<std::vector<double>> &paths, bool with_header);

// Header x,y,h,value, one row a node, y varying fastest.
void write_field_csv(std::FILE *out, const std::vector<double> &x, const std::vector<double> &y,
                     const std::vector<double> &h, const std::vector<double> &field,
                     bool with_header);

} // namespace quorval_cli

#endif
