// main.cpp - the C++ consumer: orders a small pattern through kel.hpp from
// the installed package, built once as C++17 and once as C++20 (where the
// ranges are also passed as std::span).
#include <cstdint>
#include <iostream>
#include <sstream>
#include <vector>

#include <kel.hpp>

#if EXPECTED_STANDARD == 20
static_assert(__cplusplus >= 202002L, "built as C++20");
#else
static_assert(__cplusplus >= 201703L && __cplusplus < 202002L,
              "built as C++17");
#endif

int main() {
    // A 4-by-4 arrow: column 0 meets every other one.
    const std::vector<int32_t> cp = {0, 4, 6, 8, 10};
    const std::vector<int32_t> ri = {0, 1, 2, 3, 0, 1, 0, 2, 0, 3};
    const kel::ordering<int32_t> r = kel::order(cp, ri);
    bool ok = r.perm.size() == 4 && r.perm.back() == 0 && !r.jumbled &&
              r.stats.status == kel::status::ok &&
              r.stats.dimension == std::int64_t{4};
#if defined(__cpp_lib_span)
    std::vector<int64_t> cp64(cp.begin(), cp.end()), ri64(ri.begin(), ri.end());
    std::vector<int64_t> perm(4);
    kel::order(std::span<const int64_t>(cp64), std::span<const int64_t>(ri64),
               std::span<int64_t>(perm));
    ok = ok && perm.back() == 0;
#endif
    std::ostringstream report;
    report << r.stats;
    ok = ok && report.str().find("status: OK\n") != std::string::npos;
    std::cout << "consumer (C++" << EXPECTED_STANDARD << "): last pivot "
              << r.perm.back() << ", nonzeros in L " << *r.stats.l_nonzeros
              << "\n";
    return ok ? 0 : 1;
}
