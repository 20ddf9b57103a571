// The threads of one fast-twin call: a team that runs the same work on every
// member, with a barrier between phases. Only the fast sum uses it; the
// direct kernels always run on the calling thread.
#ifndef QUORVAL_THREADS_H
#define QUORVAL_THREADS_H

#include <atomic>

namespace quorval {

// The process-wide thread count of the fast twins: 0 or 1 is one thread
// (the caller's), a negative value every online core.
void set_fast_threads(int requested);
// The count set, resolved to at least 1.
int fast_threads();

class thread_team {
public:
    // Runs work(context, member, team) on `wanted` members, the caller being
    // member 0, and returns when all have finished. When a thread cannot be
    // created the team has fewer members; work must therefore split by
    // members() and give the same result for any count.
    using work_fn = void (*)(void *context, int member, thread_team &team);
    static void run(int wanted, work_fn work, void *context);

    int members() const { return members_; }
    // Waits until every member has reached this point.
    void sync();

private:
    explicit thread_team(int members) : members_(members) {}

    int members_;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
};

// Member m's share [begin, end) of `count` items split into equal parts.
struct share {
    long long begin, end;
};
inline share share_of(long long count, int member, int members)
{
    return {count * member / members, count * (member + 1) / members};
}

} // namespace quorval

#endif
