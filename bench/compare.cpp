// compare.cpp - kel_compare: kel_order and kel_l_order beside two peer
// orderings from libmetis, METIS_NodeND (nested dissection) and the
// multiple minimum degree routine libmetis compiles in (libmetis__genmmd,
// delta 0), on the real matrices of the corpus and on generated families
// (2D 5- and 9-point grids, 3D 7- and 27-point grids, bands, random and
// power-law graphs) from 10^3 to 10^7 rows. The methods run in one process,
// alternating, several times each; the median time of the ordering call
// alone is reported with its ratio to kel_order (the median of the two's
// ratios round by round), and every ordering's exact
// nonzeros of L and Cholesky flops come from the exact symbolic counter the
// kel command uses. The largest cases are run once more, each in a fresh
// child process, to set kel_order's peak resident memory and the bytes it
// takes from malloc beside its memory figure. Writes comparison.csv,
// comparison.md, memory.csv and summary.md (the tables the README shows)
// into the output folder. The peers are optional: without libmetis the
// program still builds and runs kel alone, and says so.
//
// With --parallel the program makes another pass instead (parallel.cpp):
// kel_order_parallel beside kel_order and METIS_NodeND's fill, into
// parallel.csv and parallel.md. What both passes share is declared in
// compare.hpp.
#include <errno.h>
#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compare.hpp"
#include "kel.h"
#include "malloc_count.h"
#include "support/c_family.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"
#include "symbolic.hpp"

#ifdef KEL_HAVE_METIS
// The multiple minimum degree routine inside libmetis (exported, not
// declared in metis.h): Liu's genmmd, with 1-based xadj and adjncy (which it
// overwrites), 1-based results perm (new-to-old) and invp (old-to-new), and
// four workspace arrays; every array holds n + 5 entries here.
extern "C" void libmetis__genmmd(idx_t neqns, idx_t* xadj, idx_t* adjncy,
                                 idx_t* invp, idx_t* perm, idx_t delta,
                                 idx_t* head, idx_t* qsize, idx_t* list,
                                 idx_t* marker, idx_t maxint, idx_t* ncsub);
#endif

namespace kel_compare {

// Tells which methods need libmetis. run_case uses it to mark them absent in a build without the
// library, before any graph is built for them.
bool is_peer(int m) { return m == nested || m == mmd; }

// ---------------------------------------------------------------------------
// Cases.

const FamilyDef families[family_count] = {
    {"grid2d-5", "2D grids, 5-point stencil", 2, 5},
    {"grid2d-9", "2D grids, 9-point stencil", 2, 9},
    {"grid3d-7", "3D grids, 7-point stencil", 3, 7},
    {"grid3d-27", "3D grids, 27-point stencil", 3, 27},
    {"band-5", "bands, half-bandwidth 5", 0, 11},
    {"random-6", "random symmetric graphs, 6 entries per row", 0, 7},
    {"power-law-3",
     "power-law graphs (preferential attachment, 3 links per new node)", 0, 7},
};
// Steps run from 0 to 8. target_rows turns the last one into 10^(3 + 0.5 * 8) = 10^7 rows, so
// raising this count by one adds a size of about 3.16 * 10^7.
constexpr int step_count = 9;  // 10^3 .. 10^7 in half decades

// Looks a family up by id and returns a pointer into the static table, which stays valid for the
// whole run. The id "corpus" is not in the table, so it gives null like an unknown name; parse and
// write_markdown both rely on that to tell corpus from generated cases.
const FamilyDef* family_def(const std::string& id) {
    for (const FamilyDef& f : families)
        if (id == f.id) return &f;
    return nullptr;
}

// Half a decade per step: step 0 gives 1000, step 1 gives 3162, step 2 gives 10000. Grids only
// approximate this number, since grid_side rounds the side to a whole number.
int64_t target_rows(int step) { return llround(pow(10.0, 3.0 + 0.5 * step)); }

// Side of the square or cube whose node count comes nearest the target by rounding the root. For
// step 1 (3162 rows) a 2D grid gets side 56, hence 3136 nodes, and a 3D grid gets side 15, hence
// 3375. generated_case and make_generated both call this, so the announced n and the graph built
// agree.
int64_t grid_side(const FamilyDef& f, int step) {
    const double t = static_cast<double>(target_rows(step));
    return llround(f.dims == 2 ? sqrt(t) : cbrt(t));
}

// Puts a comma wherever the number of digits still to come is a multiple of three: for 1000000
// that happens at k = 1 (six left) and k = 4 (three left), giving 1,000,000. It counts characters,
// so a minus sign would be counted as a digit; the callers here pass row counts.
std::string group_digits(int64_t v) {
    std::string s = std::to_string(v), out;
    for (size_t k = 0; k < s.size(); ++k) {
        if (k > 0 && (s.size() - k) % 3 == 0) out += ',';
        out += s[k];
    }
    return out;
}

// Describes a case without building it, so that collect_cases can apply the size caps and run_case
// can predict times cheaply. The field matrix is left empty, and that emptiness is what marks a
// case as generated everywhere else. The step is kept because a memory child process receives just
// the family and the step and rebuilds the case from them.
CaseDef generated_case(const FamilyDef& f, int step) {
    CaseDef c;
    c.family = f.id;
    c.step = step;
    const std::string fam = f.id;
    if (f.dims == 2) {
        const int64_t s = grid_side(f, step);
        c.n = s * s;
        c.name =
            std::string(fam == "grid2d-5" ? "2D 5-point " : "2D 9-point ") +
            std::to_string(s) + "x" + std::to_string(s);
    } else if (f.dims == 3) {
        const int64_t s = grid_side(f, step);
        c.n = s * s * s;
        c.name =
            std::string(fam == "grid3d-7" ? "3D 7-point " : "3D 27-point ") +
            std::to_string(s) + "x" + std::to_string(s) + "x" +
            std::to_string(s);
    } else {
        c.n = target_rows(step);
        const std::string rows = group_digits(c.n);
        if (fam == "band-5")
            c.name = "band " + rows + ", half-bandwidth 5";
        else if (fam == "random-6")
            c.name = "random " + rows;
        else
            c.name = "power-law " + rows;
    }
    // For grids this is slightly high, because nodes on the boundary have fewer neighbours than
    // the stencil has points. For the band, 11 is the diagonal plus 5 entries on either side. The
    // estimate serves the entry cap and the time prediction; run_case replaces it by the real
    // count once the pattern exists.
    c.nnz_estimate = f.per_row * static_cast<double>(c.n);
    return c;
}

template <class I>
Pattern<I> make_generated(const CaseDef& c) {
    // The lookup is dereferenced unchecked, so c.family must be an id from the table. Corpus cases
    // never get here because make_case sends them to read_corpus.
    const FamilyDef& f = *family_def(c.family);
    const std::string fam = c.family;
    if (f.dims == 2) {
        const int64_t s = grid_side(f, c.step);
        return kel_test::grid2d<I>(s, s, fam == "grid2d-9");
    }
    if (f.dims == 3) {
        const int64_t s = grid_side(f, c.step);
        return kel_test::grid3d<I>(s, s, s, fam == "grid3d-27");
    }
    if (fam == "band-5") return kel_test::band<I>(c.n, 5);
    if (fam == "random-6") {
        kel_test::RandomOptions opt;
        opt.per_column = 3;  // each draw mirrored: about 6 entries a row
        // The seed depends on nothing but the step, so the child process that measures memory
        // builds its graph from the same arguments as the timed run did.
        return kel_test::random_pattern<I>(c.n, 1300 + c.step, opt);
    }
    // As with the random graphs, the seed is fixed per step; the 3 is the number of links each new
    // node brings.
    return kel_test::power_law<I>(c.n, 3, 1400 + c.step);
}

// Reads a corpus matrix; an empty pattern with the reason on failure.
template <class I>
Pattern<I> read_corpus(const std::string& dir, const std::string& name,
                       std::string& error) {
    // The reason for a failure travels in error, which mm_read fills itself or which is set below.
    // Callers test error and not the size of the pattern, so a new failure path has to set it too.
    kel_test::MatrixMarket mm;
    if (!kel_test::mm_read(dir + "/" + name + ".mtx", mm, error))
        return Pattern<I>{};
    if (mm.n_row != mm.n_col) {
        error = "not square";
        return Pattern<I>{};
    }
    return kel_test::full_pattern<I>(mm);
}

// Single entry point for both kinds of case: a non-empty matrix name means a corpus file,
// otherwise the graph is generated. Generation leaves error untouched, so the caller must pass it
// in empty.
template <class I>
Pattern<I> make_case(const CaseDef& c, const std::string& corpus_dir,
                     std::string& error) {
    if (!c.matrix.empty()) return read_corpus<I>(corpus_dir, c.matrix, error);
    return make_generated<I>(c);
}
// The template body lives in this source file, so the 32-bit version is instantiated explicitly
// for callers elsewhere that see just a declaration. The 64-bit version is instantiated by its use
// in memory_child_width.
template Pattern<int32_t> make_case<int32_t>(const CaseDef&,
                                             const std::string&,
                                             std::string&);


// Builds the graph of A + A' without its diagonal, in compressed form with 0-based, sorted,
// duplicate-free neighbour lists. It makes two passes over A: the first counts list lengths, the
// second fills them, entering each off-diagonal entry at both of its ends. An entry stored in both
// triangles therefore shows up twice in each list and is merged at the end.
Graph graph_of(const Pattern<int32_t>& a) {
    const int64_t n = a.n;
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const int64_t i = a.row_index[p];
            if (i == j) continue;
            // Counts are stored one place to the right, so that the running sum below turns
            // start[j] into the beginning of list j. An entry at row 2, column 0 raises start[3]
            // and start[1].
            ++start[i + 1];
            ++start[j + 1];
        }
    // After this, list j occupies start[j] up to start[j + 1], and start[n] is the total before
    // duplicates are merged.
    for (int64_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<graph_index> ends(static_cast<size_t>(start[n]));
    // Separate write cursors, one per list, because start itself is still needed afterwards as the
    // list boundaries.
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const int64_t i = a.row_index[p];
            if (i == j) continue;
            ends[next[i]++] = static_cast<graph_index>(j);
            ends[next[j]++] = static_cast<graph_index>(i);
        }
    // The cursors are finished with; clearing and shrinking asks for their memory back before the
    // final arrays are built beside the larger scratch array.
    next.clear();
    next.shrink_to_fit();
    Graph g;
    g.xadj.reserve(static_cast<size_t>(n) + 1);
    g.xadj.push_back(0);
    for (int64_t j = 0; j < n; ++j) {
        const auto first = ends.begin() + start[j];
        const auto last = ends.begin() + start[j + 1];
        std::sort(first, last);
        // Sorting brings the duplicates together, so unique can drop them. A structurally
        // symmetric A puts each neighbour in twice, so its scratch lists shrink to half here,
        // which is why the final offsets are taken from the growing adjncy and not from start.
        g.adjncy.insert(g.adjncy.end(), first, std::unique(first, last));
        g.xadj.push_back(static_cast<graph_index>(g.adjncy.size()));
    }
    return g;
}

