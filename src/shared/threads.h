// The threads of one call of the fast twins (and of the FFTs they and the
// remainder run): a team that runs the same work on every member, with a
// barrier between phases. The direct kernels never use it; they always run
// on the calling thread.
//
// Work is split so that the result never depends on the number of members:
// every value is computed by one member with the same operations in the same
// order whoever that is. The team may have fewer members than asked for
// (a thread that cannot be created), which therefore changes nothing either.
#ifndef QUORVAL_THREADS_H
#define QUORVAL_THREADS_H

#include <atomic>
#include <cstdint>

namespace quorval {

// The process-wide thread count of one fast call, as set through
// quorval_set_threads: n >= 1 is at most n threads (1, the default, is the
// calling thread alone), n <= 0 every online core.
void set_fast_threads(int requested);
// The count in effect, resolved to at least 1 (always 1 where the library
// has no threads of its own, as in the Windows build).
int fast_threads();
// The most members a team takes.
constexpr int most_members = 256;

// The members worth starting for work of `cost` nanoseconds on one thread:
// each should have a few milliseconds of it, against the tens of
// microseconds that starting a thread takes. At most the process-wide
// setting; exactly `exact` members where that is positive (tests reach
// every split of tiny shapes this way).
int threads_for(double cost, int exact = 0);

class thread_team {
public:
    // Runs work(context, member, team) on up to `wanted` members, the caller
    // being member 0, and returns when all have finished.
    using work_fn = void (*)(void *context, int member, thread_team &team);
    static void run(int wanted, work_fn work, void *context);
    template <class Work>
    static void run(int wanted, Work &work)
    {
        run(
            wanted,
            [](void *context, int member, thread_team &team) {
                (*static_cast<Work *>(context))(member, team);
            },
            &work);
    }

    int members() const { return members_; }
    // Waits until every member has reached this point. Everything a member
    // wrote before it is visible to every member after it.
    void sync();
    // Shares tasks [0, count) among the members as they come: each call
    // claims the next task, false once none is left. One such loop per phase
    // (between two syncs); every member must run it to the end.
    bool take(std::int64_t count, std::int64_t &task)
    {
        task = members_ == 1 ? solo_next_++ : next_task_.fetch_add(1, std::memory_order_relaxed);
        return task < count;
    }

private:
    explicit thread_team(int members) : members_(members) {}

    int members_;
    std::int64_t solo_next_ = 0;
    std::atomic<std::int64_t> next_task_{0};
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
    std::atomic<int> sleepers_{0}; // members asleep in sync()
};

// Member m's share [begin, end) of `count` items split into equal parts.
struct share {
    std::int64_t begin, end;
};
inline share share_of(std::int64_t count, int member, int members)
{
    return {count * member / members, count * (member + 1) / members};
}

} // namespace quorval

#endif
