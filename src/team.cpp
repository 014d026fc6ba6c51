// team.cpp - the thread team of the parallel ordering (see team.hpp).
#include "team.hpp"

#include <sched.h>
#include <unistd.h>

namespace kel {

namespace {

// Rounds of the ordering follow one another within microseconds, so a
// waiting thread spins this many times before it goes to sleep.
constexpr int spin_limit = 1 << 14;

inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void team::start(int wanted) {
    // More threads than processors would only take turns, and a waiting
    // thread spins before it sleeps: the team is never larger than the
    // processors online.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int processors =
        online > 0 ? static_cast<int>(online < max_team ? online : max_team)
                   : 1;
    if (wanted <= 0 || wanted > processors) wanted = processors;
    size_ = 1;
    for (int t = 1; t < wanted; t++) {
        if (pthread_create(&workers_[started_], nullptr, worker_main, this) !=
            0) {
            break;
        }
        started_++;
        size_++;
    }
}

void team::stop() {
    if (started_ == 0) return;
    pthread_mutex_lock(&lock_);
    quit_ = true;
    __atomic_add_fetch(&generation_, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);
    for (int t = 0; t < started_; t++) pthread_join(workers_[t], nullptr);
    started_ = 0;
    size_ = 1;
}

void team::run(item_fn item, void* context, int64_t count) {
    if (started_ == 0 || count <= 1) {
        for (int64_t k = 0; k < count; k++) item(context, k, 0);
        return;
    }
    item_ = item;
    context_ = context;
    count_ = count;
    __atomic_store_n(&next_item_, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&busy_, started_, __ATOMIC_RELAXED);
    // Publishing the new generation under the lock means a worker about to
    // sleep either sees it or is woken by the broadcast.
    pthread_mutex_lock(&lock_);
    __atomic_add_fetch(&generation_, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);

    work(0);
    int spins = 0;
    while (__atomic_load_n(&busy_, __ATOMIC_ACQUIRE) != 0) {
        if (++spins < spin_limit) {
            relax_cpu();
        } else {
            sched_yield();
        }
    }
}

void team::work(int slot) {
    // Items are taken a chunk at a time, a few chunks per thread, so that
    // short items do not all meet on the counter.
    const int64_t count = count_;
    int64_t chunk = count / (static_cast<int64_t>(size_) * 8);
    if (chunk < 1) chunk = 1;
    for (;;) {
        const int64_t k =
            __atomic_fetch_add(&next_item_, chunk, __ATOMIC_RELAXED);
        if (k >= count) break;
        const int64_t end = k + chunk < count ? k + chunk : count;
        for (int64_t j = k; j < end; j++) item_(context_, j, slot);
    }
}

void* team::worker_main(void* self) {
    team& t = *static_cast<team*>(self);
    const int slot = __atomic_add_fetch(&t.slots_, 1, __ATOMIC_RELAXED);
    uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        uint64_t now;
        while ((now = __atomic_load_n(&t.generation_, __ATOMIC_ACQUIRE)) ==
               seen) {
            if (++spins < spin_limit) {
                relax_cpu();
                continue;
            }
            pthread_mutex_lock(&t.lock_);
            while ((now = __atomic_load_n(&t.generation_, __ATOMIC_ACQUIRE)) ==
                   seen) {
                pthread_cond_wait(&t.wake_, &t.lock_);
            }
            pthread_mutex_unlock(&t.lock_);
            break;
        }
        seen = now;
        if (t.quit_) return nullptr;
        t.work(slot);
        __atomic_sub_fetch(&t.busy_, 1, __ATOMIC_RELEASE);
    }
}

}  // namespace kel
