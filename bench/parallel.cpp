// parallel.cpp - the parallel pass of kel_compare (--parallel):
// kel_order_parallel on a list of thread counts (--threads, default 1, 2 and
// 8) with a grain (--grain, default the library's) beside kel_order on the
// comparison's cases, timed the same way, with the exact fill of both
// orderings and of METIS_NodeND's (when libmetis is there), the check that
// the parallel result is the same on every thread count and run, and the
// memory of both on the largest cases; it writes parallel.csv and
// parallel.md.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare.hpp"
#include "kel.h"
#include "symbolic.hpp"

namespace kel_compare {

namespace {

// The parallel pass (--parallel): kel_order_parallel on each thread count of
// --threads beside kel_order, the methods alternating in one process as in
// the comparison, with the exact fill of both orderings and a check that the
// parallel permutation and info are the same on every thread count and in
// every run. Writes parallel.csv and parallel.md; the comparison's files are
// another pass's.

struct ParallelOutcome {
    std::string id;   // kel_order, or kel_order_parallel/T
    // Also picks the library call in run_parallel_once: above 0 it calls kel_order_parallel, at 0
    // kel_order.
    int threads = 0;  // 0: kel_order
    // Anything but "ok" takes the method out of the ratios and tables. An exact fill that throws
    // also turns an "ok" into "failed", after the runs themselves succeeded.
    std::string status = "ok";  // ok, skipped, failed
    std::string note;
    // One entry per successful run. A method runs in consecutive rounds from 0 until it stops, so
    // times[i] belongs to round i; time_ratio relies on this when it pairs two methods by index.
    std::vector<double> times;
    // Kept for the whole pass, since write_parallel_csv compares it with kel_order's after the
    // last case has run.
    std::vector<int32_t> perm;        // new-to-old, of the first run
    double info[KEL_INFO_SIZE] = {};  // of the first run
    bool stable = true;  // every later run returned the same perm and info
    // fill holds a count only while this is true; l_of and flops_of return NaN otherwise.
    bool have_fill = false;
    kel_tools::FillStats fill;
};

// The members out and n carry the names that the templates time_of, time_ratio, l_of and flops_of
// in compare.hpp use, so those work on this type as they stand.
struct ParallelResult {
    CaseDef item;
    int64_t n = 0;
    // Both stay NaN when the case was not built; entries also stays NaN when kel_order did not
    // run, as it comes from that method's info.
    double nnz = NAN, entries = NAN;
    // [0] kel_order, then one per thread count in the order of --threads.
    std::vector<ParallelOutcome> out;
    // Starts true and so stays true when no parallel method ran; check first_parallel before
    // reporting it.
    bool identical = true;  // the parallel runs that ran all agree
    std::string identity_note;
    // Compares the permutations alone; the info entries of the two orderings may still differ.
    bool as_kel = false;  // the parallel permutation is kel_order's
    // METIS_NodeND once, for its fill (status "absent" without libmetis).
    Outcome metis;
};

// The templates of compare.hpp find this overload through the argument's namespace when they are
// instantiated. It hides the Outcome overload from plain lookup here, but calls such as
// ran(r.metis) still reach that one the same way.
bool ran(const ParallelOutcome& o) { return o.status == "ok"; }

int32_t effective_grain(const Options& opt) {
    return opt.grain > 0 ? opt.grain : KEL_DEFAULT_GRAIN;
}

int most_threads(const Options& opt) {
    // Needs at least one thread count, since the end iterator of an empty list must not be
    // dereferenced.
    return *std::max_element(opt.threads.begin(), opt.threads.end());
}

// "1, 2 and 8".
std::string threads_text(const std::vector<int>& threads) {
    std::string s;
    for (size_t k = 0; k < threads.size(); ++k) {
        // The comparison binds tighter than the conditional: for {1, 2, 8}, k = 1 puts ", " before
        // the 2 and k = 2, the last, puts " and " before the 8.
        if (k > 0) s += k + 1 == threads.size() ? " and " : ", ";
        s += std::to_string(threads[k]);
    }
    return s;
}

// Fixes the slot numbering used throughout: kel_order in slot 0 and opt.threads[k] in slot k + 1.
std::vector<ParallelOutcome> parallel_methods(const Options& opt) {
    std::vector<ParallelOutcome> out(1 + opt.threads.size());
    out[0].id = "kel_order";
    for (size_t k = 0; k < opt.threads.size(); ++k) {
        out[k + 1].threads = opt.threads[k];
        out[k + 1].id = "kel_order_parallel/" + std::to_string(opt.threads[k]);
    }
    return out;
}

// The first parallel method that ran: the one whose figures stand for the
// parallel ordering (all agree when the case is identical); 0 if none.
size_t first_parallel(const ParallelResult& r) {
    // The search starts at 1, which leaves 0 free to mean "none": slot 0 is kel_order and is not a
    // parallel method.
    for (size_t k = 1; k < r.out.size(); ++k)
        if (ran(r.out[k])) return k;
    return 0;
}

// Rows of a case for the tables' size classes: a generated case counts at
// its target size (a 316x316 grid is of the 10^5 class), a matrix at its n.
double size_class(const ParallelResult& r) {
    // An empty matrix name marks a generated case. With step 4 the target is 10^5, so the 316x316
    // grid with its 99856 rows still falls in that class.
    return r.item.matrix.empty() ? static_cast<double>(target_rows(r.item.step))
                                 : static_cast<double>(r.n);
}

// Runs one method once into perm and info and returns the seconds of the
// ordering call alone; a negative value on failure (with the reason in
// o.note).
double run_parallel_once(ParallelOutcome& o, const Pattern<int32_t>& a,
                         int32_t grain, std::vector<int32_t>& perm,
                         double info[]) {
    // Sized before the clock starts, so that growing the buffer is not part of the measured time.
    perm.resize(static_cast<size_t>(a.n));
    const auto t0 = clock_type::now();
    // Both calls get the same pattern and output buffers, and differ only in the thread count and
    // grain, so their times can be compared directly.
    const int32_t status =
        o.threads > 0
            ? kel_order_parallel(a.n, a.col_start.data(), a.rows(),
                                 perm.data(), nullptr, info, o.threads, grain)
            : kel_order(a.n, a.col_start.data(), a.rows(), perm.data(),
                        nullptr, info);
    // Read straight after the call, before the status is looked at, so that building an error note
    // does not count.
    const double t = seconds_since(t0);
    // Only a negative status is a failure. The -1 returned cannot be mistaken for a time, since a
    // steady clock does not run backwards.
    if (status < 0) {
        o.note = "status " + std::to_string(status);
        return -1;
    }
    return t;
}

bool same_info(const double a[], const double b[]) {
    return memcmp(a, b, KEL_INFO_SIZE * sizeof(double)) == 0;
}

// Takes one case through selection, construction, timed rounds, the identity check, METIS_NodeND,
// the exact fills and the printed report. The history carries over from case to case: a method
// stopped here is skipped in the later generated cases of the family, so those should come in
// ascending size.
ParallelResult run_parallel_case(const CaseDef& item, const Options& opt,
                                 std::map<std::string, History>& history) {
    ParallelResult r;
    r.item = item;
    r.n = item.n;
    r.out = parallel_methods(opt);
    const size_t count = r.out.size();
    // One history entry per family and method, so a slow thread count stops only itself within a
    // family; only a kel_order that is not run stops the others too.
    auto key = [&](size_t k) { return item.family + "/" + r.out[k].id; };
    // Marks the methods chosen to run. It stays set when a run fails, so the report at the end
    // prints failed methods but passes over skipped ones.
    std::vector<char> want(count, 0);
    for (size_t k = 0; k < count; ++k) {
        ParallelOutcome& o = r.out[k];
        // Corpus matrices are not subject to the time budget and are run whatever their predicted
        // time.
        if (item.matrix.empty()) {
            History& h = history[key(k)];
            // The case is not built yet, so the prediction uses its estimated entries; the history
            // itself is fed with real counts.
            const double t = predicted_time(h, item.nnz_estimate);
            // Without kel_order there is nothing to compare with.
            if (h.stopped || t > opt.budget || (k > 0 && !want[0])) {
                // Makes the skip last: later generated cases of this family skip the method too,
                // even if their predicted time were within the budget. Slot 0 comes first in the
                // loop, so want[0] is settled by the time the parallel methods test it.
                h.stopped = true;
                o.status = "skipped";
                // time_text later cuts the table cell out of the bracketed part of this note.
                o.note = budget_text(opt.budget);
                continue;
            }
        }
        want[k] = 1;
    }
    // Returns before the case is built, which saves the construction when kel_order, the base of
    // the comparison, will not run.
    if (!want[0]) return r;

    std::string error;
    const auto t_make = clock_type::now();
    const Pattern<int32_t> a = make_case<int32_t>(item, opt.corpus_dir, error);
    if (!error.empty()) {
        // With no pattern, every chosen method fails with the same reason. Returning here leaves
        // the history alone, so a case that could not be built does not stop the larger ones.
        for (size_t k = 0; k < count; ++k)
            if (want[k]) {
                r.out[k].status = "failed";
                r.out[k].note = error;
            }
        return r;
    }
    // Replaces the planned row count with the real one, which a grid's rounded side can make
    // different.
    r.n = a.n;
    r.nnz = static_cast<double>(a.nz());
    printf("%-44s n %10lld  nnz %11.0f  (built in %.1f s)\n", item.name.c_str(),
           static_cast<long long>(r.n), r.nnz, seconds_since(t_make));
    // Shows the line before the runs start, which may take minutes.
    fflush(stdout);

    // The rounds of run_case: round 1 for every method, then as many more
    // as the first time allows, the order of the methods turning.
    const int32_t grain = opt.grain;
    // One buffer serves all methods and rounds, so after the first run its memory has already been
    // touched and later calls do not pay for fresh pages.
    std::vector<int32_t> perm;
    double info[KEL_INFO_SIZE];
    std::vector<int> reps(count, 0);
    int max_reps = 0;
    // max_reps is still 0 on entry, so round 0 needs its own condition. The methods raise max_reps
    // during round 0, and the loop then runs as long as the one with the most repetitions needs.
    for (int round = 0; round == 0 || round < max_reps; ++round) {
        for (size_t j = 0; j < count; ++j) {
            // Rotates the starting method: with four methods, round 1 runs slots 1, 2, 3, 0. No
            // method then keeps the same place in every round, so an effect of running first or
            // last is spread among them.
            const size_t k = (j + static_cast<size_t>(round)) % count;
            ParallelOutcome& o = r.out[k];
            // A method that failed in an earlier round is not tried again.
            if (!want[k] || !ran(o)) continue;
            // reps[k] counts round 0 as well, so a method with 3 repetitions runs in rounds 0, 1
            // and 2.
            if (round > 0 && round >= reps[k]) continue;
            const double t = run_parallel_once(o, a, grain, perm, info);
            if (t < 0) {
                o.status = "failed";
                continue;
            }
            // The first successful run becomes the reference that later runs are compared with.
            // This happens after the clock has stopped, so neither the copy nor the comparison is
            // in the time.
            if (o.times.empty()) {
                o.perm = perm;  // a copy: perm stays touched for the next run
                memcpy(o.info, info, sizeof info);
            } else if (perm != o.perm || !same_info(info, o.info)) {
                // Recorded for kel_order too, but the identity check below looks at the parallel
                // slots alone.
                o.stable = false;
            }
            o.times.push_back(t);
            if (round == 0) {
                // With the defaults of 15 s and 5 repetitions, a first run of up to 3 s (15 / 5)
                // gets 5 runs, one of up to 5 s (15 / 3) gets 3, and a slower one keeps its single
                // run. The min keeps a smaller configured count from being exceeded.
                reps[k] = t <= opt.rep_time / opt.reps ? opt.reps
                          : t <= opt.rep_time / 3      ? std::min(3, opt.reps)
                                                       : 1;
                max_reps = std::max(max_reps, reps[k]);
            }
        }
    }
    // clear alone would keep the capacity; the buffer is no longer needed while METIS and the
    // exact fill use memory of their own.
    perm.clear();
    perm.shrink_to_fit();
    if (ran(r.out[0])) r.entries = r.out[0].info[KEL_INFO_PATTERN_NONZEROS];

    // Every thread count and every run must give the same result.
    const size_t p0 = first_parallel(r);
    // Slot p0 is compared with itself as well, which leaves only its stable flag to decide. The
    // test p0 > 0 keeps the loop from starting at kel_order when no parallel method ran.
    for (size_t k = p0; p0 > 0 && k < count; ++k) {
        const ParallelOutcome& o = r.out[k];
        if (!ran(o)) continue;
        std::string why;
        // The first difference found is the one reported, so each method adds at most one reason:
        // its own runs first, then the permutation, then the info.
        if (!o.stable)
            why = "runs on " + std::to_string(o.threads) + " threads differ";
        else if (o.perm != r.out[p0].perm)
            why = "permutation on " + std::to_string(o.threads) +
                  " threads differs from " +
                  std::to_string(r.out[p0].threads) + "'s";
        else if (!same_info(o.info, r.out[p0].info))
            why = "info on " + std::to_string(o.threads) +
                  " threads differs from " +
                  std::to_string(r.out[p0].threads) + "'s";
        if (!why.empty()) {
            if (!r.identity_note.empty()) r.identity_note += "; ";
            r.identity_note += why;
            r.identical = false;
        }
    }
    // Slot p0 stands for all thread counts here, which is exact as long as r.identical holds.
    r.as_kel = p0 > 0 && ran(r.out[0]) && r.out[p0].perm == r.out[0].perm;

    // METIS_NodeND once, for the fill nested dissection leaves, within the
    // same time budget as the other methods.
    if (!have_peers) {
        r.metis.status = "absent";
    } else {
        // METIS has its own entry beside the methods' keys, so being too slow stops it without
        // affecting kel_order or the parallel runs.
        History& h = history[item.family + "/METIS_NodeND"];
        if (item.matrix.empty() &&
            (h.stopped || predicted_time(h, item.nnz_estimate) > opt.budget)) {
            h.stopped = true;
            r.metis.status = "skipped";
            r.metis.note = budget_text(opt.budget);
        } else {
            Prepared in;
            // Only the row count and the graph are filled in; the pattern arrays in the Prepared
            // stay empty, which avoids a second copy of the matrix.
            in.a32.n = a.n;
            in.graph = graph_of(a);
            const double t = run_once(nested, in, r.metis);
            if (t < 0) {
                r.metis.status = "failed";
                // After a failure METIS is not tried on the later generated cases of the family.
                h.stopped = true;
            } else {
                r.metis.times.push_back(t);
                // Uses the real number of entries, so predictions for the next sizes rest on
                // measured pairs.
                h.points.emplace_back(r.nnz, t);
                if (t > opt.budget) h.stopped = true;
                // A throw from the counter costs this case its METIS fill and nothing else;
                // without the catch it would end the whole pass.
                try {
                    r.metis.fill = kel_tools::exact_fill(
                        a.n, a.col_start.data(), a.rows(),
                        r.metis.perm.data());
                    r.metis.have_fill = true;
                } catch (const std::exception& e) {
                    r.metis.status = "failed";
                    r.metis.note = std::string("exact fill: ") + e.what();
                }
            }
            // Only the fill of this ordering is used from here on, and the result lives until the
            // tables are written, so the permutation is not kept.
            r.metis.perm.clear();
            r.metis.perm.shrink_to_fit();
        }
    }

    // The exact fill, once per distinct permutation.
    for (size_t k = 0; k < count; ++k) {
        ParallelOutcome& o = r.out[k];
        if (!ran(o)) continue;
        // Looks for an earlier slot with the same permutation and takes its count. When all thread
        // counts agree and differ from kel_order, three parallel slots cost one count and the case
        // two in total.
        for (size_t j = 0; j < k && !o.have_fill; ++j)
            if (r.out[j].have_fill && r.out[j].perm == o.perm) {
                o.fill = r.out[j].fill;
                o.have_fill = true;
            }
        // Reached with a fill already set when an earlier slot matched.
        if (o.have_fill) continue;
        try {
            o.fill = kel_tools::exact_fill(a.n, a.col_start.data(), a.rows(),
                                           o.perm.data());
            o.have_fill = true;
        } catch (const std::exception& e) {
            // Calls of first_parallel after this point pass over the method, because it no longer
            // counts as having run.
            o.status = "failed";
            o.note = std::string("exact fill: ") + e.what();
        }
    }

    for (size_t k = 0; k < count; ++k) {
        const ParallelOutcome& o = r.out[k];
        // Skipped methods are not printed; their history was already marked as stopped at
        // selection.
        if (!want[k]) continue;
        if (ran(o)) {
            const double t = median(o.times);
            printf("    %-22s %10.4f s  (%zu runs)  nnz(L) %.4g", o.id.c_str(),
                   t, o.times.size(), o.have_fill ? o.fill.l_nonzeros : NAN);
            // Slot 0 is the numerator, so kel_order at 2 s against a parallel 1 s prints 2.00.
            if (k > 0) printf("  speedup %.2f", time_ratio(r, 0, k));
            printf("\n");
            if (item.matrix.empty()) {
                History& h = history[key(k)];
                // Adds the median at the real entry count, from which predicted_time judges the
                // family's next size.
                h.points.emplace_back(r.nnz, t);
                // A method that really took longer than the budget stops here, even though its
                // prediction had let it through.
                if (t > opt.budget) h.stopped = true;
            }
        } else {
            printf("    %-22s %s %s\n", o.id.c_str(), o.status.c_str(),
                   o.note.c_str());
            // A failed method is not tried on later generated cases of the family. Stopping
            // kel_order this way skips the parallel methods there too.
            if (item.matrix.empty()) history[key(k)].stopped = true;
        }
    }
    if (ran(r.metis))
        printf("    %-22s %10.4f s  (1 run)   nnz(L) %.4g\n", "METIS_NodeND",
               r.metis.times[0], r.metis.have_fill ? r.metis.fill.l_nonzeros
                                                   : NAN);
    // The verdict on identity is printed only if a parallel method ran, since r.identical is true
    // by default.
    if (p0 > 0)
        printf("    parallel: %s%s\n",
               r.identical ? "identical on every thread count and run"
                           : ("NOT IDENTICAL: " + r.identity_note).c_str(),
               r.as_kel ? ", kel_order's permutation" : "");
    // Repeated on stderr so that a difference is still seen when the normal output goes to a file.
    if (!r.identical)
        fprintf(stderr, "kel_compare: %s: %s\n", item.name.c_str(),
                r.identity_note.c_str());
    fflush(stdout);
    return r;
}

// ---- Output of the parallel pass ----

double memory_of(const ParallelResult& r, size_t k) {
    // Has the same signature as l_of and flops_of for this type, so that all three can be handed
    // to parallel_ratio.
    return ran(r.out[k]) ? r.out[k].info[KEL_INFO_MEMORY] : NAN;
}
double metis_l(const ParallelResult& r) {
    return r.metis.have_fill ? r.metis.fill.l_nonzeros : NAN;
}
double metis_flops(const ParallelResult& r) {
    return r.metis.have_fill
               ? cholesky_flops(static_cast<double>(r.n), r.metis.fill)
               : NAN;
}
// The parallel ordering's ratio to kel_order's of one of the above.
double parallel_ratio(const ParallelResult& r,
                      double (*of)(const ParallelResult&, size_t)) {
    const size_t p0 = first_parallel(r);
    // Without the test, p0 = 0 would divide kel_order's figure by itself and report 1 for a
    // parallel ordering that did not run. A NaN on either side carries through to the result.
    return p0 > 0 ? of(r, p0) / of(r, 0) : NAN;
}

const char* yes_no(bool v) { return v ? "yes" : "no"; }

// Writes one line per method slot and, unless METIS is absent, one more for it. Throws when the
// file cannot be opened; run_parallel_all turns that into its error return.
void write_parallel_csv(const std::string& path,
                        const std::vector<ParallelResult>& rows,
                        const Options& opt) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fprintf(f,
            "family,case,n,nnz,entries,method,threads,grain,status,runs,"
            "median_s,min_s,speedup,l_nonzeros,flops,l_ratio,flops_ratio,"
            "memory_bytes,memory_ratio,predicted_l_nonzeros,"
            "same_as_kel_order,identical,l_over_metis,flops_over_metis,"
            "note\n");
    for (const ParallelResult& r : rows) {
        // The bases of the ratio columns. If kel_order did not run they are NaN, and so is every
        // ratio formed with them.
        const double t0 = time_of(r, 0), l0 = l_of(r, 0), f0 = flops_of(r, 0),
                     m0 = memory_of(r, 0);
        const double lm = metis_l(r), fm = metis_flops(r);
        const bool have_parallel = first_parallel(r) > 0;
        for (size_t k = 0; k < r.out.size(); ++k) {
            const ParallelOutcome& o = r.out[k];
            const double t = time_of(r, k);
            const double tmin =
                o.times.empty()
                    ? NAN
                    : *std::min_element(o.times.begin(), o.times.end());
            // Strings, so that a field that does not apply stays empty: kel_order's own line has
            // no threads, grain, speedup or same_as_kel_order.
            std::string threads, grain, speedup, same, identical;
            if (k > 0) {
                threads = std::to_string(o.threads);
                // Writes the grain in effect, so a run with the default shows the number and not
                // 0.
                grain = std::to_string(effective_grain(opt));
                speedup = num(time_ratio(r, 0, k));
                // Left empty unless both ran; comparing with an empty permutation would give a
                // misleading "no".
                if (ran(o) && ran(r.out[0]))
                    same = yes_no(o.perm == r.out[0].perm);
            }
            // A property of the whole case, so it is repeated on each of its method lines,
            // kel_order's included.
            if (have_parallel) identical = yes_no(r.identical);
            std::string note = o.note;
            // Every parallel line of a case with a difference carries the full reason, after any
            // note of its own.
            if (k > 0 && ran(o) && !r.identical) {
                if (!note.empty()) note += "; ";
                note += r.identity_note;
            }
            fprintf(f,
                    "%s,\"%s\",%lld,%s,%s,%s,%s,%s,%s,%zu,%s,%s,%s,%s,%s,%s,%s,"
                    "%s,%s,%s,%s,%s,%s,%s,\"%s\"\n",
                    r.item.family.c_str(), r.item.name.c_str(),
                    static_cast<long long>(r.n), num(r.nnz).c_str(),
                    num(r.entries).c_str(), o.id.c_str(), threads.c_str(),
                    grain.c_str(), o.status.c_str(), o.times.size(),
                    num(t).c_str(), num(tmin).c_str(), speedup.c_str(),
                    num(l_of(r, k)).c_str(), num(flops_of(r, k)).c_str(),
                    num(l_of(r, k) / l0).c_str(),
                    num(flops_of(r, k) / f0).c_str(),
                    num(memory_of(r, k)).c_str(),
                    num(memory_of(r, k) / m0).c_str(),
                    num(ran(o) ? o.info[KEL_INFO_L_NONZEROS] : NAN).c_str(),
                    same.c_str(), identical.c_str(),
                    num(l_of(r, k) / lm).c_str(),
                    num(flops_of(r, k) / fm).c_str(), note.c_str());
        }
        // METIS_NodeND's fill beside them (one run, timed once).
        if (r.metis.status == "absent") continue;
        const Outcome& o = r.metis;
        // There is a single run, so this one time fills both the median and the minimum column.
        const double t = o.times.empty() ? NAN : o.times[0];
        // The fields must stay in the order of the header. The empty ones are threads and grain,
        // then the two memory columns, the predicted count, same_as_kel_order and identical; the
        // two ratios to METIS are 1 by definition.
        fprintf(f,
                "%s,\"%s\",%lld,%s,%s,METIS_NodeND,,,%s,%zu,%s,%s,%s,%s,%s,"
                "%s,%s,,,,,,1,1,\"%s\"\n",
                r.item.family.c_str(), r.item.name.c_str(),
                static_cast<long long>(r.n), num(r.nnz).c_str(),
                num(r.entries).c_str(), o.status.c_str(), o.times.size(),
                num(t).c_str(), num(t).c_str(), num(t0 / t).c_str(),
                num(lm).c_str(), num(fm).c_str(), num(lm / l0).c_str(),
                num(fm / f0).c_str(), o.note.c_str());
    }
    fclose(f);
}

// kel_order and the parallel ordering on the largest case of a family, each
// in a fresh process.
struct ParallelMemory {
    std::string name;
    MemoryResult kel, parallel;
};

std::string time_text(const ParallelResult& r, size_t k) {
    const ParallelOutcome& o = r.out[k];
    // Takes what stands between the first bracket and the last character: for a note "a (b)" of
    // length 5 with the bracket at 2, this is substr(3, 1), or "b". It relies on the note ending
    // in the closing bracket.
    if (o.status == "skipped")
        return o.note.substr(o.note.find('(') + 1,
                             o.note.size() - o.note.find('(') - 2);
    if (!ran(o)) return o.status;
    // Times are kept in seconds and shown in milliseconds.
    return fmt3(1000 * time_of(r, k));
}

// Must match write_parallel_row cell for cell: four leading columns, a time and a speedup per
// thread count, then nine more. Three thread counts make 4 + 6 + 9 = 19 columns, and the rule line
// needs the same number.
std::string parallel_table_head(const Options& opt) {
    std::string head = "| matrix | n | entries of A+A' | kel_order (ms) |";
    std::string rule = "|---|--:|--:|--:|";
    for (int t : opt.threads) {
        head += " " + std::to_string(t) + (t == 1 ? " thread" : " threads") +
                " (ms) |";
        rule += "--:|";
    }
    for (int t : opt.threads) {
        head += " speedup " + std::to_string(t) + " |";
        rule += "--:|";
    }
    head +=
        " nnz(L) kel_order | nnz(L) parallel / kel | nnz(L) METIS / kel | "
        "flops kel_order | flops parallel / kel | flops METIS / kel | "
        "memory parallel / kel | = kel_order | identical |\n";
    rule += "--:|--:|--:|--:|--:|--:|--:|:-:|:-:|\n";
    return head + rule;
}

void write_parallel_row(FILE* f, const ParallelResult& r) {
    const size_t p0 = first_parallel(r);
    fprintf(f, "| %s | %s | %s | %s |", r.item.name.c_str(),
            count_text(static_cast<double>(r.n)).c_str(),
            count_text(r.entries).c_str(), time_text(r, 0).c_str());
    // All the times come first and then all the speedups, so two loops are needed to follow the
    // order of the header.
    for (size_t k = 1; k < r.out.size(); ++k)
        fprintf(f, " %s |", time_text(r, k).c_str());
    for (size_t k = 1; k < r.out.size(); ++k)
        fprintf(f, " %s |", ratio_text(time_ratio(r, 0, k)).c_str());
    // Empty when METIS ran or is absent; otherwise the word takes the place of the ratio in both
    // METIS cells.
    const std::string metis_note =
        r.metis.status == "ok" || r.metis.status == "absent" ? ""
        : r.metis.status == "skipped"                        ? "skipped"
                                                             : "failed";
    auto metis_cell = [&](double v) {
        return metis_note.empty() ? ratio_text(v) : metis_note;
    };
    // The last two cells stay blank where there is nothing to judge: as_kel needs both orderings
    // to have run, and identical is true by default, so without a parallel run it would read
    // "yes".
    fprintf(f, " %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            count_text(l_of(r, 0)).c_str(),
            ratio_text(parallel_ratio(r, l_of)).c_str(),
            metis_cell(metis_l(r) / l_of(r, 0)).c_str(),
            count_text(flops_of(r, 0)).c_str(),
            ratio_text(parallel_ratio(r, flops_of)).c_str(),
            metis_cell(metis_flops(r) / flops_of(r, 0)).c_str(),
            ratio_text(parallel_ratio(r, memory_of)).c_str(),
            p0 > 0 && ran(r.out[0]) ? yes_no(r.as_kel) : "",
            p0 == 0 ? "" : r.identical ? "yes" : "**no**");
}

// Geometric mean, least and greatest of a ratio over a set of cases, with
// the cases where the extremes fall.
struct Spread {
    std::vector<double> values;
    double low = NAN, high = NAN;
    std::string low_case, high_case;
    void add(double v, const std::string& name) {
        // Written as !(v > 0) so that NaN is dropped too. What remains is positive and finite, as
        // a geometric mean requires, and callers can pass ratios of methods that did not run.
        if (!(v > 0) || !std::isfinite(v)) return;
        // The test for empty is needed because low starts as NaN, and a comparison with NaN is
        // false. On a tie the first case keeps its place.
        if (values.empty() || v < low) {
            low = v;
            low_case = name;
        }
        if (values.empty() || v > high) {
            high = v;
            high_case = name;
        }
        values.push_back(v);
    }
};

std::string spread_cells(const Spread& s) {
    // The caller has already written the opening bar, so these three bars close three blank cells
    // and the columns stay aligned.
    if (s.values.empty()) return " | | |";
    return " " + fmt3(geometric_mean(s.values)) + " | " + fmt3(s.low) + " (" +
           s.low_case + ") | " + fmt3(s.high) + " (" + s.high_case + ") |";
}

void write_parallel_summary(FILE* f, const std::vector<ParallelResult>& rows,
                            const Options& opt) {
    // Fill and flops over the sets of cases.
    struct Set {
        // The order of the entries matters: the loop below assigns cases by index, and the memory
        // sentence reads entry 3.
        const char* title;
        Spread l, flops, memory;
    } sets[] = {{"all cases, corpus and generated", {}, {}, {}},
                {"the matrices of the corpus", {}, {}, {}},
                {"the generated cases", {}, {}, {}},
                {"the cases ordered differently from kel_order", {}, {}, {}}};
    int compared = 0, differing = 0, low_prediction = 0;
    std::vector<std::string> not_identical;
    for (const ParallelResult& r : rows) {
        const size_t p0 = first_parallel(r);
        // A case without a parallel run has nothing to add to any of the counts.
        if (p0 == 0) continue;
        if (!r.identical) not_identical.push_back(r.item.name);
        // Counted before the test for kel_order's fill, since this check concerns the parallel
        // ordering alone.
        if (r.out[p0].have_fill &&
            r.out[p0].info[KEL_INFO_L_NONZEROS] < r.out[p0].fill.l_nonzeros)
            ++low_prediction;
        if (!ran(r.out[0]) || !r.out[0].have_fill || !r.out[p0].have_fill)
            continue;
        ++compared;
        // The negated flag adds 1 for a different permutation and 0 for the same one.
        differing += !r.as_kel;
        const std::string name = r.item.name;
        const double l = parallel_ratio(r, l_of),
                     fl = parallel_ratio(r, flops_of),
                     m = parallel_ratio(r, memory_of);
        // A case can enter several sets: a corpus matrix ordered differently from kel_order goes
        // into 0, 1 and 3.
        for (int s = 0; s < 4; ++s) {
            const bool in = s == 0 || (s == 1 && r.item.family == "corpus") ||
                            (s == 2 && r.item.family != "corpus") ||
                            (s == 3 && !r.as_kel);
            if (!in) continue;
            sets[s].l.add(l, name);
            sets[s].flops.add(fl, name);
            sets[s].memory.add(m, name);
        }
    }
    fprintf(f,
            "## Summary\n\n"
            "Nonzeros of L and flops of the parallel ordering over "
            "kel_order's (below 1, less fill), exact counts, on %d cases "
            "(%d of them ordered differently from kel_order):\n\n"
            "| cases | count | nnz(L) parallel / kel, geometric mean | "
            "least | greatest (the worst case) | flops parallel / kel, "
            "geometric mean | least | greatest (the worst case) |\n"
            "|---|--:|--:|---|---|--:|---|---|\n",
            compared, differing);
    for (const Set& s : sets)
        fprintf(f, "| %s | %zu |%s%s\n", s.title, s.l.values.size(),
                spread_cells(s.l).c_str(), spread_cells(s.flops).c_str());

    // Against METIS_NodeND: the generated meshes (the grids) and the corpus
    // matrices of 10^4 rows and more.
    struct MetisSet {
        const char* title;
        Spread l, flops;
        int l_above = 0, flops_above = 0;
    } metis_sets[] = {{"the generated meshes (2D and 3D grids)", {}, {}},
                      {"the corpus matrices of 10^4 rows and more", {}, {}}};
    for (const ParallelResult& r : rows) {
        const size_t p0 = first_parallel(r);
        if (p0 == 0 || !r.out[p0].have_fill || !r.metis.have_fill) continue;
        const FamilyDef* def = family_def(r.item.family);
        // Grids, known by a dimension above 0, go to set 0 and corpus matrices of at least 10000
        // rows to set 1. The other generated families and the smaller matrices get -1 and are left
        // out.
        const int s = def != nullptr && def->dims > 0 ? 0
                      : r.item.family == "corpus" && r.n >= 10000 ? 1
                                                                  : -1;
        if (s < 0) continue;
        const double l = l_of(r, p0) / metis_l(r),
                     fl = flops_of(r, p0) / metis_flops(r);
        metis_sets[s].l.add(l, r.item.name);
        metis_sets[s].flops.add(fl, r.item.name);
        // A NaN ratio compares false and is not counted, in line with Spread::add, which drops it.
        metis_sets[s].l_above += l > 1;
        metis_sets[s].flops_above += fl > 1;
    }
    // Without a METIS fill in either set the table is left out altogether.
    if (!metis_sets[0].l.values.empty() || !metis_sets[1].l.values.empty()) {
        fprintf(f,
                "\nNonzeros of L and flops of the parallel ordering over "
                "METIS_NodeND's (below 1, less fill than nested "
                "dissection):\n\n"
                "| cases | count | nnz(L) parallel / METIS, geometric mean | "
                "least | greatest | above METIS | flops parallel / METIS, "
                "geometric mean | least | greatest | above METIS |\n"
                "|---|--:|--:|---|---|--:|--:|---|---|--:|\n");
        for (const MetisSet& m : metis_sets)
            fprintf(f, "| %s | %zu |%s %d |%s %d |\n", m.title,
                    m.l.values.size(), spread_cells(m.l).c_str(), m.l_above,
                    spread_cells(m.flops).c_str(), m.flops_above);
    }

    // Speed on the cases of 10^6 rows and more.
    std::vector<Spread> speed(opt.threads.size());
    for (const ParallelResult& r : rows) {
        // The bound lies a little under 10^6 so that a target that falls slightly short through
        // rounding still counts.
        if (size_class(r) < 0.999e6) continue;
        // Slot k goes to speed[k - 1], the index of its thread count. Cases a method did not run
        // give NaN and are dropped, so the number of cases can differ from row to row.
        for (size_t k = 1; k < r.out.size(); ++k)
            speed[k - 1].add(time_ratio(r, 0, k), r.item.name);
    }
    fprintf(f,
            "\nSpeedup (kel_order's time over the parallel ordering's; above "
            "1, the parallel ordering is faster) on the cases of 10^6 rows "
            "and more:\n\n"
            "| threads | cases | geometric mean | least | greatest |\n"
            "|--:|--:|--:|---|---|\n");
    for (size_t k = 0; k < opt.threads.size(); ++k)
        fprintf(f, "| %d | %zu |%s\n", opt.threads[k], speed[k].values.size(),
                spread_cells(speed[k]).c_str());

    // Entry 3 holds the cases ordered differently from kel_order; where the permutations agree,
    // the memory ratio says little about the parallel ordering.
    const Spread& memory = sets[3].memory;
    if (!memory.values.empty())
        fprintf(f,
                "\nMemory figure (info entry 7) of the parallel ordering over "
                "kel_order's on the cases ordered differently: geometric "
                "mean %s, from %s (%s) to %s (%s).\n",
                fmt3(geometric_mean(memory.values)).c_str(),
                fmt3(memory.low).c_str(), memory.low_case.c_str(),
                fmt3(memory.high).c_str(), memory.high_case.c_str());

    if (not_identical.empty()) {
        fprintf(f,
                "\nThe parallel permutation and all %d info entries were "
                "identical on %s threads and in every run, on every case.\n",
                KEL_INFO_SIZE, threads_text(opt.threads).c_str());
    } else {
        fprintf(f,
                "\n**The parallel result was not identical across thread "
                "counts or runs on %zu cases:**",
                not_identical.size());
        for (size_t k = 0; k < not_identical.size(); ++k)
            fprintf(f, "%s %s", k ? "," : "", not_identical[k].c_str());
        fprintf(f, " (details in parallel.csv).\n");
    }
    if (low_prediction == 0)
        fprintf(f,
                "The parallel ordering's predicted nnz(L) (info entry 9) was "
                "at least the exact count on every case.\n");
    else
        fprintf(f,
                "**The parallel ordering's predicted nnz(L) (info entry 9) "
                "was below the exact count on %d cases** (parallel.csv).\n",
                low_prediction);
}

void write_parallel_markdown(const std::string& path,
                             const std::vector<ParallelResult>& rows,
                             const std::vector<ParallelMemory>& memory,
                             const RunInfo& run, const Options& opt) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fprintf(f, "# kel_order_parallel beside kel_order\n\n");
    // The text after this starts with a space, as it continues the same paragraph.
    write_run_line(f, run);
    fprintf(f,
            " kel_order_parallel on %s threads with grain %d%s, alternating "
            "with kel_order in one process. Times: median of up to %d runs "
            "of the ordering call alone, in ms; a method whose call took or "
            "would take more than %g s is skipped at that size and the "
            "larger ones of its family. Speedup: kel_order's time over the "
            "parallel ordering's (above 1, the parallel ordering is "
            "faster), the median of the ratios of the runs the two made in "
            "the same round (of the medians where fewer than three rounds "
            "ran both). nnz(L) and flops: exact, from the symbolic counter; "
            "parallel / kel is the parallel ordering's over kel_order's "
            "(below 1, less fill), and so is the memory figure (info entry "
            "7); METIS / kel is METIS_NodeND's (one run) over kel_order's. \"= "
            "kel_order\": the parallel permutation is kel_order's "
            "(so on matrices too small to cut into four pieces of the grain "
            "and on those left whole). \"identical\": the parallel "
            "permutation and all %d info entries were the same on every "
            "thread count and in every run.\n\n",
            threads_text(opt.threads).c_str(), effective_grain(opt),
            opt.grain > 0 ? "" : " (the default)", opt.reps, opt.budget,
            KEL_INFO_SIZE);
    write_parallel_summary(f, rows, opt);

