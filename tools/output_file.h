// Output files that appear complete or not at all.
#ifndef QUORVAL_TOOLS_OUTPUT_FILE_H
#define QUORVAL_TOOLS_OUTPUT_FILE_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quorval_cli {

// "-" stands for standard output. A symbolic link is followed to the file it
// names. A new or regular file is written to a hidden temporary file beside
// it, with the permissions (and, where allowed, the owner and group) of the
// file it replaces, and renamed over it by commit(); a file with several
// hard links is instead overwritten in place by commit(), from the finished
// temporary file, so that every link sees the new content. Anything else (a
// device, a pipe) is written in place. The temporary file goes away when the
// output is dropped uncommitted, and on any signal that would end the run.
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
    // "--image: cannot write 'f.png': " and `why`.
    std::runtime_error failure(const std::string &why) const;

private:
    void open_temporary(const struct stat *replaced);
    void copy_into_linked_target();

    std::string option_; // as given, for messages
    std::string path_;
    std::string target_; // with symbolic links followed
    std::string temporary_; // empty when written in place
    std::FILE *stream_ = nullptr;
    int cleanup_slot_ = -1;
    bool linked_target_ = false; // the target has other hard links
};

// Refuses, naming `option`, an output whose file system has less free
// space than `least_bytes`, the smallest the file can be: known before any
// work, unlike a write that fails at the end. The temporary file is written
// while the file it replaces still holds its space, so that space does not
// count. Standard output, devices and pipes are not checked.
void check_free_space(const std::string &option, const std::string &path, double least_bytes);

// A file named on the command line, for check_distinct_files.
struct NamedFile {
    std::string option;
    std::string path; // "-" for standard output
};

// Refuses, naming the later option, two outputs that are one file (the same
// name, a link to it, or both standard output): the second would silently
// replace the first. Also refuses an output that is one of the inputs. Two
// outputs to one character device named by path, such as /dev/null, are
// allowed.
void check_distinct_files(const std::vector<NamedFile> &outputs,
                          const std::vector<NamedFile> &inputs);

} // namespace quorval_cli

#endif