// ---------------------------------------------------------------------------
// Running the methods.


double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}



// Every table and the fill count ask this before using a result. The code in this file only ever
// overwrites a status with absent, skipped or failed, so an Outcome has to start out as "ok".
bool ran(const Outcome& o) { return o.status == "ok"; }

// Takes its argument by value because it sorts it, leaving the recorded order of the runs intact.
// An odd count gives the middle value, an even one the mean of the middle two: 1, 2, 4, 8 gives 3.
// No values give NaN, which the formatters print as an empty cell.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Runs one method once and returns the seconds of the ordering call alone;
// a negative value on failure (with the reason in o.note).
double run_once(int m, Prepared& in, Outcome& o) {
    const int32_t n = in.a32.n;
    o.perm.resize(static_cast<size_t>(n));
    double info[KEL_INFO_SIZE];
    if (m == kel32) {
        // The clock brackets the library call alone. Sizing perm, copying inputs and converting
        // results stay outside it, for this method and the others, so that the times compare like
        // with like.
        const auto t0 = clock_type::now();
        const int32_t status =
            kel_order(n, in.a32.col_start.data(), in.a32.rows(), o.perm.data(),
                      nullptr, info);
        const double t = seconds_since(t0);
        if (status < 0) {
            o.note = "status " + std::to_string(status);
            return -1;
        }
        o.memory = info[KEL_INFO_MEMORY];
        o.entries = info[KEL_INFO_PATTERN_NONZEROS];
        return t;
    }
    if (m == kel64) {
        // The 64-bit interface needs its own result array. The permutation is narrowed into o.perm
        // after the clock has stopped, so that compute_fill can compare it element by element with
        // the 32-bit one; the indices fit because n itself is an int32_t.
        std::vector<int64_t> perm(static_cast<size_t>(n));
        const auto t0 = clock_type::now();
        const int64_t status =
            kel_l_order(n, in.a64.col_start.data(), in.a64.rows(), perm.data(),
                        nullptr, info);
        const double t = seconds_since(t0);
        if (status < 0) {
            o.note = "status " + std::to_string(status);
            return -1;
        }
        o.memory = info[KEL_INFO_MEMORY];
        o.entries = info[KEL_INFO_PATTERN_NONZEROS];
        std::copy(perm.begin(), perm.end(), o.perm.begin());
        return t;
    }
#ifdef KEL_HAVE_METIS
    if (m == nested) {
        // Fresh copies every time, so that no call sees another's leftovers.
        std::vector<idx_t> xadj = in.graph.xadj, adjncy = in.graph.adjncy;
        // One element more than needed keeps these vectors non-empty when n is 0. METIS_NodeND
        // fills both directions of the permutation; just perm, the new-to-old one, is kept.
        std::vector<idx_t> perm(static_cast<size_t>(n) + 1),
            iperm(static_cast<size_t>(n) + 1);
        idx_t options[METIS_NOPTIONS];
        METIS_SetDefaultOptions(options);
        // graph_of numbers from 0, so METIS is told to use C-style numbering; the permutation then
        // comes back 0-based as well.
        options[METIS_OPTION_NUMBERING] = 0;
        idx_t nv = n;
        // A graph with no edges would leave the vector empty, and data() of an empty vector may be
        // null. The dummy element is not part of any neighbour list, since xadj still describes
        // empty ones.
        if (adjncy.empty()) adjncy.push_back(0);
        const auto t0 = clock_type::now();
        const int status =
            METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options,
                         perm.data(), iperm.data());
        const double t = seconds_since(t0);
        if (status != METIS_OK) {
            o.note = "METIS status " + std::to_string(status);
            return -1;
        }
        for (int32_t k = 0; k < n; ++k)
            o.perm[k] = static_cast<int32_t>(perm[k]);
        return t;
    }
    if (m == mmd) {
        const size_t size = static_cast<size_t>(n) + 5;
        std::vector<idx_t> xadj(size), adjncy(in.graph.adjncy.size() + 1);
        // The routine counts from 1, so offsets and neighbours are shifted up by one while they
        // are copied. The copying also protects the shared graph, because the routine overwrites
        // adjncy and later rounds need it unchanged.
        for (int32_t k = 0; k <= n; ++k) xadj[k] = in.graph.xadj[k] + 1;
        for (size_t k = 0; k < in.graph.adjncy.size(); ++k)
            adjncy[k] = in.graph.adjncy[k] + 1;
        std::vector<idx_t> invp(size), perm(size), head(size), qsize(size),
            list(size), marker(size);
        idx_t ncsub = 0;
        const auto t0 = clock_type::now();
        // An empty matrix skips the call and is reported with the near-zero time of doing nothing.
        if (n > 0)
            libmetis__genmmd(n, xadj.data(), adjncy.data(), invp.data(),
                             perm.data(), 0, head.data(), qsize.data(),
                             list.data(), marker.data(),
                             std::numeric_limits<idx_t>::max(), &ncsub);
        const double t = seconds_since(t0);
        // Back to 0-based numbering, which exact_fill and the other methods use.
        for (int32_t k = 0; k < n; ++k)
            o.perm[k] = static_cast<int32_t>(perm[k] - 1);
        return t;
    }
