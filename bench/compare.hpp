// compare.hpp - what the two passes of kel_compare share: the options, the
// cases and their construction, the runs of kel_order and the peers, the
// time budget, the memory measurement in a child process and the number
// formats of the tables. compare.cpp defines them and runs the comparison;
// parallel.cpp runs the parallel pass.
#ifndef KEL_BENCH_COMPARE_HPP
#define KEL_BENCH_COMPARE_HPP

#include <stdint.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kel.h"
#include "support/patterns.hpp"
#include "symbolic.hpp"

#ifdef KEL_HAVE_METIS
#include <metis.h>
using graph_index = idx_t;
#else
using graph_index = int32_t;
#endif

namespace kel_compare {

using kel_test::Pattern;
namespace fs = std::filesystem;

enum Method { kel32, kel64, nested, mmd, method_count };
const char* const method_id[method_count] = {"kel_order", "kel_l_order",
                                             "METIS_NodeND", "genmmd"};

constexpr bool have_peers =
#ifdef KEL_HAVE_METIS
    true;
#else
    false;
#endif

struct Options {
    bool quick = false;
    int reps = 5;
    double budget = 60;          // seconds one call may take (predicted)
    double rep_time = 15;        // seconds of repetitions per method and case
    double max_rows = 1e7;       // largest generated size
    double max_entries = 1.5e8;  // entries of A a generated case may hold
    bool corpus = true;
    bool memory = true;
    std::string corpus_dir;
    std::string out = "kel-compare-results";
    std::string command;                // named in the tables' first line
    std::vector<std::string> families;  // empty: all
    // The parallel pass (--parallel): kel_order_parallel on these thread
    // counts with this grain (0: the library's default) beside kel_order.
    bool parallel = false;
    std::vector<int> threads = {1, 2, 8};
    int32_t grain = 0;
    bool grain_set = false;
};

// A generated case: family and size step (target 10^(3 + step/2) rows), or
// a corpus matrix.
struct CaseDef {
    std::string family;
    int step = 0;
    std::string matrix;  // corpus file name without .mtx
    std::string name;
    int64_t n = 0;
    double nnz_estimate = 0;
};

struct FamilyDef {
    const char* id;
    const char* title;
    int dims;        // 2 or 3 for grids (side from n), 0 otherwise
    double per_row;  // entries of A per row, for the size caps
};

// The graph of A + A' without its diagonal, each list sorted, for the
// peers (which take an adjacency structure, not a matrix).
struct Graph {
    std::vector<graph_index> xadj, adjncy;
};

using clock_type = std::chrono::steady_clock;

struct Prepared {
    Pattern<int32_t> a32;
    Pattern<int64_t> a64;
    Graph graph;
};

struct Outcome {
    std::string status = "ok";  // ok, skipped, absent (no peers), failed
    std::string note;
    std::vector<double> times;
    double memory = NAN;        // kel's memory figure, info entry 7
    double entries = NAN;       // kel's count of A + A' entries, info entry 5
    std::vector<int32_t> perm;  // new-to-old, of the last run
    bool have_fill = false;
    kel_tools::FillStats fill;
};

struct History {
    std::vector<std::pair<double, double>> points;  // (entries of A, seconds)
    bool stopped = false;
};

struct MemoryResult {
    std::string name;
    int width = 32;
    int64_t n = 0;
    double entries = 0, input = 0, figure = 0;
    double malloc_peak = NAN, malloc_calls = NAN, malloc_held = NAN;
    double rss_before = 0, rss_peak = 0;
    std::string status = "ok";
};

struct RunInfo {
    std::string command, started, load_start, load_end;
    double seconds = 0;
};

inline constexpr int family_count = 7;
extern const FamilyDef families[family_count];
const FamilyDef* family_def(const std::string& id);
// Target rows of a generated case's size step.
int64_t target_rows(int step);
// The case's pattern (a generated family or a corpus matrix); an empty one
// with the reason in error on failure.
template <class I>
Pattern<I> make_case(const CaseDef& c, const std::string& corpus_dir,
                     std::string& error);
// The cases a run takes: the corpus, then the generated ones within the caps.
std::vector<CaseDef> collect_cases(const Options& opt);
Graph graph_of(const Pattern<int32_t>& a);

double seconds_since(clock_type::time_point t0);
double median(std::vector<double> v);
bool ran(const Outcome& o);
// Runs method m once and returns the seconds of the ordering call alone; a
// negative value on failure (with the reason in o.note).
double run_once(int m, Prepared& in, Outcome& o);
double predicted_time(const History& h, double nnz);
std::string budget_text(double budget);

// The case in a fresh child process (kel_order, or the parallel ordering on
// threads > 0 with grain): memory figure, malloc peak, resident size.
MemoryResult measure_memory(const std::string& self, const CaseDef& item,
                            int width, const std::string& corpus_dir,
                            int threads = 0, int64_t grain = 0);

std::string fmt3(double v);
std::string count_text(double v);
std::string bytes_text(double v);
std::string ratio_text(double v);
std::string num(double v);
double cholesky_flops(double n, const kel_tools::FillStats& f);

// The median time, the exact nonzeros of L and the Cholesky flops of
// method k of a case of either pass (NaN where it did not run or has no
// fill count).
template <class Result>
double time_of(const Result& r, size_t k) {
    return ran(r.out[k]) ? median(r.out[k].times) : NAN;
}
// Method k's time over method base's: the median of the ratios of the runs
// the two made in the same rounds, where there were at least three such
// pairs, else the ratio of the medians. The two runs of a round meet the
// machine in much the same state, so their ratio moves far less from one
// run to the next than either time does.
template <class Result>
double time_ratio(const Result& r, size_t k, size_t base) {
    if (!ran(r.out[k]) || !ran(r.out[base])) return NAN;
    const std::vector<double>& a = r.out[k].times;
    const std::vector<double>& b = r.out[base].times;
    const size_t pairs = std::min(a.size(), b.size());
    if (pairs < 3) return time_of(r, k) / time_of(r, base);
    std::vector<double> ratios(pairs);
    for (size_t i = 0; i < pairs; ++i) ratios[i] = a[i] / b[i];
    return median(ratios);
}
template <class Result>
double l_of(const Result& r, size_t k) {
    return r.out[k].have_fill ? r.out[k].fill.l_nonzeros : NAN;
}
template <class Result>
double flops_of(const Result& r, size_t k) {
    return r.out[k].have_fill
               ? cholesky_flops(static_cast<double>(r.n), r.out[k].fill)
               : NAN;
}
double geometric_mean(const std::vector<double>& v);
std::string load_average();
void write_run_line(FILE* f, const RunInfo& run);

// The parallel pass (parallel.cpp).
int run_parallel_all(const Options& opt, const RunInfo& base,
                     const std::string& self);

}  // namespace kel_compare

#endif  // KEL_BENCH_COMPARE_HPP
