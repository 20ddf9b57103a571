#include "output_file.h"

#include "messages.h"
#include "number_file.h"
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

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorval_cli {
namespace {

// Temporary files to remove when a signal ends the run. The handler only
// reads the slots and calls unlink(), which is safe in a signal handler.
std::array<std::atomic<const char *>, 16> cleanup_slots{};

// Every signal whose default action ends the process and that can be
// caught: the terminal's (SIGHUP, SIGINT, SIGQUIT), a closed pipe (SIGPIPE,
// as in `quorval line --plot p.svg | head`), kill's default (SIGTERM), the
// user and real-time signals, timers and resource limits (SIGALRM, SIGXCPU,
// SIGXFSZ), and faults, an abort included, so that even a crash leaves no
// temporary file behind.
sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number :
         {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
          SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS})
        sigaddset(&set, signal_number);
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPOLL
    sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&set, signal_number);
#endif
    return set;
}

extern "C" void remove_temporaries_and_stop(int signal_number)
{
    for (auto &slot : cleanup_slots)
        if (const char *path = slot.load())
            unlink(path);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number); // delivered, with its default action, once this returns
}

// A signal already ignored (nohup's SIGHUP) stays ignored, and one already
// handled (a sanitizer's SIGSEGV) keeps its handler.
void install_cleanup_handlers()
{
    static const bool installed = [] {
        const sigset_t signals = ending_signals();
        struct sigaction cleanup {};
        cleanup.sa_handler = remove_temporaries_and_stop;
        sigemptyset(&cleanup.sa_mask);
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            struct sigaction current {};
            if (sigismember(&signals, signal_number) == 1 &&
                sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
                sigaction(signal_number, &cleanup, nullptr);
        }
        return true;
    }();
    static_cast<void>(installed);
}

int claim_cleanup_slot()
{
    for (std::size_t i = 0; i < cleanup_slots.size(); ++i) {
        const char *empty = nullptr;
        // A placeholder, so that the slot is taken before the name is known.
        if (cleanup_slots[i].compare_exchange_strong(empty, ""))
            return static_cast<int>(i);
    }
    return -1; // more outputs than slots: that one is not removed on a signal
}

void point_cleanup_slot(int slot, const char *path)
{
    if (slot >= 0)
        cleanup_slots[static_cast<std::size_t>(slot)].store(path);
}

void release_cleanup_slot(int slot) { point_cleanup_slot(slot, nullptr); }

std::string temporary_beside(const std::string &path)
{
    std::random_device entropy;
    const fs::path target(path);
    const std::string tag = std::to_string(entropy()) + ".tmp";
    return (target.parent_path() / ("." + target.filename().string() + "." + tag)).string();
}

std::string system_reason() { return std::strerror(errno); }

// The file a chain of symbolic links ends at (which need not exist yet).
std::string follow_links(const std::string &option, const std::string &path)
{
    fs::path current(path);
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            return current.string();
        const fs::path next = fs::read_symlink(current, error);
        if (error)
            throw UsageError(option, "cannot follow " + in_quotes(path) + ": " + error.message());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw UsageError(option,
                     "cannot write " + in_quotes(path) + ": too many levels of symbolic links");
}

// Gives the new file the owner, group and permissions of the file it
// replaces. Where the group cannot be kept, the group's permissions are
// dropped rather than handed to another group; set-id bits are never copied.
void take_over_access(int descriptor, const struct stat &replaced)
{
    if (fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0 &&
        fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
        // Not allowed for this user; the checks below decide what to keep.
    }
    mode_t mode = replaced.st_mode & 0777;
    struct stat now {};
    if (fstat(descriptor, &now) != 0 || now.st_gid != replaced.st_gid)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    fchmod(descriptor, mode);
}

// Signals held back while a file is overwritten in place, so that none can
// stop the run halfway through.
class HeldSignals {
public:
    HeldSignals()
    {
        const sigset_t signals = ending_signals();
        pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t previous_;
};

// 0, or why the file cannot be given `size` bytes. macOS has no
// posix_fallocate; there a full disk shows only while the file is written.
int reserve_space(int descriptor, off_t size)
{
#ifdef __APPLE__
    static_cast<void>(descriptor);
    static_cast<void>(size);
    return 0;
#else
    return posix_fallocate(descriptor, 0, size);
#endif
}

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor()
    {
        if (value_ >= 0)
            close(value_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return value_; }

private:
    int value_;
};

struct FileIdentity {
    bool exists = false;
    bool named_device = false; // a character device named by its path
    dev_t device = 0;
    ino_t inode = 0;
    std::string absolute_name; // for a file that does not exist yet
};

FileIdentity identify(const NamedFile &file)
{
    FileIdentity identity;
    struct stat status {};
    const bool found = file.path == "-" ? fstat(STDOUT_FILENO, &status) == 0
                                        : stat(file.path.c_str(), &status) == 0;
    if (found) {
        identity.exists = true;
        identity.named_device = file.path != "-" && S_ISCHR(status.st_mode);
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        return identity;
    }
    std::error_code error;
    const fs::path target = fs::absolute(follow_links(file.option, file.path), error);
    identity.absolute_name = fs::weakly_canonical(target, error).string();
    if (error)
        identity.absolute_name = target.lexically_normal().string();
    return identity;
}

bool same_file(const FileIdentity &a, const FileIdentity &b)
{
    if (a.exists != b.exists)
        return false;
    if (!a.exists)
        return a.absolute_name == b.absolute_name;
    return a.device == b.device && a.inode == b.inode && !(a.named_device && b.named_device);
}

} // namespace

