#include "shared/threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#define QUORVAL_TEAM_THREADS 1
#else
#define QUORVAL_TEAM_THREADS 0
#endif

namespace quorval {

namespace {

std::atomic<int> requested_threads{1};

#if QUORVAL_TEAM_THREADS
int online_cores()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<int>(std::min<long>(cores, most_members)) : 1;
}

// The CPUs this process may run on: its affinity mask, which taskset,
// numactl, a batch system's cpuset or a container's limit narrows, and not
// every online core, so that "every core" never oversubscribes a job's
// share of a node. Read afresh at each call: the mask can change while the
// process runs. Elsewhere (no sched_getaffinity) the online cores.
int usable_cpus()
{
#if defined(__linux__)
    // A set sized at run time: glibc's fixed cpu_set_t stops at 1024 CPUs,
    // and the kernel refuses a set smaller than its own (EINVAL).
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0)
            return std::min(count, most_members);
        if (read || errno != EINVAL)
            break;
    }
#endif
    return online_cores();
}
#endif

} // namespace

void set_fast_threads(int requested) { requested_threads.store(requested); }

int fast_threads()
{
#if QUORVAL_TEAM_THREADS
    const int requested = requested_threads.load();
    return requested <= 0 ? usable_cpus() : std::min(requested, most_members);
#else
    return 1;
#endif
}

#if QUORVAL_TEAM_THREADS && defined(__linux__)
namespace {
// Sleeping on and waking the team's generation counter.
void wait_while(std::atomic<unsigned> &word, unsigned value)
{
    syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}
void wake_all(std::atomic<unsigned> &word)
{
    syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}
} // namespace
#define QUORVAL_TEAM_FUTEX 1
#else
#define QUORVAL_TEAM_FUTEX 0
#endif

void thread_team::sync()
{
    if (members_ == 1) {
        solo_next_ = 0;
        return;
    }
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == members_ - 1) {
        // Every member is here: none is still taking tasks of the phase.
        next_task_.store(0, std::memory_order_relaxed);
        arrived_.store(0, std::memory_order_relaxed);
        generation_.store(generation + 1, std::memory_order_seq_cst);
#if QUORVAL_TEAM_FUTEX
        if (sleepers_.load(std::memory_order_seq_cst) > 0)
            wake_all(generation_);
#endif
        return;
    }
    // Phases last from microseconds to tens of milliseconds: spin a little,
    // then sleep (or yield), so that members waiting for a slow one leave
    // the cores to those still working, and to whatever else the machine
    // runs.
    for (int spin = 0; spin < 4000; ++spin) {
        if (generation_.load(std::memory_order_acquire) != generation)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
#if QUORVAL_TEAM_FUTEX
    // The count of sleepers and the generation are both seq_cst: either the
    // last member to arrive sees this one asleep and wakes it, or this one
    // sees the new generation (and the kernel refuses to sleep on a stale
    // value).
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    while (generation_.load(std::memory_order_seq_cst) == generation)
        wait_while(generation_, generation);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
#else
    while (generation_.load(std::memory_order_acquire) == generation) {
#if QUORVAL_TEAM_THREADS
        sched_yield();
#endif
    }
#endif
}

#if QUORVAL_TEAM_THREADS

namespace {

struct team_start {
    thread_team::work_fn work;
    void *context;
    thread_team *team;
    std::atomic<int> members{0}; // 0 until the team is complete
};

struct member_start {
    team_start *start;
    int member;
};

void *run_member(void *argument)
{
    const member_start &self = *static_cast<member_start *>(argument);
    team_start &start = *self.start;
    // Wait until every member that could be created exists, so that the
    // barrier counts the right number of members.
    while (start.members.load(std::memory_order_acquire) == 0)
        sched_yield();
    start.work(start.context, self.member, *start.team);
    return nullptr;
}

} // namespace

void thread_team::run(int wanted, work_fn work, void *context)
{
    wanted = std::clamp(wanted, 1, most_members);
    if (wanted == 1) {
        thread_team team(1);
        work(context, 0, team);
        return;
    }
    thread_team team(wanted);
    team_start start{work, context, &team};
    pthread_t thread[most_members];
    member_start self[most_members];
    int created = 1;
    for (; created < wanted; ++created) {
        self[created] = {&start, created};
        if (pthread_create(&thread[created], nullptr, run_member, &self[created]) != 0)
            break; // the team goes on with those created (the same bits)
    }
    team.members_ = created;
    start.members.store(created, std::memory_order_release);
    work(context, 0, team);
    for (int m = 1; m < created; ++m)
        pthread_join(thread[m], nullptr);
}

#else

void thread_team::run(int, work_fn work, void *context)
{
    thread_team team(1);
    work(context, 0, team);
}

#endif

int threads_for(double cost, int exact)
{
    if (exact > 0)
        return std::min(exact, most_members);
    constexpr double per_member = 2e6; // nanoseconds
    return static_cast<int>(
        std::clamp(cost / per_member, 1.0, static_cast<double>(fast_threads())));
}

} // namespace quorval