#endif
    // Reached for a peer method when the program was compiled without libmetis, or for an index
    // that no branch handles. run_case already keeps absent peers from getting this far.
    o.note = "not built";
    return -1;
}

// ---------------------------------------------------------------------------
// Time budget: a method stops growing within a family once a call took, or
// is predicted to take, longer than the budget. The prediction scales the
// last time by the growth of the entries, with the exponent the last two
// sizes showed (at least 1, at most 3).


double predicted_time(const History& h, double nnz) {
    // Without a measurement the prediction is 0, so the smallest case of a family is tried
    // whatever the budget. Each point pairs the entries of A with the median time measured for
    // that case.
    if (h.points.empty()) return 0;
    const auto [e1, t1] = h.points.back();
    double p = 1;
    if (h.points.size() >= 2) {
        const auto [e0, t0] = h.points[h.points.size() - 2];
        // The exponent is the slope between the last two points on a log-log scale. Going from
        // 10^5 entries in 0.1 s to 10^6 in 2 s gives log 20 / log 10 = 1.30, so 10^7 entries are
        // predicted to take 2 * 10^1.30 = 40 s. The tests before it avoid the logarithm of zero
        // and a division by zero when two sizes have equal entries.
        if (t0 > 0 && t1 > 0 && e1 > e0)
            p = std::clamp(log(t1 / t0) / log(e1 / e0), 1.0, 3.0);
    }
    return t1 * pow(nnz / e1, p);
}

// ---------------------------------------------------------------------------
// One case, every method.

struct CaseResult {
    CaseDef item;
    int64_t n = 0;
    // nnz counts the stored entries of A, while entries counts those of A + A' and is the divisor
    // of the time per entry. Both stay NaN until known, so a case on which nothing ran gives empty
    // cells and not zeros.
    double nnz = NAN, entries = NAN;
    Outcome out[method_count];
};

// The parentheses matter: time_cell cuts the text between them out of this note to fill the table
// cell.
std::string budget_text(double budget) {
    char buf[64];
    snprintf(buf, sizeof buf, "skipped (> %g s)", budget);
    return buf;
}

// Fills in the exact factor size for the methods that ran. It runs after all timing, so the cost
// of the symbolic count cannot disturb a measurement, and before run_case updates the history, so
// a permutation rejected here also counts as a failure there.
void compute_fill(CaseResult& r, const Prepared& in) {
    for (int m = 0; m < method_count; ++m) {
        Outcome& o = r.out[m];
        if (!ran(o)) continue;
        // The fill depends on the matrix and the permutation alone, so when the two index widths
        // agree the count is copied instead of being repeated. When they differ, the note records
        // it and the 64-bit ordering gets a count of its own.
        if (m == kel64 && ran(r.out[kel32]) && r.out[kel32].have_fill) {
            if (o.perm == r.out[kel32].perm) {
                o.fill = r.out[kel32].fill;
                o.have_fill = true;
                continue;
            }
            o.note = "permutation differs from kel_order's";
        }
        try {
            o.fill = kel_tools::exact_fill(in.a32.n, in.a32.col_start.data(),
                                           in.a32.rows(), o.perm.data());
            o.have_fill = true;
        } catch (const std::exception& e) {
            // An exception from the counter turns a timed run into a failed one. Its times remain
            // stored, but ran() is now false, so the time tables and means leave it out.
            o.status = "failed";
            o.note = std::string("exact fill: ") + e.what();
        }
    }
}

// Takes one case through all methods: decide who takes part, build the input once, time in
// rotating rounds, count the fill, then record the times for later predictions. The history is
// shared between calls, so the cases of a family must arrive in increasing size for the
// predictions and the stop rule to make sense.
CaseResult run_case(const CaseDef& item, const Options& opt,
                    std::map<std::string, History>& history) {
    CaseResult r;
    r.item = item;
    r.n = item.n;
    bool want[method_count] = {};
    bool any = false;
    for (int m = 0; m < method_count; ++m) {
        Outcome& o = r.out[m];
        if (is_peer(m) && !have_peers) {
            o.status = "absent";
            o.note = "libmetis not found";
            continue;
        }
        // Corpus matrices have no natural growth from one to the next, so the budget is not
        // applied to them and they keep no history.
        if (item.matrix.empty()) {
            History& h = history[item.family + "/" + method_id[m]];
            const double t = predicted_time(h, item.nnz_estimate);
            // Stopping is permanent for this family and method: once one size is skipped, the
            // larger ones are too, without a new prediction. With a budget of 5 s, a prediction of
            // 40 s ends the series here.
            if (h.stopped || t > opt.budget) {
                h.stopped = true;
                o.status = "skipped";
                o.note = budget_text(opt.budget);
                continue;
            }
        }
        want[m] = any = true;
    }
    // When no method is left, the return comes before the graph is built, which for the largest
    // sizes saves both time and memory.
    if (!any) return r;

    std::string error;
    Prepared in;
    const auto t_make = clock_type::now();
    in.a32 = make_case<int32_t>(item, opt.corpus_dir, error);
    // A matrix that cannot be read is reported as failed for each method that was due to run;
    // absent methods keep their own status.
    if (!error.empty()) {
        for (int m = 0; m < method_count; ++m)
            if (want[m]) {
                r.out[m].status = "failed";
                r.out[m].note = error;
            }
        return r;
    }
    r.n = in.a32.n;
    r.nnz = static_cast<double>(in.a32.nz());
    // The extra copies are made only for methods that will use them: the 64-bit pattern for
    // kel_l_order, the explicit graph of A + A' for the peers. Both are built before the first
    // round, outside every timed call.
    if (want[kel64]) in.a64 = kel_test::convert<int64_t>(in.a32);
    if (want[nested] || want[mmd]) {
        in.graph = graph_of(in.a32);
        r.entries = static_cast<double>(in.graph.adjncy.size());
    }
    printf("%-44s n %10lld  nnz %11.0f  (built in %.1f s)\n", item.name.c_str(),
           static_cast<long long>(r.n), r.nnz, seconds_since(t_make));
    fflush(stdout);

    // Round 1 for every method, then as many further rounds as the first
    // time allows (all reps for calls of at most rep_time / reps, three for
    // calls of at most rep_time / 3, else none); the order of the methods
    // turns with every round.
    int reps[method_count] = {};
    int max_reps = 0;
    for (int round = 0; round == 0 || round < max_reps; ++round) {
        for (int k = 0; k < method_count; ++k) {
            // The starting method moves on by one each round: round 0 begins with method 0, round
            // 1 with method 1 and ends with method 0. That spreads the effects of warm caches and
            // changing machine load over the methods instead of favouring a fixed position.
            const int m = (k + round) % method_count;
            Outcome& o = r.out[m];
            // A method that failed in an earlier round is not called again.
            if (!want[m] || !ran(o)) continue;
            if (round > 0 && round >= reps[m]) continue;
            const double t = run_once(m, in, o);
            if (t < 0) {
                o.status = "failed";
                continue;
            }
            o.times.push_back(t);
            if (round == 0) {
                // With --quick (3 runs, rep_time 3) a first call of at most 1 s earns three runs
                // and a longer one stays at a single run. max_reps is raised here too, since it is
                // 0 at the start and decides how many rounds the outer loop makes.
                reps[m] = t <= opt.rep_time / opt.reps ? opt.reps
                          : t <= opt.rep_time / 3      ? std::min(3, opt.reps)
                                                       : 1;
                max_reps = std::max(max_reps, reps[m]);
            }
        }
    }
    // Without the peers no explicit graph was built, so the count of A + A' that kel_order reports
    // stands in for it.
    if (std::isnan(r.entries) && ran(r.out[kel32]))
        r.entries = r.out[kel32].entries;
    compute_fill(r, in);

    for (int m = 0; m < method_count; ++m) {
        const Outcome& o = r.out[m];
        if (!want[m]) continue;
        if (ran(o)) {
            const double t = median(o.times);
            printf("    %-13s %10.4f s  (%zu runs)  nnz(L) %.4g\n",
                   method_id[m], t, o.times.size(),
                   o.have_fill ? o.fill.l_nonzeros : NAN);
            if (item.matrix.empty()) {
                History& h = history[item.family + "/" + method_id[m]];
                // The point uses the real entries and the median time, which is what
                // predicted_time extrapolates from for the next size.
                h.points.emplace_back(r.nnz, t);
                // A call may finish although it took longer than allowed. Its result is kept, but
                // the larger sizes of the family are then skipped for this method.
                if (t > opt.budget) h.stopped = true;
            }
        } else {
            printf("    %-13s %s %s\n", method_id[m], o.status.c_str(),
                   o.note.c_str());
            // A failure also ends the series, so larger cases of the family are not attempted with
            // this method.
            if (item.matrix.empty())
                history[item.family + "/" + method_id[m]].stopped = true;
        }
    }
    fflush(stdout);
    return r;
}