OutputFile::OutputFile(const std::string &option, const std::string &path)
    : option_(option), path_(path)
{
    if (path.empty())
        throw UsageError(option, "expected a file name");
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    target_ = follow_links(option, path);
    struct stat replaced {};
    const bool exists = stat(target_.c_str(), &replaced) == 0;
    if (exists && !S_ISREG(replaced.st_mode)) {
        stream_ = std::fopen(target_.c_str(), "wb");
    } else {
        linked_target_ = exists && replaced.st_nlink > 1;
        // A hard-linked target is written through its own inode at the end,
        // so it must be writable now, not just its directory.
        if (!linked_target_ || access(target_.c_str(), W_OK) == 0)
            open_temporary(exists ? &replaced : nullptr);
    }
    if (stream_ == nullptr)
        throw UsageError(option, "cannot write " + in_quotes(path) + ": " + system_reason());
}

void OutputFile::open_temporary(const struct stat *replaced)
{
    install_cleanup_handlers();
    cleanup_slot_ = claim_cleanup_slot();
    int descriptor = -1;
    // O_EXCL: never reuse a file that is already there. A file to be copied
    // into its hard-linked target stays private until then.
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt) {
        point_cleanup_slot(cleanup_slot_, "");
        temporary_ = temporary_beside(target_);
        point_cleanup_slot(cleanup_slot_, temporary_.c_str());
        descriptor = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          linked_target_ ? 0600 : 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor >= 0) {
        if (replaced != nullptr && !linked_target_)
            take_over_access(descriptor, *replaced);
        stream_ = fdopen(descriptor, "wb");
        if (stream_ != nullptr)
            return;
    }
    const int reason = errno;
    if (descriptor >= 0) {
        close(descriptor);
        unlink(temporary_.c_str());
    }
    release_cleanup_slot(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_.clear();
    errno = reason;
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout)
        std::fclose(stream_);
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    release_cleanup_slot(cleanup_slot_);
}

// The finished temporary file written over the target through its own
// descriptor, keeping its inode and so every hard link, its owner and its
// permissions. Space is reserved first, so that a full disk is found before
// the old content is touched.
void OutputFile::copy_into_linked_target()
{
    const HeldSignals held;
    const Descriptor source(open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
    const Descriptor target(open(target_.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat source_status {}, target_status {};
    if (source.get() < 0 || target.get() < 0 || fstat(source.get(), &source_status) != 0 ||
        fstat(target.get(), &target_status) != 0)
        throw failure(system_reason());
    const off_t size = source_status.st_size;
    if (size > 0) {
        const int reserved = reserve_space(target.get(), size);
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            if (ftruncate(target.get(), target_status.st_size) != 0) {
                // The old content is intact; only its length may show the attempt.
            }
            throw failure(std::strerror(reserved));
        }
    }
    char buffer[1 << 16];
    for (off_t at = 0; at < size;) {
        const ssize_t count = pread(source.get(), buffer, sizeof buffer, at);
        if (count <= 0 || pwrite(target.get(), buffer, static_cast<std::size_t>(count), at) != count)
            throw failure(system_reason() + " (the file is left partly overwritten)");
        at += count;
    }
    if (ftruncate(target.get(), size) != 0)
        throw failure(system_reason());
    unlink(temporary_.c_str());
}

void OutputFile::commit()
{
    const bool write_failed = std::ferror(stream_) != 0;
    const int closed = stream_ == stdout ? std::fflush(stdout) : std::fclose(stream_);
    if (stream_ != stdout)
        stream_ = nullptr;
    if (write_failed || closed != 0)
        throw failure(system_reason());
    if (temporary_.empty())
        return;
    if (linked_target_) {
        copy_into_linked_target();
    } else if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw failure(system_reason());
    }
    release_cleanup_slot(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_.clear();
}

std::runtime_error OutputFile::failure(const std::string &why) const
{
    return std::runtime_error(option_ + ": cannot write " + in_quotes(path_) + ": " + why);
}

void check_free_space(const std::string &option, const std::string &path, double least_bytes)
{
    if (path == "-")
        return;
    const std::string target = follow_links(option, path);
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return;
    const fs::path directory = fs::path(target).parent_path();
    struct statvfs space {};
    if (statvfs(directory.empty() ? "." : directory.c_str(), &space) != 0)
        return; // OutputFile says why the directory cannot be written
    // Root may write into the blocks kept back for it.
    const double blocks = static_cast<double>(geteuid() == 0 ? space.f_bfree : space.f_bavail);
    const double free_bytes = blocks * static_cast<double>(space.f_frsize);
    if (least_bytes > free_bytes)
        throw UsageError(option, in_quotes(path) + " needs at least " +
                                     byte_size_text(least_bytes) + "; its file system has " +
                                     byte_size_text(free_bytes) + " free");
}

void check_distinct_files(const std::vector<NamedFile> &outputs,
                          const std::vector<NamedFile> &inputs)
{
    std::vector<FileIdentity> seen;
    for (const auto &output : outputs)
        seen.push_back(identify(output));
    for (std::size_t later = 0; later < outputs.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier)
            if (same_file(seen[earlier], seen[later]))
                throw UsageError(outputs[later].option,
                                 in_quotes(outputs[later].path) + " is the file of " +
                                     outputs[earlier].option +
                                     " too, which it would replace; name another file");
    for (const auto &input : inputs) {
        const FileIdentity read = identify(input);
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (read.exists && same_file(read, seen[i]))
                throw UsageError(outputs[i].option,
                                 in_quotes(outputs[i].path) + " is the input of " + input.option +
                                     ", which it would replace; name another file");
    }
}

} // namespace quorval_cli