    // Per family, the cases of 10^5 rows and more; the smaller ones in a
    // sentence.
    const std::string head = parallel_table_head(opt);
    // The families in order of first appearance, so the sections follow the order in which the
    // cases ran.
    std::vector<std::string> ids;
    for (const ParallelResult& r : rows)
        if (std::find(ids.begin(), ids.end(), r.item.family) == ids.end())
            ids.push_back(r.item.family);
    for (const std::string& id : ids) {
        const FamilyDef* def = family_def(id);
        fprintf(f, "\n## %s\n\n", def ? def->title : "Matrices of the corpus");
        int large = 0, small = 0, small_differing = 0;
        Spread small_l;
        for (const ParallelResult& r : rows) {
            if (r.item.family != id) continue;
            if (size_class(r) >= 0.999e5) {
                // The head is written with the first large case, so a family with small cases
                // alone gets no empty table.
                if (large++ == 0) fputs(head.c_str(), f);
                write_parallel_row(f, r);
                continue;
            }
            ++small;
            // Only cases with both orderings enter the sentence's figures; small counts the others
            // too.
            if (first_parallel(r) > 0 && ran(r.out[0])) {
                small_differing += !r.as_kel;
                small_l.add(parallel_ratio(r, l_of), r.item.name);
            }
        }
        if (small == 0) continue;
        // After a table the newline ends it and the sentence starts "Besides these, 3 cases";
        // without one it starts "The 3 cases".
        fprintf(f, "%s%s %d %s below 10^5 rows", large ? "\n" : "",
                large ? "Besides these," : "The", small,
                small == 1 ? "case" : "cases");
        // With no ratio to quote the sentence ends here, which also keeps geometric_mean from
        // being given an empty list.
        if (small_l.values.empty()) {
            fprintf(f, " (in parallel.csv).\n");
            continue;
        }
        fprintf(f,
                " (in parallel.csv): %d ordered differently from "
                "kel_order; nnz(L) parallel / kel from %s to %s, geometric "
                "mean %s.\n",
                small_differing, fmt3(small_l.low).c_str(),
                fmt3(small_l.high).c_str(),
                fmt3(geometric_mean(small_l.values)).c_str());
    }

