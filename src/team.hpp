// team.hpp - a team of threads for the parallel ordering: the caller and up
// to max_team - 1 workers started with the C runtime's pthreads, which run
// one job at a time over a range of items and wait, spinning briefly and
// then asleep, between jobs. Which thread takes which item is left to
// chance, so a job's items must not depend on one another; everything the
// team itself owns lives in the object, so it allocates nothing.
#ifndef KEL_TEAM_HPP
#define KEL_TEAM_HPP

#include <pthread.h>
#include <sched.h>
#include <stdint.h>

namespace kel {

// The processor's hint that it is spinning, where it has one.
inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One round of a wait for another thread of the team: a pause for the
// first `pauses` rounds, then the processor given up, for a machine with
// fewer free processors than the team.
inline void spin_wait(int& spins, int pauses = 1 << 12) {
    if (++spins < pauses) {
        relax_cpu();
    } else {
        sched_yield();
    }
}

// The processors this process may run on: those of its affinity mask, and
// no more than its control group's CPU quota allows (rounded up; a quota
// that cannot be read is ignored); at least 1, at most team::max_team.
int usable_processors();

// The processors the control groups in `groups` (the text of
// /proc/self/cgroup) allow under the cgroup file system mounted at root:
// the strictest CPU quota of each group and its ancestors, cgroup v2's
// cpu.max or v1's cpu.cfs_quota_us / cpu.cfs_period_us, rounded up; 0 for
// no limit or none that can be read.
uint64_t cgroup_processors(const char* groups, const char* root);

class team {
public:
    static constexpr int max_team = 256;

    // A job runs item(context, k, slot) once for each k in [0, count), where
    // slot, in [0, size()), names the thread that runs it: 0 is the caller,
    // and no two items run on one slot at once.
    using item_fn = void (*)(void* context, int64_t k, int slot);

    team() = default;
    team(const team&) = delete;
    team& operator=(const team&) = delete;
    // The workers still running are stopped and joined.
    ~team() { stop(); }

    // Starts up to wanted - 1 workers (wanted <= 0, or more than the
    // processors this process may use: one thread per usable processor); a
    // worker that cannot be started is simply not there.
    void start(int wanted);
    // Stops and joins every worker, once the team is no longer needed;
    // start may not be called again.
    void stop();
    int size() const { return size_; }

    // Runs a job on the whole team, the caller included, and returns once
    // every item is done. A thread takes chunk items at a time; 0 leaves it
    // to the team, which takes a few chunks per thread so that short items
    // do not all meet on the counter. Long items of uneven size, handed out
    // largest first, want a chunk of 1, or a thread may take the two
    // largest together.
    void run(item_fn item, void* context, int64_t count, int64_t chunk = 0);

private:
    static void* worker_main(void* self);
    void work(int slot);

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    pthread_t workers_[max_team];
    int size_ = 1;
    int started_ = 0;

    // The job; written by the caller before the generation moves on.
    item_fn item_ = nullptr;
    void* context_ = nullptr;
    int64_t count_ = 0;
    int64_t chunk_ = 1;
    bool quit_ = false;

    // Shared counters, used through the __atomic builtins.
    uint64_t generation_ = 0;  // one step per job (and one to quit)
    int64_t next_item_ = 0;
    int busy_ = 0;  // workers still in the current job
    int slots_ = 0;  // slots handed to workers so far
};

}  // namespace kel

#endif  // KEL_TEAM_HPP
