#include "output_file.h"

#include "numbers.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quorval_cli {
namespace {

// Temporary files to remove when a signal ends the run. The handler only
// reads the slots and calls remove(), which is safe in a signal handler.
std::array<std::atomic<const char *>, 16> cleanup_slots{};

extern "C" void remove_temporaries_and_stop(int signal_number)
{
    for (auto &slot : cleanup_slots)
        if (const char *path = slot.load())
            std::remove(path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_cleanup_handlers()
{
    static const bool installed = [] {
        std::signal(SIGINT, remove_temporaries_and_stop);
        std::signal(SIGTERM, remove_temporaries_and_stop);
        return true;
    }();
    static_cast<void>(installed);
}

int claim_cleanup_slot(const char *path)
{
    for (std::size_t i = 0; i < cleanup_slots.size(); ++i) {
        const char *empty = nullptr;
        if (cleanup_slots[i].compare_exchange_strong(empty, path))
            return static_cast<int>(i);
    }
    return -1; // more outputs than slots: that one is not removed on a signal
}

void release_cleanup_slot(int slot)
{
    if (slot >= 0)
        cleanup_slots[static_cast<std::size_t>(slot)].store(nullptr);
}

std::string temporary_beside(const std::string &path)
{
    std::random_device entropy;
    const fs::path target(path);
    const std::string tag = std::to_string(entropy()) + ".tmp";
    return (target.parent_path() / ("." + target.filename().string() + "." + tag)).string();
}

bool written_in_place(const std::string &path)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    return fs::exists(status) && !fs::is_regular_file(status);
}

std::string system_reason() { return std::strerror(errno); }

} // namespace

OutputFile::OutputFile(const std::string &option, const std::string &path) : path_(path)
{
    if (path.empty())
        throw UsageError(option, "expected a file name");
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    if (written_in_place(path)) {
        stream_ = std::fopen(path.c_str(), "wb");
    } else {
        install_cleanup_handlers();
        // "x": never reuse a file that is already there.
        for (int attempt = 0; attempt < 8 && stream_ == nullptr; ++attempt) {
            temporary_ = temporary_beside(path);
            stream_ = std::fopen(temporary_.c_str(), "wbx");
            if (stream_ == nullptr && errno != EEXIST)
                break;
        }
    }
    if (stream_ == nullptr)
        throw UsageError(option, "cannot write '" + path + "': " + system_reason());
    if (!temporary_.empty())
        cleanup_slot_ = claim_cleanup_slot(temporary_.c_str());
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout)
        std::fclose(stream_);
    if (!temporary_.empty())
        std::remove(temporary_.c_str());
    release_cleanup_slot(cleanup_slot_);
}

void OutputFile::commit()
{
    const bool write_failed = std::ferror(stream_) != 0;
    const int closed = stream_ == stdout ? std::fflush(stdout) : std::fclose(stream_);
    if (stream_ != stdout)
        stream_ = nullptr;
    if (write_failed || closed != 0)
        throw std::runtime_error("cannot write '" + path_ + "': " + system_reason());
    if (temporary_.empty())
        return;
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error)
        throw std::runtime_error("cannot write '" + path_ + "': " + error.message());
    release_cleanup_slot(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_.clear();
}

} // namespace quorval_cli
