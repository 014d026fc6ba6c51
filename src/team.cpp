// team.cpp - the thread team of the parallel ordering (see team.hpp).
#include "team.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace kel {

namespace {

// Rounds of the ordering follow one another within microseconds, so a
// waiting thread spins this many times before it goes to sleep.
constexpr int spin_limit = 1 << 14;

// Everything below runs on the caller's stack and with the C runtime's
// open/read only: the team allocates nothing.
constexpr size_t text_size = 4096;

// Reads the file at path into text, NUL-terminated and cut at text_size - 1
// bytes; false if it cannot be read.
bool read_text(const char* path, char* text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    bool ok = true;
    while (used + 1 < text_size) {
        const ssize_t got = read(fd, text + used, text_size - 1 - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    text[used] = '\0';
    return ok;
}

// Reads a decimal number at p (no sign); false if there is none or it is
// too large.
bool read_number(const char*& p, uint64_t& value) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    value = v;
    return true;
}

// The processors a quota of `quota` microseconds per `period` allows,
// rounded up and at least 1; 0 for no usable quota.
uint64_t quota_processors(uint64_t quota, uint64_t period) {
    if (quota == 0 || period == 0) return 0;
    const uint64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
    return whole > 0 ? whole : 1;
}

// Joins root, the first `length` bytes of group and leaf into path; false if
// it does not fit.
bool join_path(char* path, const char* root, const char* group, size_t length,
               const char* leaf) {
    const size_t a = strlen(root);
    const size_t c = strlen(leaf);
    if (a + length + c + 1 > text_size) return false;
    memcpy(path, root, a);
    memcpy(path + a, group, length);
    memcpy(path + a + length, leaf, c + 1);
    return true;
}

// The strictest quota of a control group and its ancestors, the files read
// by `quota_of` (the group's path relative to root), 0 for none: each
// ancestor's limit applies as well as the group's own.
template <class QuotaOf>
uint64_t group_quota(const char* root, const char* group, size_t length,
                     QuotaOf quota_of) {
    uint64_t best = 0;
    for (;;) {
        const uint64_t q = quota_of(root, group, length);
        if (q != 0 && (best == 0 || q < best)) best = q;
        if (length == 0) break;
        while (length > 0 && group[length - 1] != '/') length--;
        if (length > 0) length--;  // the separating '/'
    }
    return best;
}

// cpu.max of a cgroup v2 group: "max PERIOD" or "QUOTA PERIOD".
uint64_t quota_v2(const char* root, const char* group, size_t length) {
    char path[text_size];
    char text[text_size];
    if (!join_path(path, root, group, length, "/cpu.max")) return 0;
    if (!read_text(path, text)) return 0;
    const char* p = text;
    uint64_t quota = 0;
    uint64_t period = 0;
    if (!read_number(p, quota) || *p++ != ' ' || !read_number(p, period)) {
        return 0;  // "max", or not understood
    }
    return quota_processors(quota, period);
}

// cpu.cfs_quota_us / cpu.cfs_period_us of a cgroup v1 group (a quota of -1
// is no limit).
uint64_t quota_v1(const char* root, const char* group, size_t length) {
    char path[text_size];
    char text[text_size];
    uint64_t quota = 0;
    uint64_t period = 0;
    if (!join_path(path, root, group, length, "/cpu.cfs_quota_us") ||
        !read_text(path, text)) {
        return 0;
    }
    const char* p = text;
    if (!read_number(p, quota)) return 0;
    if (!join_path(path, root, group, length, "/cpu.cfs_period_us") ||
        !read_text(path, text)) {
        return 0;
    }
    p = text;
    if (!read_number(p, period)) return 0;
    return quota_processors(quota, period);
}

// Whether the comma-separated list [first, last) names the controller "cpu".
bool names_cpu(const char* first, const char* last) {
    while (first < last) {
        const char* end = first;
        while (end < last && *end != ',') end++;
        if (end - first == 3 && memcmp(first, "cpu", 3) == 0) return true;
        first = end + 1;
    }
    return false;
}

}  // namespace

uint64_t cgroup_processors(const char* groups, const char* root) {
    char v1_cpuacct[text_size];
    char v1_cpu[text_size];
    if (!join_path(v1_cpuacct, root, "/cpu,cpuacct", 12, "") ||
        !join_path(v1_cpu, root, "/cpu", 4, "")) {
        return 0;
    }
    uint64_t best = 0;
    for (const char* line = groups; *line != '\0';) {
        const char* end = line;
        while (*end != '\0' && *end != '\n') end++;
        const char* first = static_cast<const char*>(
            memchr(line, ':', static_cast<size_t>(end - line)));
        const char* second =
            first ? static_cast<const char*>(memchr(
                        first + 1, ':', static_cast<size_t>(end - first - 1)))
                  : nullptr;
        if (second != nullptr) {
            const char* group = second + 1;
            size_t length = static_cast<size_t>(end - group);
            while (length > 0 && group[length - 1] == '/') length--;
            uint64_t q = 0;
            if (second == first + 1) {
                q = group_quota(root, group, length, quota_v2);
            } else if (names_cpu(first + 1, second)) {
                q = group_quota(v1_cpuacct, group, length, quota_v1);
                if (q == 0) q = group_quota(v1_cpu, group, length, quota_v1);
            }
            if (q != 0 && (best == 0 || q < best)) best = q;
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return best;
}

int usable_processors() {
    long count = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        count = CPU_COUNT(&mask);
    }
    if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) count = 1;
    uint64_t quota = 0;
    char groups[text_size];
    if (read_text("/proc/self/cgroup", groups)) {
        quota = cgroup_processors(groups, "/sys/fs/cgroup");
    }
    if (quota != 0 && quota < static_cast<uint64_t>(count)) {
        count = static_cast<long>(quota);
    }
    return static_cast<int>(count < team::max_team ? count : team::max_team);
}

void team::start(int wanted) {
    // More threads than processors would only take turns, and a waiting
    // thread spins before it sleeps: the team is never larger than the
    // processors this process may use.
    const int processors = usable_processors();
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

void team::run(item_fn item, void* context, int64_t count, int64_t chunk) {
    if (started_ == 0 || count <= 1) {
        for (int64_t k = 0; k < count; k++) item(context, k, 0);
        return;
    }
    item_ = item;
    context_ = context;
    count_ = count;
    if (chunk <= 0) chunk = count / (static_cast<int64_t>(size_) * 8);
    chunk_ = chunk < 1 ? 1 : chunk;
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
        spin_wait(spins, spin_limit);
    }
}

void team::work(int slot) {
    const int64_t count = count_;
    const int64_t chunk = chunk_;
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