// ---------------------------------------------------------------------------
// Memory: one case and width in a fresh process.


// A field of /proc/self/status in bytes, or -1.
double proc_status_bytes(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    double value = -1;
    const size_t len = strlen(field);
    // The colon must follow at once, so that a field name which merely begins with the same
    // letters does not match. The kernel gives these values in kB: "VmRSS: 2048 kB" becomes 2048 *
    // 1024 = 2097152 bytes, with strtod skipping the blanks and stopping at the unit.
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, field, len) == 0 && line[len] == ':')
            value = 1024.0 * strtod(line + len + 1, nullptr);
    fclose(f);
    return value;
}

// Resets the peak resident size of this process to the current one.
bool reset_peak_rss() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    // Writing 5 to clear_refs makes Linux set the recorded peak (VmHWM) back to the current
    // resident size. Without this the peak would still include whatever was needed to build the
    // graph.
    const bool ok = fputs("5", f) >= 0;
    // The text may sit in the stdio buffer until the file is closed, so a refused write can first
    // show up in fclose. It stands first in the condition so that the file is closed even when
    // fputs has already failed.
    return fclose(f) == 0 && ok;
}

// threads > 0: kel_order_parallel (kel_l_order_parallel) on that many
// threads with grain, in place of kel_order (kel_l_order).
template <class I>
int memory_child_width(const CaseDef& item, const std::string& corpus_dir,
                       int threads, I grain) {
    std::string error;
    Pattern<I> a = make_case<I>(item, corpus_dir, error);
    if (!error.empty()) {
        fprintf(stderr, "kel_compare: %s\n", error.c_str());
        return 1;
    }
    // Asks for spare capacity from construction to be released, so that the resident size before
    // the call reflects the input itself.
    a.col_start.shrink_to_fit();
    a.row_index.shrink_to_fit();
    // Writing the zeros makes the pages of the result array resident now. Otherwise they would
    // first be touched during the ordering and be counted as its own memory growth.
    std::vector<I> perm(static_cast<size_t>(a.n), 0);  // touched
    double info[KEL_INFO_SIZE];
    // Hands freed heap memory back to the system. Pages left over from building the graph could
    // otherwise be reused by the ordering without raising the resident size, hiding part of what
    // it takes.
    malloc_trim(0);
    // The order of these steps matters: the peak is reset first, then the baseline is read, and
    // the malloc window opens last, because reading /proc opens a stdio file that may itself
    // allocate.
    const bool reset = reset_peak_rss();
    const double before = proc_status_bytes("VmRSS");
    malloc_count_open();
    const I status =
        threads > 0 ? kel_test::c_order_parallel(a.n, a.col_start.data(),
                                                 a.rows(), perm.data(), nullptr,
                                                 info, threads, grain)
                    : kel_test::c_order(a.n, a.col_start.data(), a.rows(),
                                        perm.data(), nullptr, info);
    // Closed before the peak is read, for the same reason: the allocations of reading /proc must
    // not be counted as the library's.
    const malloc_window w = malloc_count_close();
    const double peak = proc_status_bytes("VmHWM");
    if (status < 0) {
        fprintf(stderr, "kel_compare: status %lld\n",
                static_cast<long long>(status));
        return 1;
    }
    // Size of the two index arrays of the input: n + 1 column starts and one row index per entry.
    // For n = 1000 with 5000 entries in 32-bit indices that is 4 * 6001 = 24004 bytes.
    const double input =
        static_cast<double>(sizeof(I)) *
        (static_cast<double>(a.n) + 1 + static_cast<double>(a.nz()));
    // One line of ten fields separated by blanks, which measure_memory reads back with sscanf in
    // the same order. A field added or moved here must change there as well. Seventeen digits
    // carry a double through the text without loss.
    printf("%lld %.17g %.17g %.17g ", static_cast<long long>(a.n),
           info[KEL_INFO_PATTERN_NONZEROS], input, info[KEL_INFO_MEMORY]);
    if (malloc_count_available() && !w.overflow)
        printf("%zu %zu %zu ", w.peak_bytes, w.calls, w.held_bytes);
    else
        printf("nan nan nan ");
    printf("%.17g %.17g %d\n", before, reset ? peak : NAN, reset ? 1 : 0);
    return 0;
}

// Rebuilds the case from the few words on the command line. For the corpus, which is the matrix
// name; for a generated family it is the step number, from which generated_case derives the same
// sizes as in the parent. An unknown family returns 2, which the parent sees as a failed
// measurement.
int memory_child(const std::string& family, const std::string& which, int width,
                 const std::string& corpus_dir, int threads, int64_t grain) {
    CaseDef item;
    if (family == "corpus") {
        item.matrix = which;
    } else {
        const FamilyDef* f = family_def(family);
        if (f == nullptr) return 2;
        item = generated_case(*f, atoi(which.c_str()));
    }
    return width == 64 ? memory_child_width<int64_t>(item, corpus_dir,
                                                     threads, grain)
                       : memory_child_width<int32_t>(
                             item, corpus_dir, threads,
                             static_cast<int32_t>(grain));
}

// Wraps a word in single quotes for the shell that popen starts. A single quote inside has to
// close the quoting, add an escaped quote and open it again, so it's becomes 'it'\''s'. Paths with
// blanks thus arrive as one argument.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// threads > 0: the parallel ordering on that many threads, with grain.
MemoryResult measure_memory(const std::string& self, const CaseDef& item,
                            int width, const std::string& corpus_dir,
                            int threads, int64_t grain) {
    // Starts this same program again in its --memory-child mode and parses the line it prints. A
    // fresh process matters because the resident size of the current one carries traces of all the
    // cases run before.
    MemoryResult r;
    r.name = item.name;
    r.width = width;
    const std::string which =
        item.matrix.empty() ? std::to_string(item.step) : item.matrix;
    std::string cmd =
        shell_quote(self) + " --memory-child " +
        shell_quote(item.matrix.empty() ? item.family : "corpus") + " " +
        shell_quote(which) + " " + std::to_string(width) + " --corpus " +
        shell_quote(corpus_dir);
    if (threads > 0)
        cmd += " --threads " + std::to_string(threads) + " --grain " +
               std::to_string(grain);
    FILE* p = popen(cmd.c_str(), "r");
    char line[1024] = "";
    const bool got = p != nullptr && fgets(line, sizeof line, p) != nullptr;
    // pclose waits for the child and collects its exit status, so it is called even when no line
    // arrived. A line counts as a result only if the child also ended with status 0.
    const int rc = p != nullptr ? pclose(p) : -1;
    long long n = 0;
    int reset = 0;
    if (!got || rc != 0 ||
        sscanf(line, "%lld %lf %lf %lf %lf %lf %lf %lf %lf %d", &n, &r.entries,
               &r.input, &r.figure, &r.malloc_peak, &r.malloc_calls,
               &r.malloc_held, &r.rss_before, &r.rss_peak, &reset) != 10) {
        r.status = "failed";
        return r;
    }
    r.n = n;
    // The malloc figures are still valid in this case; the child sent NaN for the peak resident
    // size, so those cells come out empty.
    if (!reset) r.status = "no peak reset";
    return r;
}