    if (!memory.empty()) {
        fprintf(f,
                "\n## Memory on the largest cases\n\n"
                "Each ordering on the largest case of a family in a fresh "
                "process (32-bit, the parallel one on %d threads): the "
                "memory figure (info entry 7), the most bytes malloc handed "
                "out at once during the call and the growth of the resident "
                "size during it (peak reset just before the call).\n\n"
                "| matrix | n | figure kel_order (MiB) | figure parallel "
                "(MiB) | parallel / kel | malloc peak kel_order (MiB) | "
                "malloc peak parallel (MiB) | peak RSS growth kel_order "
                "(MiB) | peak RSS growth parallel (MiB) |\n"
                "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n",
                most_threads(opt));
        for (const ParallelMemory& m : memory) {
            // Shows the growth during the call and not the peak itself, which would include the
            // matrix and the process.
            auto rss = [](const MemoryResult& x) {
                return x.status == "failed" ? std::string("failed")
                                            : bytes_text(x.rss_peak -
                                                         x.rss_before);
            };
            fprintf(f, "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    m.name.c_str(),
                    count_text(static_cast<double>(m.kel.n)).c_str(),
                    bytes_text(m.kel.figure).c_str(),
                    bytes_text(m.parallel.figure).c_str(),
                    ratio_text(m.parallel.figure / m.kel.figure).c_str(),
                    bytes_text(m.kel.malloc_peak).c_str(),
                    bytes_text(m.parallel.malloc_peak).c_str(),
                    rss(m.kel).c_str(), rss(m.parallel).c_str());
        }
    }
    fclose(f);
}

}  // namespace

