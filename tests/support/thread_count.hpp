// thread_count.hpp - the threads of the running process, for the tests
// that check that no thread of a call outlives it.
#ifndef KEL_TESTS_SUPPORT_THREAD_COUNT_HPP
#define KEL_TESTS_SUPPORT_THREAD_COUNT_HPP

#include <dirent.h>
#include <unistd.h>

#include <thread>

namespace kel_test {

// The threads of this process, the caller's included (-1 if unknown).
// ThreadSanitizer starts a thread of its own with the first thread the
// process creates, so the first count starts and joins one beforehand.
inline int thread_count() {
    static const bool warmed_up = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed_up;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Whether the process is back to `count` threads. A joined thread may still
// be listed for a moment while the system finishes its exit, so the count
// is read again for up to a few seconds before the answer is no.
inline bool back_to_threads(int count) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (thread_count() <= count) return true;
        usleep(1000);
    }
    return false;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_THREAD_COUNT_HPP