// ---------------------------------------------------------------------------
// Output.

// Three significant digits without an exponent.
std::string fmt3(double v) {
    if (std::isnan(v)) return "";
    if (v == 0) return "0";
    char buf[64];
    // Rounding first decides the number of decimals. 9.996 rounds to 1.00e+01, so one decimal is
    // used and the text is 10.0; taking the logarithm of the unrounded value would ask for two
    // decimals and print 10.00. For 0.01234 the rounded value lies in the hundredths, giving four
    // decimals and 0.0123.
    snprintf(buf, sizeof buf, "%.2e", v);  // rounded to three digits
    const double r = fabs(strtod(buf, nullptr));
    const int decimals = std::max(0, 2 - static_cast<int>(floor(log10(r))));
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Counts with a decimal prefix: 64.9 k, 1.23 M, 4.56 G.
std::string count_text(double v) {
    if (std::isnan(v)) return "";
    const char* prefix[] = {"", " k", " M", " G", " T", " P", " E", " Z"};
    int k = 0;
    // The limit is 999.5 and not 1000, because a value from there on would round to 1000 in three
    // digits. 999600 is thus divided twice and printed as 1.00 M instead of 1000 k. The bound on k
    // keeps it inside the array of eight prefixes.
    while (fabs(v) >= 999.5 && k < 7) {
        v /= 1000;
        ++k;
    }
    // Plain counts below the first prefix are printed whole, without the decimals that fmt3 would
    // add to small numbers.
    if (k == 0) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    return fmt3(v) + prefix[k];
}

std::string bytes_text(double v) {
    if (std::isnan(v)) return "";
    char buf[64];
    snprintf(buf, sizeof buf, "%.1f", v / (1024.0 * 1024.0));
    return buf;
}

// Two decimals below 10 and one from there on. Division by a missing or zero reference shows up as
// NaN or infinity and leaves the cell empty.
std::string ratio_text(double v) {
    if (std::isnan(v) || std::isinf(v)) return "";
    char buf[32];
    snprintf(buf, sizeof buf, v >= 10 ? "%.1f" : "%.2f", v);
    return buf;
}

// Number format of the CSV files: up to ten significant digits, with NaN as an empty field, so
// that a spreadsheet or script sees a missing value and not a word.
std::string num(double v) {
    if (std::isnan(v)) return "";
    char buf[64];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Adds n to the divides and counts each mulsub_ldl twice: with n = 4, 6 divides and a mulsub_ldl
// of 10 the result is (6 + 4) + 20 = 30.
double cholesky_flops(double n, const kel_tools::FillStats& f) {
    // The grouping of the kel command's report.
    return (f.divides + n) + 2 * f.mulsub_ldl;
}


// The cell of a time in the tables: ms, the fastest method in bold.
std::string time_cell(const CaseResult& r, int m) {
    const Outcome& o = r.out[m];
    if (o.status == "skipped") {
        // Cuts the text between the parentheses out of the note made by budget_text. In "skipped
        // (> 60 s)" the parenthesis is at position 8 of 16 characters, so 16 - 8 - 2 = 6
        // characters are taken: "> 60 s".
        return o.note.substr(o.note.find('(') + 1,
                             o.note.size() - o.note.find('(') - 2);
    }
    if (o.status == "absent") return "n/a";
    if (!ran(o)) return o.status;
    const double t = time_of(r, m);
    bool fastest = true;
    // The comparison is strict, so methods with equal times are all set in bold. Methods that did
    // not run are left out of it.
    for (int k = 0; k < method_count; ++k)
        if (k != m && ran(r.out[k]) && time_of(r, k) < t) fastest = false;
    const std::string text = fmt3(1000 * t);
    return fastest ? "**" + text + "**" : text;
}

// Writes one line per case and method, including those that were skipped, absent or failed, whose
// reason stands in the note. The case name is quoted because names such as "band 1,000,
// half-bandwidth 5" contain commas.
void write_csv(const std::string& path, const std::vector<CaseResult>& rows) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fprintf(f,
            "family,case,n,nnz,entries,method,status,runs,median_s,min_s,"
            "ns_per_entry,time_ratio,l_nonzeros,flops,fill_ratio,flops_ratio,"
            "memory_bytes,note\n");
    for (const CaseResult& r : rows) {
        // kel_order's values are the denominators of the fill and flops ratios. They are fetched
        // once per case, since they are the same for all methods of it.
        const double l0 = l_of(r, kel32), f0 = flops_of(r, kel32);
        for (int m = 0; m < method_count; ++m) {
            const Outcome& o = r.out[m];
            const double t = time_of(r, m);
            const double tmin =
                o.times.empty()
                    ? NAN
                    : *std::min_element(o.times.begin(), o.times.end());
            fprintf(f,
                    "%s,\"%s\",%lld,%s,%s,%s,%s,%zu,%s,%s,%s,%s,%s,%s,%s,%s,%s,"
                    "\"%s\"\n",
                    r.item.family.c_str(), r.item.name.c_str(),
                    static_cast<long long>(r.n), num(r.nnz).c_str(),
                    num(r.entries).c_str(), method_id[m], o.status.c_str(),
                    o.times.size(), num(t).c_str(), num(tmin).c_str(),
                    num(1e9 * t / r.entries).c_str(),
                    num(time_ratio(r, m, kel32)).c_str(),
                    num(l_of(r, m)).c_str(), num(flops_of(r, m)).c_str(),
                    num(l_of(r, m) / l0).c_str(),
                    num(flops_of(r, m) / f0).c_str(), num(o.memory).c_str(),
                    o.note.c_str());
        }
    }
    fclose(f);
}

void write_memory_csv(const std::string& path,
                      const std::vector<MemoryResult>& rows) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fprintf(f,
            "case,width,n,entries,input_bytes,figure_bytes,malloc_peak_bytes,"
            "malloc_calls,malloc_held_bytes,rss_before_bytes,rss_peak_bytes,"
            "rss_growth_bytes,status\n");
    for (const MemoryResult& r : rows)
        fprintf(f, "\"%s\",%d,%lld,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n",
                r.name.c_str(), r.width, static_cast<long long>(r.n),
                num(r.entries).c_str(), num(r.input).c_str(),
                num(r.figure).c_str(), num(r.malloc_peak).c_str(),
                num(r.malloc_calls).c_str(), num(r.malloc_held).c_str(),
                num(r.rss_before).c_str(), num(r.rss_peak).c_str(),
                num(r.rss_peak - r.rss_before).c_str(), r.status.c_str());
    fclose(f);
}

const char* const table_head =
    "| matrix | n | entries of A+A' | kel (ms) | kel_l (ms) | ND (ms) | "
    "MMD (ms) | kel_l / kel | ND / kel | MMD / kel | nnz(L) kel | "
    "nnz(L) ND / kel | nnz(L) MMD / kel | flops kel | flops ND / kel | "
    "flops MMD / kel |\n"
    "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
// These are the first thirteen columns of table_head in the same order. write_row and
// write_corpus_means print both tables with one format and append the flops on request, so the two
// headings must be changed together.
const char* const summary_head =
    "| matrix | n | entries of A+A' | kel (ms) | kel_l (ms) | ND (ms) | "
    "MMD (ms) | kel_l / kel | ND / kel | MMD / kel | nnz(L) kel | "
    "nnz(L) ND / kel | nnz(L) MMD / kel |\n"
    "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";

