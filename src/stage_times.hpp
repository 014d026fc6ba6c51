// stage_times.hpp - a timing hook for measuring the orderings' stages in a
// build made for that alone (cmake -DKEL_STAGE_TIMES=ON): the driver resets
// the clock once it has checked its arguments, and each later mark prints
// "stage NAME MS" to stderr, the wall time since the previous mark, on the
// calling thread. In every other build the marks are empty.
#ifndef KEL_STAGE_TIMES_HPP
#define KEL_STAGE_TIMES_HPP

#ifdef KEL_STAGE_TIMES
#include <stdio.h>
#include <time.h>

namespace kel {
inline void stage_mark(const char* name) {
    static double last = 0;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const double now = static_cast<double>(t.tv_sec) +
                       1e-9 * static_cast<double>(t.tv_nsec);
    if (name != nullptr) fprintf(stderr, "stage %s %.3f\n", name,
                                 1e3 * (now - last));
    last = now;
}
}  // namespace kel
#define KEL_STAGE(name) ::kel::stage_mark(name)
#else
#define KEL_STAGE(name) ((void)0)
#endif

#endif  // KEL_STAGE_TIMES_HPP
