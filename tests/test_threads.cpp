// test_threads.cpp - orderings running at the same time on many threads must
// not interfere: the library keeps no state, so every concurrent call must
// give exactly what the same call gives alone. Real matrices and generated
// patterns, both families, several control settings, jumbled input (which
// takes the driver's extra allocations) among them. Meant to be run under
// ThreadSanitizer as well, which also reports any shared write.
#include <stdint.h>
#include <string.h>

#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kel.h"
#include "support/c_family.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

constexpr int kThreads = 16;

struct Job {
    std::string name;
    bool wide = false;  // the 64-bit family
    Pattern<int32_t> p32;
    Pattern<int64_t> p64;
    bool has_control = false;
    double control[KEL_CONTROL_SIZE] = {};
};

struct Result {
    int64_t status = 0;
    std::vector<int64_t> perm;
    std::vector<double> info;

    bool operator==(const Result&) const = default;
};

template <class Index>
Result order(const Pattern<Index>& p, const double* control) {
    std::vector<Index> perm(static_cast<size_t>(p.n), -1);
    Result r;
    r.info.assign(KEL_INFO_SIZE, 0.0);
    r.status = kel_test::c_order(p.n, p.col_start.data(), p.row_index.data(),
                                 perm.data(), control, r.info.data());
    r.perm.assign(perm.begin(), perm.end());
    return r;
}

Result run(const Job& job) {
    const double* control = job.has_control ? job.control : nullptr;
    return job.wide ? order(job.p64, control) : order(job.p32, control);
}

Pattern<int64_t> read_matrix(const std::string& path) {
    kel_test::MatrixMarket mm;
    std::string error;
    EXPECT_TRUE(kel_test::mm_read(path, mm, error)) << path << ": " << error;
    return kel_test::full_pattern<int64_t>(mm);
}

using Named = std::vector<std::pair<std::string, Pattern<int64_t>>>;

// More distinct jobs than threads: the given real matrices, then grids, a
// dense row, random input (sorted and jumbled); each in one family, the
// family and the control setting alternating.
std::vector<Job> make_jobs(Named patterns) {
    patterns.emplace_back("grid2d 60x60", kel_test::grid2d<int64_t>(60, 60));
    patterns.emplace_back("grid2d 9-point 40x40",
                          kel_test::grid2d<int64_t>(40, 40, true));
    patterns.emplace_back("grid3d 12^3", kel_test::grid3d<int64_t>(12, 12, 12));
    patterns.emplace_back(
        "grid2d 50x50 with dense rows",
        kel_test::with_dense(kel_test::grid2d<int64_t>(50, 50), 3, 7));
    kel_test::RandomOptions jumbled;
    jumbled.jumbled = true;
    jumbled.symmetric = false;
    patterns.emplace_back("random jumbled",
                          kel_test::random_pattern<int64_t>(3000, 11, jumbled));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double controls[][2] = {
        {10.0, 1.0}, {-1.0, 0.0}, {nan, nan}, {1.5, 1.0}};
    std::vector<Job> jobs;
    for (size_t k = 0; k < patterns.size(); ++k) {
        Job job;
        job.name = patterns[k].first;
        job.wide = k % 2 == 1;
        if (job.wide)
            job.p64 = patterns[k].second;
        else
            job.p32 = kel_test::convert<int32_t>(patterns[k].second);
        // One in five uses the defaults through a null control array.
        if (k % 5 != 0) {
            job.has_control = true;
            kel_defaults(job.control);
            job.control[0] = controls[k % 4][0];
            job.control[1] = controls[k % 4][1];
        }
        job.name += job.wide ? " (64-bit)" : " (32-bit)";
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The matrices bundled with the sources, symmetric (one without a diagonal)
// and unsymmetric, with more generated ones to make up the number of jobs.
std::vector<Job> bundled_jobs() {
    Named patterns;
    for (const char* name : {"can_62", "recirc_flow", "airfoil", "bp_1400",
                             "mhd1280b", "plsk1919"})
        patterns.emplace_back(name, read_matrix(kel_test::bundled_path(name)));
    for (const char* name : {"bp_1400", "airfoil", "mhd1280b"})
        patterns.emplace_back(std::string(name) + " jumbled",
                              kel_test::reversed_columns(
                                  read_matrix(kel_test::bundled_path(name))));
    patterns.emplace_back("grid3d 27-point 8x8x6",
                          kel_test::grid3d<int64_t>(8, 8, 6, true));
    kel_test::RandomOptions unsymmetric;
    unsymmetric.symmetric = false;
    patterns.emplace_back(
        "random unsymmetric",
        kel_test::random_pattern<int64_t>(2500, 5, unsymmetric));
    kel_test::RandomOptions no_diagonal;
    no_diagonal.diagonal = false;
    no_diagonal.jumbled = true;
    patterns.emplace_back(
        "random symmetric jumbled without diagonal",
        kel_test::random_pattern<int64_t>(2000, 9, no_diagonal));
    return make_jobs(std::move(patterns));
}

// Larger matrices of the corpus, symmetric and unsymmetric patterns.
std::vector<Job> corpus_jobs() {
    Named patterns;
    for (const char* name :
         {"sherman1", "bp_1400", "west0479", "mahindas", "dw2048", "rdb2048",
          "plsk1919", "pde2961", "add32", "3elt", "bcsstk15", "sherman3"})
        patterns.emplace_back(name, read_matrix(kel_test::corpus_path(name)));
    patterns.emplace_back("mahindas jumbled",
                          kel_test::reversed_columns(
                              read_matrix(kel_test::corpus_path("mahindas"))));
    return make_jobs(std::move(patterns));
}

// Runs every job `rounds` times, spread over kThreads threads that all start
// together, and returns each run's result.
std::vector<std::vector<Result>> run_concurrently(const std::vector<Job>& jobs,
                                                  int rounds) {
    std::vector<std::vector<Result>> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round)
                for (size_t k = t; k < jobs.size(); k += kThreads)
                    results[t].push_back(run(jobs[k]));
        });
    for (std::thread& thread : threads) thread.join();
    return results;
}