// A row of either table; the summary leaves out the flops.
void write_row(FILE* f, const CaseResult& r, bool flops = true) {
    const double l0 = l_of(r, kel32), f0 = flops_of(r, kel32);
    fprintf(f,
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
            "| %s |",
            r.item.name.c_str(), count_text(static_cast<double>(r.n)).c_str(),
            count_text(r.entries).c_str(), time_cell(r, kel32).c_str(),
            time_cell(r, kel64).c_str(), time_cell(r, nested).c_str(),
            time_cell(r, mmd).c_str(),
            ratio_text(time_ratio(r, kel64, kel32)).c_str(),
            ratio_text(time_ratio(r, nested, kel32)).c_str(),
            ratio_text(time_ratio(r, mmd, kel32)).c_str(),
            count_text(l0).c_str(), ratio_text(l_of(r, nested) / l0).c_str(),
            ratio_text(l_of(r, mmd) / l0).c_str());
    if (flops)
        fprintf(f, " %s | %s | %s |", count_text(f0).c_str(),
                ratio_text(flops_of(r, nested) / f0).c_str(),
                ratio_text(flops_of(r, mmd) / f0).c_str());
    // The newline comes last because the flops cells, when wanted, continue the same row.
    fputc('\n', f);
}

// Averages logarithms, so that a ratio and its inverse cancel: 0.5 and 2 give 1, where the
// arithmetic mean would give 1.25. The values must be positive; write_corpus_means filters out
// anything else before it gets here.
double geometric_mean(const std::vector<double>& v) {
    if (v.empty()) return NAN;
    double s = 0;
    for (double x : v) s += log(x);
    return exp(s / static_cast<double>(v.size()));
}

// The corpus in one line: geometric means of the ratios over the matrices
// where both methods ran.
void write_corpus_means(FILE* f, const std::vector<CaseResult>& rows,
                        bool with_flops) {
    std::vector<double> ratio[method_count], fill[method_count],
        flops[method_count];
    int count = 0;
    for (const CaseResult& r : rows) {
        if (r.item.family != "corpus" || !ran(r.out[kel32])) continue;
        // Counts the matrices that kel_order handled. A method that failed on some of them
        // contributes fewer ratios to its own mean.
        ++count;
        // Index 0 is left out. The cells below read the lists of kel64, nested and mmd, so those
        // three must keep an index of 1 or higher.
        for (int m = 1; m < method_count; ++m) {
            if (!ran(r.out[m])) continue;
            const double t = time_ratio(r, m, kel32);
            const double l = l_of(r, m) / l_of(r, kel32);
            const double fl = flops_of(r, m) / flops_of(r, kel32);
            if (t > 0 && std::isfinite(t)) ratio[m].push_back(t);
            if (l > 0 && std::isfinite(l)) fill[m].push_back(l);
            if (fl > 0 && std::isfinite(fl)) flops[m].push_back(fl);
        }
    }
    // Without a corpus result there is nothing to average, and no row is written.
    if (count == 0) return;
    // The empty cells stand under columns where an average would say nothing: n, entries, the four
    // times and kel's own nnz(L). Their number has to match the table headings.
    fprintf(f,
            "| corpus, geometric mean of %d matrices | | | | | | | %s | %s "
            "| %s | | %s | %s |",
            count, ratio_text(geometric_mean(ratio[kel64])).c_str(),
            ratio_text(geometric_mean(ratio[nested])).c_str(),
            ratio_text(geometric_mean(ratio[mmd])).c_str(),
            ratio_text(geometric_mean(fill[nested])).c_str(),
            ratio_text(geometric_mean(fill[mmd])).c_str());
    if (with_flops)
        fprintf(f, " | %s | %s |",
                ratio_text(geometric_mean(flops[nested])).c_str(),
                ratio_text(geometric_mean(flops[mmd])).c_str());
    fputc('\n', f);
}

const char* const memory_head =
    "| matrix | width | n | input (MiB) | figure (MiB) | input + figure "
    "(MiB) | malloc peak (MiB) | malloc calls | RSS before (MiB) | peak RSS "
    "(MiB) | peak RSS - before (MiB) | beyond the figure |\n"
    "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n";

void write_memory_rows(FILE* f, const std::vector<MemoryResult>& rows) {
    for (const MemoryResult& r : rows) {
        std::string beyond;
        if (r.status == "failed") {
            beyond = "failed";
        } else if (std::isnan(r.malloc_peak)) {
            beyond = "not counted";
        } else {
            // Compares what malloc really handed out at its peak with the figure the library
            // reports. Equality is tested exactly, both being whole byte counts, so "none" means
            // the figure accounts for the last byte.
            const double extra = r.malloc_peak - r.figure;
            beyond = extra == 0 ? "none" : num(extra) + " bytes";
            // Bytes still held when the window closed were allocated during the ordering call and
            // not freed by its end.
            if (r.malloc_held != 0)
                beyond += ", " + num(r.malloc_held) + " bytes not freed";
        }
        fprintf(f,
                "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
                "|\n",
                r.name.c_str(), r.width,
                count_text(static_cast<double>(r.n)).c_str(),
                bytes_text(r.input).c_str(), bytes_text(r.figure).c_str(),
                bytes_text(r.input + r.figure).c_str(),
                bytes_text(r.malloc_peak).c_str(), num(r.malloc_calls).c_str(),
                bytes_text(r.rss_before).c_str(),
                bytes_text(r.rss_peak).c_str(),
                bytes_text(r.rss_peak - r.rss_before).c_str(), beyond.c_str());
    }
}

// Returns the first line that starts with the prefix, without its line end. With a non-empty
// prefix the label up to the colon and the blank after it are removed as well, so "model name : X"
// gives X. An empty prefix matches the first line and keeps it whole, as load_average needs. A
// file that cannot be opened gives an empty string.
std::string read_first_line(const char* path, const char* prefix) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return "";
    char line[512];
    std::string out;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, prefix, strlen(prefix)) == 0) {
            out = line;
            break;
        }
    }
    fclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    const size_t colon = out.find(':');
    if (colon != std::string::npos && *prefix != '\0')
        out = out.substr(colon + 2);
    return out;
}


// The run in a sentence: command, start, length, machine and load.
void write_run_line(FILE* f, const RunInfo& run) {
    fprintf(f, "Run `%s` (%s, %.0f s in all)", run.command.c_str(),
            run.started.c_str(), run.seconds);
    fprintf(f,
            " on %ld cores (%s); load average %s at the start, %s at "
            "the end.",
            sysconf(_SC_NPROCESSORS_ONLN),
            read_first_line("/proc/cpuinfo", "model name").c_str(),
            run.load_start.c_str(), run.load_end.c_str());
}

void write_header(FILE* f, const RunInfo& run, const Options& opt) {
    write_run_line(f, run);
#ifdef KEL_HAVE_METIS
    fprintf(f, " Peers from libmetis %d.%d.%d.", METIS_VER_MAJOR,
            METIS_VER_MINOR, METIS_VER_SUBMINOR);
#else
    fprintf(f,
            " libmetis was not found when this program was built: "
            "kel alone.");
#endif
    // The blank line at the end of this text is needed: summary.md puts its table right after the
    // header, and Markdown wants a table set off from the paragraph before it.
    fprintf(f,
            " Times: median of up to %d runs of the ordering call alone, "
            "in ms, the fastest in bold; a method whose call took or "
            "would take more than %g s is skipped at that size and the "
            "larger ones of its family. Ratios are to kel (32-bit): "
            "above 1, kel is faster or has less fill. A ratio of times is "
            "the median of the ratios of the runs the two made in the same "
            "round (of the medians where fewer than three rounds ran "
            "both).\n\n",
            opt.reps, opt.budget);
}

