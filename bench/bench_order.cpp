// bench_order.cpp - kel_order / kel_l_order end to end (validation, the
// count of A + A', the workspace, graph construction and elimination) on the
// real matrices of the test corpus and on 2D (5-point) and 3D (7-point)
// grids, reported as time per entry of A + A' together with the memory
// figure that the driver records.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kel.h"
#include "support/c_family.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

// A 7-point grid Laplacian with its diagonal (the 5-point one for nz = 1).
// reversed writes every column backwards, which makes the driver take its
// path for jumbled input.
template <class Index>
Pattern<Index> grid(int64_t nx, int64_t ny, int64_t nz, bool reversed) {
    Pattern<Index> a = kel_test::grid3d<Index>(nx, ny, nz);
    if (reversed) a = kel_test::reversed_columns(std::move(a));
    return a;
}

template <class Index>
void run(benchmark::State& state, const Pattern<Index>& a) {
    std::vector<Index> perm(static_cast<size_t>(a.n));
    double info[KEL_INFO_SIZE];
    for (auto _ : state) {
        const Index status = kel_test::c_order(
            a.n, a.col_start.data(), a.rows(), perm.data(), nullptr, info);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    if (info[KEL_INFO_STATUS] < 0) {
        state.SkipWithError("the ordering failed");
        return;
    }
    const double entries = info[KEL_INFO_PATTERN_NONZEROS];
    state.counters["nodes"] = static_cast<double>(a.n);
    state.counters["entries"] = entries;
    state.counters["time_per_entry"] = benchmark::Counter(
        entries * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memory"] =
        benchmark::Counter(info[KEL_INFO_MEMORY], benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
    state.counters["compactions"] = info[KEL_INFO_COMPACTIONS];
}

// Patterns are built once and kept: Google Benchmark calls each benchmark
// function several times while it sizes the run.
template <class Index>
const Pattern<Index>& cached(const std::string& key,
                             Pattern<Index> (*make)(const std::string&)) {
    static std::map<std::string, std::unique_ptr<Pattern<Index>>> cache;
    auto& slot = cache[key];
    if (!slot) slot = std::make_unique<Pattern<Index>>(make(key));
    return *slot;
}

template <class Index>
Pattern<Index> read_matrix(const std::string& name) {
    kel_test::MatrixMarket mm;
    std::string error;
    if (!kel_test::mm_read(kel_test::corpus_path(name), mm, error) ||
        mm.n_row != mm.n_col)
        return Pattern<Index>{};
    return kel_test::full_pattern<Index>(mm);
}

template <class Index>
void BM_order_matrix(benchmark::State& state, std::string name) {
    const Pattern<Index>& a = cached<Index>(name, read_matrix<Index>);
    if (a.n == 0) {
        state.SkipWithError("cannot read the matrix");
        return;
    }
    run(state, a);
}

template <class Index>
void BM_order_grid2d(benchmark::State& state) {
    const int64_t side = state.range(0);
    run(state, grid<Index>(side, side, 1, false));
}

template <class Index>
void BM_order_grid2d_jumbled(benchmark::State& state) {
    const int64_t side = state.range(0);
    run(state, grid<Index>(side, side, 1, true));
}

template <class Index>
void BM_order_grid3d(benchmark::State& state) {
    const int64_t side = state.range(0);
    run(state, grid<Index>(side, side, side, false));
}

// Sides: 2D from 32^2 = 1024 to 1024^2 = 1048576 nodes, 3D from 10^3 to
// 100^3 = 1000000 nodes.
void sides_2d(benchmark::internal::Benchmark* b) {
    for (int64_t side : {32, 128, 512, 1024}) b->Arg(side);
    b->Unit(benchmark::kMillisecond);
}

void sides_3d(benchmark::internal::Benchmark* b) {
    for (int64_t side : {10, 25, 63, 100}) b->Arg(side);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_order_grid2d, int32_t)->Apply(sides_2d);
BENCHMARK_TEMPLATE(BM_order_grid2d, int64_t)->Apply(sides_2d);
BENCHMARK_TEMPLATE(BM_order_grid2d_jumbled, int32_t)->Apply(sides_2d);
BENCHMARK_TEMPLATE(BM_order_grid3d, int32_t)->Apply(sides_3d);
BENCHMARK_TEMPLATE(BM_order_grid3d, int64_t)->Apply(sides_3d);

// One benchmark per matrix of the corpus and family, named after the file.
void register_matrices() {
    for (const std::string& name : kel_test::corpus_names()) {
        benchmark::RegisterBenchmark(
            ("BM_order_matrix<int32_t>/" + name).c_str(),
            BM_order_matrix<int32_t>, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("BM_order_matrix<int64_t>/" + name).c_str(),
            BM_order_matrix<int64_t>, name)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_matrices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
