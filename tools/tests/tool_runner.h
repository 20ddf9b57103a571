// Running the built quorval tool as a user would, for the tool's tests.
#ifndef QUORVAL_TOOLS_TESTS_TOOL_RUNNER_H
#define QUORVAL_TOOLS_TESTS_TOOL_RUNNER_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace quorval_tool_tests {

namespace fs = std::filesystem;

struct ToolRun {
    int status; // the exit status, or -1 when a signal ended the tool
    std::string out;
    std::string err;
};

using Table = std::vector<std::vector<std::string>>;

inline std::string read_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline Table parse_csv(const std::string &text)
{
    Table rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

inline std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// `arguments` as a shell would pass them, in the directory `work`; the
// streams are captured in files under `streams`. `prepare` runs in the
// child first, for limits or signal dispositions that would disturb the
// test itself.
inline ToolRun run_tool(const fs::path &work, const fs::path &streams, const std::string &arguments,
                        const std::function<void()> &prepare)
{
    const fs::path out = streams / "out", err = streams / "err";
    const std::string command = "cd '" + work.string() + "' && exec '" QUORVAL_CLI "' " +
                                arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// Each test gets a work directory (the tool's current directory) and a
// separate one for the captured streams, so that the work directory holds
// exactly the files the tool left. `prefix` keeps the suites' directories
// apart.
class ToolInScratch : public ::testing::Test {
protected:
    explicit ToolInScratch(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                (prefix_ + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(work());
        fs::create_directories(root_ / "streams");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path work() const { return root_ / "work"; }

    ToolRun quorval(const std::string &arguments) const { return quorval_with(arguments, [] {}); }

    // The tool under limits or signal dispositions that `prepare` sets in
    // the child, which they would disturb in the test itself.
    ToolRun quorval_with(const std::string &arguments, const std::function<void()> &prepare) const
    {
        return run_tool(work(), root_ / "streams", arguments, prepare);
    }

    std::set<std::string> files_left() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(work()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Every case (arguments, a part of the message) refused: status 2, one
    // line, nothing on standard output, and no file left but the inputs.
    template <class Cases>
    void expect_refused(const Cases &cases, const std::set<std::string> &inputs) const
    {
        for (const auto &[arguments, says] : cases) {
            const ToolRun run = quorval(arguments);
            SCOPED_TRACE(arguments);
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(line_count(run.err), 1u) << run.err;
            EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(files_left(), inputs);
        }
    }

private:
    std::string prefix_;
    fs::path root_;
};

} // namespace quorval_tool_tests

#endif