void write_markdown(const std::string& path, const std::string& summary_path,
                    const std::vector<CaseResult>& rows,
                    const std::vector<MemoryResult>& memory, const RunInfo& run,
                    const Options& opt) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fprintf(f,
            "# kel against nested dissection and multiple minimum degree\n\n");
    write_header(f, run, opt);
    std::string last;
    for (const CaseResult& r : rows) {
        // A change of family opens a new section, so the rows must arrive grouped by family, as
        // collect_cases orders them. Before the first row last is empty, which differs from any
        // family and opens the first section.
        if (r.item.family != last) {
            if (last == "corpus") write_corpus_means(f, rows, true);
            last = r.item.family;
            const FamilyDef* def = family_def(last);
            fprintf(f, "\n## %s\n\n%s",
                    def ? def->title : "Matrices of the corpus", table_head);
        }
        write_row(f, r);
    }
    // The loop writes the corpus means when the next family begins. If the corpus was the last or
    // the only family, no such change comes and the row is added here.
    if (last == "corpus") write_corpus_means(f, rows, true);
    if (!memory.empty()) {
        fprintf(f,
                "\n## Memory of kel_order on the largest cases\n\n"
                "Each case in a fresh process: the input, then the peak "
                "resident size during the call (reset just before it) and "
                "the most bytes malloc handed out at once during the call, "
                "beside the library's memory figure (info entry 7).\n\n%s",
                memory_head);
        write_memory_rows(f, memory);
    }
    fclose(f);

    // The summary: per family the largest case that every method ran, and
    // the largest that at least two ran if it is another; the corpus means;
    // the memory table.
    f = fopen(summary_path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + summary_path);
    write_header(f, run, opt);
    fputs(summary_head, f);
    for (const FamilyDef& def : families) {
        const CaseResult *all = nullptr, *two = nullptr;
        for (const CaseResult& r : rows) {
            if (r.item.family != def.id) continue;
            int count = 0, available = 0;
            for (int m = 0; m < method_count; ++m) {
                count += ran(r.out[m]);
                // Absent peers are not held against a case: in a build without libmetis, a case
                // counts as complete once both index widths of kel ran.
                available += r.out[m].status != "absent";
            }
            // Later rows overwrite earlier ones, and sizes grow within a family, so each pointer
            // ends at the largest case that meets its condition.
            if (count == available) all = &r;
            if (count >= 2) two = &r;
        }
        if (all != nullptr) write_row(f, *all, false);
        // When the two pointers name the same case, it is written once.
        if (two != nullptr && two != all) write_row(f, *two, false);
    }
    write_corpus_means(f, rows, false);
    if (!memory.empty()) {
        fprintf(f, "\n%s", memory_head);
        write_memory_rows(f, memory);
    }
    fclose(f);
}

// ---------------------------------------------------------------------------
// Command line.

void usage(FILE* f) {
    fputs(
        "usage: kel_compare [options]\n"
        "  --quick            a short run: sizes up to 10^5, 3 runs, 5 s "
        "budget\n"
        "  --out DIR          folder for the results (default "
        "kel-compare-results)\n"
        "  --corpus DIR       the corpus (default $KEL_CORPUS_DIR, else "
        "../shared/matrices beside the sources)\n"
        "  --no-corpus        generated families only\n"
        "  --families LIST    comma-separated family ids, of: corpus",
        f);
    for (const FamilyDef& d : families) fprintf(f, " %s", d.id);
    fputs(
        "\n"
        "  --max-rows N       largest generated size (default 1e7)\n"
        "  --max-entries N    largest generated entries of A (default 1.5e8)\n"
        "  --reps R           runs of each method per case (default 5)\n"
        "  --budget S         seconds a call may take (default 60)\n"
        "  --no-memory        leave out the memory measurement\n"
        "  --command TEXT     the command the tables name (default: this "
        "one)\n"
        "  --parallel         the parallel pass instead of the comparison: "
        "kel_order_parallel\n"
        "                     beside kel_order, into parallel.csv and "
        "parallel.md\n"
        "  --threads LIST     comma-separated thread counts of the parallel "
        "pass (default 1,2,8)\n"
        "  --grain G          grain of the parallel pass (default "
        "KEL_DEFAULT_GRAIN; 4096 with --quick)\n",
        f);
}

// Applies the options from left to right onto the defaults, so a later one wins. --quick sets
// several fields at once: "--quick --reps 5" gives five runs, while "--reps 5 --quick" goes back
// to three.
bool parse(int argc, char** argv, Options& opt, std::string& error) {
    const char* env = getenv("KEL_CORPUS_DIR");
    // An environment variable that is set but empty counts as unset. --corpus overrides either
    // source further down.
    opt.corpus_dir = env != nullptr && *env != '\0' ? env : KEL_CORPUS_DEFAULT;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        // Takes the next argument as a number and moves k past it. Trailing characters make it
        // fail. An empty argument reads as 0, which the range tests of the options turn down.
        // After a failed test the chain of branches falls through to the last one, which reports
        // the option by name.
        auto value = [&](double& v) {
            if (k + 1 >= argc) return false;
            char* end = nullptr;
            v = strtod(argv[++k], &end);
            return *end == '\0';
        };
        double v = 0;
        if (a == "--quick") {
            opt.quick = true;
            opt.max_rows = 1e5;
            opt.reps = 3;
            opt.budget = 5;
            opt.rep_time = 3;
        } else if (a == "--out" && k + 1 < argc) {
            opt.out = argv[++k];
        } else if (a == "--command" && k + 1 < argc) {
            opt.command = argv[++k];
        } else if (a == "--corpus" && k + 1 < argc) {
            opt.corpus_dir = argv[++k];
        } else if (a == "--no-corpus") {
            opt.corpus = false;
        } else if (a == "--no-memory") {
            opt.memory = false;
        } else if (a == "--families" && k + 1 < argc) {
            std::string list = argv[++k];
            size_t start = 0;
            // The condition includes start == size, so a trailing comma yields one more, empty
            // item, which is then refused as unknown. Repeating --families adds to the list,
            // whereas --threads starts its list anew.
            while (start <= list.size()) {
                const size_t comma =
                    std::min(list.find(',', start), list.size());
                const std::string id = list.substr(start, comma - start);
                if (id != "corpus" && family_def(id) == nullptr) {
                    error = "unknown family " + id;
                    return false;
                }
                opt.families.push_back(id);
                start = comma + 1;
            }
        } else if (a == "--max-rows" && value(v) && v >= 1) {
            opt.max_rows = v;
        } else if (a == "--max-entries" && value(v) && v >= 1) {
            opt.max_entries = v;
        } else if (a == "--reps" && value(v) && v >= 1 && v <= 100) {
            opt.reps = static_cast<int>(v);
        } else if (a == "--budget" && value(v) && v > 0) {
            opt.budget = v;
        } else if (a == "--parallel") {
            opt.parallel = true;
        } else if (a == "--threads" && k + 1 < argc) {
            opt.threads.clear();
            const std::string list = argv[++k];
            size_t start = 0;
            while (start <= list.size()) {
                const size_t comma =
                    std::min(list.find(',', start), list.size());
                const std::string item = list.substr(start, comma - start);
                char* end = nullptr;
                const long t = strtol(item.c_str(), &end, 10);
                // The whole item must be a decimal number from 1 to 256; an empty item, as from
                // "1,,8", is an error too.
                if (item.empty() || *end != '\0' || t < 1 || t > 256) {
                    error = "bad thread count '" + item + "'";
                    return false;
                }
                opt.threads.push_back(static_cast<int>(t));
                start = comma + 1;
            }
        } else if (a == "--grain" && value(v) && v >= 1 &&
                   v <= std::numeric_limits<int32_t>::max() && v == floor(v)) {
            opt.grain = static_cast<int32_t>(v);
            opt.grain_set = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        } else {
            error = "bad option " + a;
            return false;
        }
    }
    // A quick parallel pass stops below the default grain's smallest cut
    // matrix, so it cuts with a small grain unless one is given.
    if (opt.quick && opt.parallel && !opt.grain_set) opt.grain = 4096;
    // Returning false leaves the message in error for main to print; opt may then be partly
    // changed and is not used further.
    return true;
}