// Every job run alone first, then all of them at once, twice over.
void expect_concurrent_runs_match_serial(const std::vector<Job>& jobs) {
    ASSERT_GE(jobs.size(), static_cast<size_t>(kThreads));
    std::vector<Result> serial;
    for (const Job& job : jobs) {
        serial.push_back(run(job));
        ASSERT_GE(serial.back().status, 0) << job.name;
    }

    constexpr int kRounds = 2;
    const auto results = run_concurrently(jobs, kRounds);
    for (int t = 0; t < kThreads; ++t) {
        size_t r = 0;
        for (int round = 0; round < kRounds; ++round)
            for (size_t k = t; k < jobs.size(); k += kThreads, ++r)
                EXPECT_TRUE(results[t][r] == serial[k])
                    << jobs[k].name << ", thread " << t << ", round " << round;
    }
}

TEST(Threads, DistinctMatricesConcurrentlyMatchSerialResults) {
    expect_concurrent_runs_match_serial(bundled_jobs());
}

TEST(Threads, DistinctCorpusMatricesConcurrentlyMatchSerialResults) {
    KEL_SKIP_WITHOUT_CORPUS();
    expect_concurrent_runs_match_serial(corpus_jobs());
}

// The input arrays are only read, so calls may share them as long as each
// has its own perm and info.
void expect_shared_input_matches_serial(const Pattern<int64_t>& wide) {
    const Pattern<int32_t> narrow = kel_test::convert<int32_t>(wide);
    const Result serial64 = order(wide, nullptr);
    const Result serial32 = order(narrow, nullptr);
    ASSERT_EQ(serial64.status, KEL_STATUS_OK);

    std::vector<Result> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            results[t] = t % 2 ? order(wide, nullptr) : order(narrow, nullptr);
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(results[t] == (t % 2 ? serial64 : serial32))
            << "thread " << t;
}

TEST(Threads, SharedInputDistinctOutputs) {
    expect_shared_input_matches_serial(
        read_matrix(kel_test::bundled_path("mhd1280b")));
}

TEST(Threads, SharedCorpusInputDistinctOutputs) {
    KEL_SKIP_WITHOUT_CORPUS();
    expect_shared_input_matches_serial(
        read_matrix(kel_test::corpus_path("bcsstk15")));
}

}  // namespace