// Runs all the cases first, then the memory children, and writes the files last. Returns 1 when
// the directory or a file cannot be written; orderings that differ between thread counts are
// reported in the output and the files but do not change the return value.
int run_parallel_all(const Options& opt, const RunInfo& base,
                     const std::string& self) {
    const auto t_start = clock_type::now();
    RunInfo run = base;
    // Taken before any work, so that it shows the load the machine had from elsewhere.
    run.load_start = load_average();
    std::error_code ec;
    // Done before the runs, so that an unusable output path is found at once and not after all the
    // measurements. With an error code the call does not throw, and a directory that already
    // exists is no error.
    fs::create_directories(opt.out, ec);
    if (ec) {
        fprintf(stderr, "kel_compare: cannot create %s\n", opt.out.c_str());
        return 1;
    }
    printf("kel_order_parallel on %s threads, grain %d, beside kel_order\n",
           threads_text(opt.threads).c_str(), effective_grain(opt));

    const std::vector<CaseDef> cases = collect_cases(opt);
    // Lives across all the cases, since it is what lets one size decide whether the family's next
    // is tried.
    std::map<std::string, History> history;
    std::vector<ParallelResult> results;
    for (const CaseDef& c : cases)
        results.push_back(run_parallel_case(c, opt, history));

    // Memory: the largest case of each family where kel_order and the
    // parallel ordering on the most threads ran.
    std::vector<ParallelMemory> memory;
    if (opt.memory) {
        const int threads = most_threads(opt);
        size_t top = 0;
        // Slot k belongs to threads[k - 1]. The number sought comes from the same list, so top is
        // at least 1 after the loop.
        for (size_t k = 1; k <= opt.threads.size(); ++k)
            if (opt.threads[k - 1] == threads) top = k;
        // Points into results, which must not grow from here on, or the pointers would dangle.
        std::map<std::string, const ParallelResult*> largest;
        // The map's operator[] creates a null pointer for a family seen for the first time, which
        // the null test then catches. On equal entry counts the earlier case stays.
        for (const ParallelResult& r : results)
            if (ran(r.out[0]) && ran(r.out[top]) &&
                (largest[r.item.family] == nullptr ||
                 r.nnz > largest[r.item.family]->nnz))
                largest[r.item.family] = &r;
        // Gives the order of the report: the generated families as in their table, then the
        // corpus. The map itself would give them in alphabetical order.
        std::vector<std::string> ids;
        for (const FamilyDef& f : families) ids.push_back(f.id);
        ids.push_back("corpus");
        for (const std::string& id : ids) {
            // No case of this family ran with both orderings, or the family was not part of the
            // run.
            if (largest[id] == nullptr) continue;
            ParallelMemory m;
            m.name = largest[id]->item.name;
            // Leaves out the thread count, whose default of 0 means kel_order in the child.
            m.kel = measure_memory(self, largest[id]->item, 32, opt.corpus_dir);
            m.parallel = measure_memory(self, largest[id]->item, 32,
                                        opt.corpus_dir, threads,
                                        effective_grain(opt));
            printf(
                "memory %-36s figure %s / %s MiB, malloc peak %s / %s MiB, "
                "peak RSS growth %s / %s MiB (kel_order / parallel)\n",
                m.name.c_str(), bytes_text(m.kel.figure).c_str(),
                bytes_text(m.parallel.figure).c_str(),
                bytes_text(m.kel.malloc_peak).c_str(),
                bytes_text(m.parallel.malloc_peak).c_str(),
                bytes_text(m.kel.rss_peak - m.kel.rss_before).c_str(),
                bytes_text(m.parallel.rss_peak - m.parallel.rss_before)
                    .c_str());
            memory.push_back(m);
        }
    }

    // Read after the memory children too, so the two load figures bracket all the measuring; the
    // time below covers the same span and not the writing of the files.
    run.load_end = load_average();
    run.seconds = seconds_since(t_start);
    const std::string dir = opt.out + "/";
    // Both writers throw when their file cannot be opened. The csv comes first, so it is already
    // on disk if the markdown fails.
    try {
        write_parallel_csv(dir + "parallel.csv", results, opt);
        write_parallel_markdown(dir + "parallel.md", results, memory, run,
                                opt);
    } catch (const std::exception& e) {
        fprintf(stderr, "kel_compare: %s\n", e.what());
        return 1;
    }
    int differ = 0;
    for (const ParallelResult& r : results) differ += !r.identical;
    printf("wrote %sparallel.csv and parallel.md (%.0f s)\n", dir.c_str(),
           run.seconds);
    if (differ > 0)
        printf(
            "the parallel result was NOT identical across thread counts or "
            "runs on %d cases\n",
            differ);
    return 0;
}

}  // namespace kel_compare
