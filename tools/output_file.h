// Output files that appear complete or not at all.
#ifndef QUORVAL_TOOLS_OUTPUT_FILE_H
#define QUORVAL_TOOLS_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace quorval_cli {

// "-" stands for standard output. A new or regular file is written to a
// hidden temporary file beside it, renamed over it by commit(); anything
// else (a device, a pipe) is written in place. The temporary file goes away
// when the output is dropped uncommitted, and on SIGINT or SIGTERM.
class OutputFile {
public:
    // Throws UsageError naming `option` when the file cannot be created, so
    // that an unwritable output is refused before any work.
    OutputFile(const std::string &option, const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    const std::string &path() const { return path_; }
    // The file the bytes go to until commit(), for writers that open files
    // by name (the NetCDF library): the temporary file, or the target itself
    // when it is written in place.
    const std::string &written_path() const { return temporary_.empty() ? path_ : temporary_; }
    // Throws std::runtime_error when anything written was lost.
    void commit();

private:
    std::string path_;
    std::string temporary_; // empty when written in place
    std::FILE *stream_ = nullptr;
    int cleanup_slot_ = -1;
};

} // namespace quorval_cli

#endif
