// bench_engine.cpp - speed of the elimination engine on 2D (5-point) and 3D
// (7-point) grid graphs from a thousand to about a million nodes, in both
// index families, reported as time per entry of the A + A' graph.
//
// The engine overwrites its pool and list lengths, so every iteration starts
// from a saved copy of the laid-out graph: `start`, `length` and the used
// part of the pool are restored with memcpy while the timer is paused. The
// other per-node arrays need no restoring, the engine initialises them
// itself. Building the graph is not timed at all.
#include <benchmark/benchmark.h>

#include <string.h>

#include <map>
#include <memory>
#include <utility>

#include "support/engine_input.hpp"
#include "support/patterns.hpp"

namespace {

template <class I>
struct Saved {
    kel_test::EngineInput<I> pristine;  // as laid out, never run
    kel_test::EngineInput<I> work;      // restored from pristine per run
};

// Graphs are laid out once per (shape, side) and kept: Google Benchmark
// calls each benchmark function several times while it sizes the run.
template <class I>
Saved<I>& saved_grid(int dims, int64_t side) {
    static std::map<std::pair<int, int64_t>, std::unique_ptr<Saved<I>>> cache;
    std::unique_ptr<Saved<I>>& slot = cache[{dims, side}];
    if (!slot) {
        slot = std::make_unique<Saved<I>>();
        const kel_test::Pattern<I> p =
            dims == 2 ? kel_test::grid2d<I>(side, side)
                      : kel_test::grid3d<I>(side, side, side);
        // The elbow room the ordering driver gives the engine.
        slot->pristine = kel_test::layout_graph(p);
        slot->work = slot->pristine;
    }
    return *slot;
}

template <class I>
void restore(Saved<I>& s) {
    const kel_test::EngineInput<I>& from = s.pristine;
    kel_test::EngineInput<I>& to = s.work;
    const size_t n = static_cast<size_t>(from.n);
    memcpy(to.start.data(), from.start.data(), n * sizeof(I));
    memcpy(to.length.data(), from.length.data(), n * sizeof(I));
    memcpy(to.pool.data(), from.pool.data(),
           static_cast<size_t>(from.pool_free) * sizeof(I));
}

template <class I>
void run_grid(benchmark::State& state, int dims) {
    Saved<I>& s = saved_grid<I>(dims, state.range(0));
    kel_test::EngineInput<I>& w = s.work;
    double info[KEL_INFO_SIZE];
    for (auto _ : state) {
        state.PauseTiming();
        restore(s);
        state.ResumeTiming();
        kel_test::call_engine(w, nullptr, info);
        benchmark::DoNotOptimize(w.prev.data());
        benchmark::ClobberMemory();
    }
    const double entries = static_cast<double>(s.pristine.pool_free);
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(s.pristine.pool_free));
    state.counters["nodes"] = static_cast<double>(s.pristine.n);
    state.counters["entries"] = entries;
    state.counters["time_per_entry"] = benchmark::Counter(
        entries * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["compactions"] = info[KEL_INFO_COMPACTIONS];
    state.counters["l_nonzeros"] = info[KEL_INFO_L_NONZEROS];
}

template <class I>
void BM_engine_grid2d(benchmark::State& state) {
    run_grid<I>(state, 2);
}

template <class I>
void BM_engine_grid3d(benchmark::State& state) {
    run_grid<I>(state, 3);
}

// Sides: 2D from 32^2 = 1024 to 1024^2 = 1048576 nodes, 3D from 10^3 to
// 100^3 = 1000000 nodes.
void sides_2d(benchmark::internal::Benchmark* b) {
    for (int64_t side : {32, 64, 128, 256, 512, 1024}) b->Arg(side);
    b->Unit(benchmark::kMillisecond);
}

void sides_3d(benchmark::internal::Benchmark* b) {
    for (int64_t side : {10, 16, 25, 40, 63, 100}) b->Arg(side);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_engine_grid2d, int32_t)->Apply(sides_2d);
BENCHMARK_TEMPLATE(BM_engine_grid2d, int64_t)->Apply(sides_2d);
BENCHMARK_TEMPLATE(BM_engine_grid3d, int32_t)->Apply(sides_3d);
BENCHMARK_TEMPLATE(BM_engine_grid3d, int64_t)->Apply(sides_3d);

}  // namespace

BENCHMARK_MAIN();