// An empty list means that no choice was made, so each family is wanted.
bool wanted(const Options& opt, const std::string& id) {
    return opt.families.empty() ||
           std::find(opt.families.begin(), opt.families.end(), id) !=
               opt.families.end();
}

// The three load averages of /proc/loadavg.
std::string load_average() {
    const std::string line = read_first_line("/proc/loadavg", "");
    size_t end = 0;
    // Moves end from blank to blank, starting one further on from the second field. For "0.52 0.58
    // 0.59 1/967 123" it stops at positions 4, 9 and 14, and the first 14 characters are the three
    // averages. If a blank is missing, end becomes npos and the whole line is returned.
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = line.find(' ', end + (field > 0));
    return line.substr(0, end);
}

// The corpus matrices, then the generated cases within the size caps.
std::vector<CaseDef> collect_cases(const Options& opt) {
    std::vector<CaseDef> cases;
    std::error_code ec;
    if (opt.corpus && wanted(opt, "corpus")) {
        std::vector<std::string> names;
        // With the error code, a folder that cannot be opened gives an empty range instead of an
        // exception, and the message below tells the user how to name another.
        for (const auto& e : fs::directory_iterator(opt.corpus_dir, ec))
            if (e.path().extension() == ".mtx")
                names.push_back(e.path().stem().string());
        // Directory order is not defined, so sorting makes the order of runs and table rows
        // repeatable.
        std::sort(names.begin(), names.end());
        if (names.empty())
            printf(
                "no corpus at %s (set KEL_CORPUS_DIR or --corpus): the "
                "real matrices are left out.\n",
                opt.corpus_dir.c_str());
        for (const std::string& name : names) {
            CaseDef c;
            c.family = "corpus";
            c.matrix = name;
            c.name = name;
            cases.push_back(c);
        }
    }
    for (const FamilyDef& f : families) {
        if (!wanted(opt, f.id)) continue;
        for (int step = 0; step < step_count; ++step) {
            const CaseDef c = generated_case(f, step);
            // The small margin lets a size pass that exceeds a given cap by mere rounding:
            // --max-rows 31622 still admits the 31623 rows of step 3. The entry cap works
            // separately: at the documented default of 1.5e8, the 27-point grid of side 215 with
            // about 2.7e8 entries is left out. Sizes grow with the step, so the first one over a
            // cap ends the family.
            if (static_cast<double>(c.n) > opt.max_rows * 1.0001 ||
                c.nnz_estimate > opt.max_entries)
                break;
            cases.push_back(c);
        }
    }
    return cases;
}

// Runs the whole comparison: time the cases, then measure memory for the largest ones, then write
// all four files. Nothing is written before the end, so an interrupted run leaves no new results.
int run_all(const Options& opt, const RunInfo& base, const std::string& self) {
    const auto t_start = clock_type::now();
    RunInfo run = base;
    run.load_start = load_average();
    std::error_code ec;
    fs::create_directories(opt.out, ec);
    if (ec) {
        fprintf(stderr, "kel_compare: cannot create %s\n", opt.out.c_str());
        return 1;
    }
    if (!have_peers)
        printf(
            "libmetis was not found when kel_compare was built: the peers "
            "are left out.\n");

    const std::vector<CaseDef> cases = collect_cases(opt);
    std::map<std::string, History> history;
    std::vector<CaseResult> results;
    // The cases run strictly one after another in the order of collect_cases, since the history
    // that run_case consults grows from small to large within each family.
    for (const CaseDef& c : cases) results.push_back(run_case(c, opt, history));

    // Memory: the largest case of each family that kel ran, in both widths.
    std::vector<MemoryResult> memory;
    if (opt.memory) {
        // Holds pointers into results, which is complete by now; adding to that vector later would
        // invalidate them. Looking up a missing family creates a null entry, which the loop below
        // takes to mean that there is nothing to measure.
        std::map<std::string, const CaseResult*> largest;
        for (const CaseResult& r : results)
            if (ran(r.out[kel32]) && ran(r.out[kel64]) &&
                (largest[r.item.family] == nullptr ||
                 r.nnz > largest[r.item.family]->nnz))
                largest[r.item.family] = &r;
        std::vector<std::string> ids;
        for (const FamilyDef& f : families) ids.push_back(f.id);
        ids.push_back("corpus");
        for (const std::string& id : ids) {
            if (largest[id] == nullptr) continue;
            for (int width : {32, 64}) {
                const MemoryResult m = measure_memory(self, largest[id]->item,
                                                      width, opt.corpus_dir);
                const std::string counted =
                    std::isnan(m.malloc_peak)
                        ? std::string("not counted")
                        : bytes_text(m.malloc_peak) + " MiB";
                printf(
                    "memory %-36s %d-bit: %s, figure %s MiB, malloc peak "
                    "%s, peak RSS growth %s MiB\n",
                    m.name.c_str(), width, m.status.c_str(),
                    bytes_text(m.figure).c_str(), counted.c_str(),
                    bytes_text(m.rss_peak - m.rss_before).c_str());
                memory.push_back(m);
            }
        }
    }

    // Read after the memory runs, so the load and the total time cover the child processes too.
    run.load_end = load_average();
    run.seconds = seconds_since(t_start);
    const std::string dir = opt.out + "/";
    // The writers throw when a file cannot be opened; files written before that point stay in
    // place.
    try {
        write_csv(dir + "comparison.csv", results);
        write_memory_csv(dir + "memory.csv", memory);
        write_markdown(dir + "comparison.md", dir + "summary.md", results,
                       memory, run, opt);
    } catch (const std::exception& e) {
        fprintf(stderr, "kel_compare: %s\n", e.what());
        return 1;
    }
    printf(
        "wrote %scomparison.csv, comparison.md, memory.csv and summary.md "
        "(%.0f s)\n",
        dir.c_str(), run.seconds);
    return 0;
}

}  // namespace kel_compare

using namespace kel_compare;

int main(int argc, char** argv) {
    Options opt;
    std::string error;
    // Child mode is recognised before the normal options are parsed, since --memory-child is an
    // internal option that parse would refuse. It needs at least the family, the case and the
    // width, and takes the rest as pairs of name and value.
    if (argc >= 5 && strcmp(argv[1], "--memory-child") == 0) {
        // --memory-child FAMILY WHICH WIDTH [--corpus DIR] [--threads T
        // --grain G], from measure_memory.
        int threads = 0;
        long long grain = 0;
        for (int k = 5; k + 1 < argc; k += 2) {
            if (strcmp(argv[k], "--corpus") == 0)
                opt.corpus_dir = argv[k + 1];
            else if (strcmp(argv[k], "--threads") == 0)
                threads = atoi(argv[k + 1]);
            else if (strcmp(argv[k], "--grain") == 0)
                grain = atoll(argv[k + 1]);
        }
        return memory_child(argv[2], argv[3], atoi(argv[4]), opt.corpus_dir,
                            threads, grain);
    }
    if (!parse(argc, argv, opt, error)) {
        fprintf(stderr, "kel_compare: %s\n", error.c_str());
        usage(stderr);
        return 2;
    }
    RunInfo run;
    run.command = opt.command;
    // The tables quote the command that made them. Unless --command names another text, it is put
    // together from the arguments as given, without shell quoting.
    if (run.command.empty()) {
        run.command = "kel_compare";
        for (int k = 1; k < argc; ++k)
            run.command += std::string(" ") + argv[k];
    }
    char stamp[64];
    const time_t now = time(nullptr);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    run.started = stamp;
    char self[4096];
    // Asks the system for the path of the running program, because argv[0] may be relative or a
    // bare name found through PATH, and measure_memory has to start exactly this binary. readlink
    // adds no terminating zero, so one byte is kept free and filled in below.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        fprintf(stderr, "kel_compare: cannot find its own program file\n");
        return 1;
    }
    self[len] = '\0';
    return opt.parallel ? run_parallel_all(opt, run, self)
                        : run_all(opt, run, self);
}
