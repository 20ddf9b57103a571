#include "threads.h"

#include <algorithm>
#include <climits>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#define QUORVAL_TEAM_THREADS 1
#else
#define QUORVAL_TEAM_THREADS 0
#endif

namespace quorval {

namespace {

std::atomic<int> requested_threads{1};

int online_cores()
{
#if QUORVAL_TEAM_THREADS
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<int>(std::min<long>(cores, INT_MAX)) : 1;
#else
    return 1;
#endif
}

} // namespace

void set_fast_threads(int requested) { requested_threads.store(requested); }

int fast_threads()
{
#if QUORVAL_TEAM_THREADS
    const int requested = requested_threads.load();
    return requested < 0 ? online_cores() : std::max(requested, 1);
#else
    return 1;
#endif
}

void thread_team::sync()
{
    if (members_ == 1)
        return;
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == members_ - 1) {
        arrived_.store(0, std::memory_order_relaxed);
        generation_.store(generation + 1, std::memory_order_release);
        return;
    }
    // Phases last microseconds to milliseconds: spin a little, then yield,
    // so that a machine with more threads than free cores still progresses.
    for (int spin = 0; generation_.load(std::memory_order_acquire) == generation; ++spin)
        if (spin > 1000)
            sched_yield();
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
    int members;
    while ((members = start.members.load(std::memory_order_acquire)) == 0)
        sched_yield();
    if (self.member < members)
        start.work(start.context, self.member, *start.team);
    return nullptr;
}

} // namespace

void thread_team::run(int wanted, work_fn work, void *context)
{
    constexpr int most = 256;
    wanted = std::clamp(wanted, 1, most);
    if (wanted == 1) {
        thread_team team(1);
        work(context, 0, team);
        return;
    }
    thread_team team(wanted);
    team_start start{work, context, &team};
    pthread_t thread[most];
    member_start self[most];
    int created = 1;
    for (; created < wanted; ++created) {
        self[created] = {&start, created};
        if (pthread_create(&thread[created], nullptr, run_member, &self[created]) != 0)
            break;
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

} // namespace quorval
