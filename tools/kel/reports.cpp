// reports.cpp - the kel command's text and JSON reports of a run.
#include "reports.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>
#include <cstdio>

#include "kel.h"
#include "memory_budget.hpp"

namespace kel_command {

// Turns the figures of one run into the text tables on standard output and into a single JSON
// document. Both forms take the exact counts from FillStats and the predicted ones from the
// library's info array, and both pass them through the same flop formulas, so they agree. A
// negative figure stands for one not computed; the tables show it as "-" and the JSON mostly as
// null. The text functions print as they go, so the caller's order of calls is the order of the
// sections, while run_json() only builds and returns its value and leaves the printing to the
// caller.
const char* status_text(int64_t status) {
    switch (status) {
        case KEL_STATUS_OK:
            return "OK";
        case KEL_STATUS_OK_BUT_JUMBLED:
            return "OK, but jumbled";
        case KEL_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case KEL_STATUS_INVALID_MATRIX:
            return "invalid matrix";
    }
    return "unknown";
}

// Counts the bits of the process's affinity mask, trying mask sizes of 1024, 2048 and so on up to
// 2^20 processors, and falls back to the count of processors online when no mask can be had.
long processors_available() {
    // A mask large enough for any machine (CPU_SETSIZE is 1024), grown
    // until the system takes it.
    for (size_t count = 1024; count <= (size_t{1} << 20); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        // The size in bytes, which is what sched_getaffinity() and CPU_COUNT_S() take, not the
        // number of processors.
        const size_t size = CPU_ALLOC_SIZE(count);
        if (sched_getaffinity(0, size, set) == 0) {
            const long usable = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return usable;
        }
        CPU_FREE(set);
        // EINVAL is how the system says that the mask is too small for it, so only that error is
        // worth a larger one.
        if (errno != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf() gives -1 when it does not know, which becomes 0 here.
    return online > 0 ? online : 0;
}

// The flop counts the library's statistics report derives from the same
// three figures, with the same grouping.
double cholesky_flops(double n, double divides, double mulsub_ldl) {
    // For a full 3-by-3 factor, with 3 divides and 4 multiply-subtracts, this is (3 + 3) + 2 * 4 =
    // 14. The grouping matters because large doubles round at each addition, and another order
    // could differ in the last digits.
    return (divides + n) + 2 * mulsub_ldl;
}
double lu_flops(double divides, double mulsub_lu) {
    return 2 * mulsub_lu + divides;
}

// Counts are doubles; written as integers they read better in JSON and
// compare exactly.
json count_json(double value) {
    // The bound is 2^53, beyond which doubles no longer hold every integer. Together with the
    // finiteness test it also keeps the cast below within the range of int64_t. So 42.0 becomes
    // 42, while 0.5 and 1e20 stay doubles.
    if (std::isfinite(value) && value == std::floor(value) &&
        std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    return value;
}

// An info entry, or null where the library marked it as not computed.
json info_json(const double* info, int entry) {
    // Written as a negated comparison so that a NaN gives null as well as a -1; "info[entry] < 0"
    // would let the NaN through.
    if (!(info[entry] >= 0)) return nullptr;
    return count_json(info[entry]);
}

// run_json() calls this once for the computed order and once for the natural one, so both objects
// have the same keys. The n added to l_nonzeros is the diagonal, one entry per column, which that
// count leaves out.
json fill_json(const kel_tools::FillStats& f, double n) {
    return {
        {"l_nonzeros", count_json(f.l_nonzeros)},
        {"l_nonzeros_with_diagonal", count_json(f.l_nonzeros + n)},
        {"max_column", count_json(f.max_column)},
        {"divides", count_json(f.divides)},
        {"mulsub_ldl", count_json(f.mulsub_ldl)},
        {"mulsub_lu", count_json(f.mulsub_lu)},
        {"cholesky_flops",
         count_json(cholesky_flops(n, f.divides, f.mulsub_ldl))},
        {"lu_flops", count_json(lu_flops(f.divides, f.mulsub_lu))},
    };
}

std::string figure(double value) {
    // The negated test catches NaN along with the negative marks.
    if (!(value >= 0)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

namespace {

void print_fill_row(const char* label, double exact, double predicted,
                    double natural) {
    // The strings figure() returns live until the end of this statement, so their c_str() pointers
    // hold through the call. The widths are those of the heading row in print_fill() and have to
    // change together with it.
    std::printf("    %-44s %16s %16s %16s\n", label, figure(exact).c_str(),
                figure(predicted).c_str(), figure(natural).c_str());
}

// A ratio above 1 means that the computed order costs less than the natural one: 300 against 120
// prints 2.50. With an exact count of 0 the line is left out, as there is nothing to divide by.
void print_ratio(const char* what, double natural, double exact) {
    if (exact > 0)
        std::printf("    natural order / kel order, %s: %.2f\n", what,
                    natural / exact);
}

}  // namespace

void print_fill(const kel_tools::FillStats& exact,
                const kel_tools::FillStats& natural, const double* info,
                double n) {
    // The library's figures are -1 when it did not compute them, which
    // figure() shows as "-".
    double predicted_l = info[KEL_INFO_L_NONZEROS];
    double predicted_div = info[KEL_INFO_DIVIDES];
    double predicted_ldl = info[KEL_INFO_MULSUB_LDL];
    double predicted_lu = info[KEL_INFO_MULSUB_LU];
    std::printf(
        "\nExact fill of the Cholesky factor L of A(P,P) + A(P,P)', from its"
        "\nelimination tree and column counts, beside the library's upper"
        "\nbounds above and the exact fill of the natural order (P = I):\n\n");
    std::printf("    %-44s %16s %16s %16s\n", "", "exact", "predicted",
                "natural order");
    print_fill_row("nonzeros in L (excluding diagonal):", exact.l_nonzeros,
                   predicted_l, natural.l_nonzeros);
    // The diagonal is added only to a prediction that exists: with n = 100, a bare -1 + n would
    // print as a believable 99.
    print_fill_row("nonzeros in L (including diagonal):", exact.l_nonzeros + n,
                   predicted_l >= 0 ? predicted_l + n : -1,
                   natural.l_nonzeros + n);
    print_fill_row(
        "max nz. in any column of L (incl. diagonal):", exact.max_column,
        info[KEL_INFO_MAX_COLUMN], natural.max_column);
    print_fill_row("# divide operations for LDL' or LU:", exact.divides,
                   predicted_div, natural.divides);
    print_fill_row("# multiply-subtract operations for LDL':", exact.mulsub_ldl,
                   predicted_ldl, natural.mulsub_ldl);
    print_fill_row("# multiply-subtract operations for LU:", exact.mulsub_lu,
                   predicted_lu, natural.mulsub_lu);
    // The flop formulas would hide a missing figure. With n = 100 and both inputs at -1,
    // cholesky_flops() gives (-1 + 100) - 2 = 97, which figure() would print as a real count, so
    // -1 is passed on instead.
    bool have_prediction =
        predicted_div >= 0 && predicted_ldl >= 0 && predicted_lu >= 0;
    print_fill_row(
        "chol flop count for real A:",
        cholesky_flops(n, exact.divides, exact.mulsub_ldl),
        have_prediction ? cholesky_flops(n, predicted_div, predicted_ldl) : -1,
        cholesky_flops(n, natural.divides, natural.mulsub_ldl));
    print_fill_row("LU flop count for real A (with no pivoting):",
                   lu_flops(exact.divides, exact.mulsub_lu),
                   have_prediction ? lu_flops(predicted_div, predicted_lu) : -1,
                   lu_flops(natural.divides, natural.mulsub_lu));
    std::printf("\n");
    // The same operands as in natural_over_ordered of run_json(), diagonal included, so that the
    // two reports give the same ratios.
    print_ratio("nonzeros in L", natural.l_nonzeros + n, exact.l_nonzeros + n);
    print_ratio("Cholesky flops",
                cholesky_flops(n, natural.divides, natural.mulsub_ldl),
                cholesky_flops(n, exact.divides, exact.mulsub_ldl));
    std::printf("\n");
}

namespace {

// The routine --threads calls at an index width.
const char* parallel_name(int index_bits) {
    return index_bits == 32 ? "kel_order_parallel" : "kel_l_order_parallel";
}

// What --threads asked for, after the description of the matrix: the
// routine, the threads and the grain.
void print_parallel(const settings& s, int index_bits, int64_t n) {
    // Dereferences s.threads, so the caller must have checked that it is set, as print_matrix()
    // does.
    std::printf("\nParallel ordering (%s):\n", parallel_name(index_bits));
    if (*s.threads == 0)
        std::printf(
            "    threads: 0, one per processor this process may run on "
            "(%ld)\n",
            processors_available());
    else
        std::printf(
            "    threads: %d (of %ld processors this process may run on)\n",
            *s.threads, processors_available());
    std::printf("    grain: %lld rows per piece at most%s\n",
                static_cast<long long>(s.grain_rows()),
                s.grain ? "" : " (the default)");
    // run_one() asks parallel_cuts() the same question for its memory estimate, and
    // parallel_json() for its "cut" key, so the three agree.
    if (parallel_cuts(s, n))
        std::printf(
            "    %lld rows, at least 4 x grain: cut where that saves fill\n",
            static_cast<long long>(n));
    else
        std::printf(
            "    %lld rows, fewer than 4 x grain: not cut, ordered as by "
            "kel_order\n",
            static_cast<long long>(n));
}

// Needs s.threads to be set, like print_parallel(); run_json() tests it first.
json parallel_json(const settings& s, int index_bits, int64_t n) {
    return {
        {"routine", parallel_name(index_bits)},
        {"threads", *s.threads},
        {"processors_available", processors_available()},
        {"grain", s.grain_rows()},
        {"cut", parallel_cuts(s, n)},
    };
}

// The flop counts of the library's statistics report, from the same three
// figures with the same grouping; null where the library did not compute
// them.
json predicted_flops_json(const double* info) {
    const double n = info[KEL_INFO_DIMENSION];
    const double divides = info[KEL_INFO_DIVIDES];
    const double ldl = info[KEL_INFO_MULSUB_LDL];
    const double lu = info[KEL_INFO_MULSUB_LU];
    // One missing figure makes all five counts null, but the keys stay, so a reader of the
    // document finds the same shape either way.
    if (!(n >= 0 && divides >= 0 && ldl >= 0 && lu >= 0))
        return {{"cholesky", nullptr}, {"ldl", nullptr},
                {"ldl_complex", nullptr}, {"lu", nullptr},
                {"lu_complex", nullptr}};
    // With n = 3, 3 divides, and 4 and 5 multiply-subtracts for LDL' and LU, the values are 14,
    // 11, 59, 13 and 67. The complex counts take 8 flops for a multiply-subtract and 9 for a
    // divide.
    return {
        {"cholesky", count_json(cholesky_flops(n, divides, ldl))},
        {"ldl", count_json(2 * ldl + divides)},
        {"ldl_complex", count_json(8 * ldl + 9 * divides)},
        {"lu", count_json(lu_flops(divides, lu))},
        {"lu_complex", count_json(8 * lu + 9 * divides)},
    };
}

// natural / exact, as the text report prints it; null when exact is 0.
json ratio_json(double natural, double exact) {
    if (!(exact > 0)) return nullptr;
    return natural / exact;
}

json costs_json(const run_costs& c) {
    // The json(...) around both arms of each conditional gives them the common type it needs, as a
    // double and nullptr have none. The rate is null for a read time of 0, and a megabyte is 10^6
    // bytes: 50,000,000 bytes in 0.5 s give 100.
    return {
        {"read_seconds", c.read_seconds},
        {"read_bytes", count_json(c.bytes_read)},
        {"read_megabytes_per_second",
         c.read_seconds > 0 ? json(c.bytes_read / 1e6 / c.read_seconds)
                            : json(nullptr)},
        {"order_seconds", c.order_seconds},
        {"fill_seconds",
         c.fill_seconds >= 0 ? json(c.fill_seconds) : json(nullptr)},
        {"peak_memory_bytes",
         c.peak_memory >= 0 ? count_json(c.peak_memory) : json(nullptr)},
    };
}

}  // namespace

void print_matrix(const std::string& name, const kel_tools::mm_pattern& a,
                  const settings& s, int index_bits) {
    // A graph has its own wording and returns early, so it must print the parallel settings
    // itself.
    if (a.format == kel_tools::input_format::metis_graph) {
        std::printf(
            "Graph %s (METIS format):\n    %lld vertices, %lld edges, %lld "
            "entries in the full pattern\n",
            name.c_str(), static_cast<long long>(a.n_cols),
            static_cast<long long>(a.declared_entries),
            static_cast<long long>(a.nonzeros()));
        if (s.threads) print_parallel(s, index_bits, a.n_cols);
        return;
    }
    // The line is left open here, so that the note on merged repeats can still join it before the
    // newline below.
    std::printf(
        "Matrix %s:\n    %lld-by-%lld, %s %s, %lld entries stored, "
        "%lld in the full pattern",
        name.c_str(), static_cast<long long>(a.n_rows),
        static_cast<long long>(a.n_cols), to_string(a.field),
        to_string(a.symmetry), static_cast<long long>(a.declared_entries),
        static_cast<long long>(a.nonzeros()));
    if (a.repeated_entries > 0)
        std::printf(" (%lld repeated position%s merged)",
                    static_cast<long long>(a.repeated_entries),
                    a.repeated_entries == 1 ? "" : "s");
    std::printf("\n");
    if (s.threads) print_parallel(s, index_bits, a.n_cols);
}

void print_costs(const run_costs& c) {
    std::printf("\nTime and memory of this run:\n");
    std::printf("    %-30s %10.3f s", "reading the matrix:", c.read_seconds);
    // The rate is skipped for a read time of 0. Either way the line is still open, and the next
    // printf() starts with the newline that ends it.
    if (c.read_seconds > 0)
        std::printf("  (%s at %.0f MB/s)", bytes_text(c.bytes_read).c_str(),
                    c.bytes_read / 1e6 / c.read_seconds);
    std::printf("\n    %-30s %10.3f s\n",
                "ordering (the library call):", c.order_seconds);
    if (c.fill_seconds >= 0)
        std::printf("    %-30s %10.3f s\n",
                    "measuring the exact fill:", c.fill_seconds);
    std::printf("    %-30s %12s\n", "peak memory of the process:",
                c.peak_memory >= 0 ? bytes_text(c.peak_memory).c_str() : "-");
}

// Expects info to be filled in by the library call. The exact and natural counts are read only
// when s.fill is set, so without it the caller may pass them empty.
json run_json(const std::string& name, const kel_tools::mm_pattern& a,
              const settings& s, int index_bits, int64_t status,
              const double* info, const kel_tools::FillStats& exact,
              const kel_tools::FillStats& natural, const run_costs& costs) {
    const double n = static_cast<double>(a.n_cols);
    // The json type is an ordered one, so keys appear in the order they are added, and moving an
    // assignment below moves its section in the output.
    json doc = {
        {"file", name},
        {"matrix",
         {{"format", a.format == kel_tools::input_format::metis_graph
                         ? "metis_graph"
                         : "matrix_market"},
          {"rows", a.n_rows},
          {"columns", a.n_cols},
          {"field", to_string(a.field)},
          {"symmetry", to_string(a.symmetry)},
          {"stored_entries", a.declared_entries},
          {"entries", a.nonzeros()},
          {"repeated_entries", a.repeated_entries}}},
        {"index_bits", index_bits},
        {"library",
         {{"version", std::to_string(KEL_VERSION_MAJOR) + "." +
                          std::to_string(KEL_VERSION_MINOR) + "." +
                          std::to_string(KEL_VERSION_RELEASE)},
          {"date", KEL_DATE}}},
        {"control",
         {{"dense_row", s.dense_row},
          {"aggressive_absorption", s.aggressive}}},
    };
    // Only with --threads, so that the document without it stays as
    // it was.
    if (s.threads) doc["parallel"] = parallel_json(s, index_bits, a.n_cols);
    doc["status"] = status;
    doc["status_text"] = status_text(status);
    // The symmetry entry bypasses count_json() and so stays a double: a value of 1 is written as
    // 1.0, not as 1. The sum with the diagonal needs both of its terms, as a -1 in either would
    // give a wrong but plausible count.
    doc["info"] = {
        {"dimension", info_json(info, KEL_INFO_DIMENSION)},
        {"nonzeros", info_json(info, KEL_INFO_NONZEROS)},
        {"symmetry", info[KEL_INFO_SYMMETRY] >= 0
                         ? json(info[KEL_INFO_SYMMETRY])
                         : json(nullptr)},
        {"diagonal", info_json(info, KEL_INFO_DIAGONAL)},
        {"pattern_nonzeros", info_json(info, KEL_INFO_PATTERN_NONZEROS)},
        {"dense", info_json(info, KEL_INFO_DENSE)},
        {"memory_bytes", info_json(info, KEL_INFO_MEMORY)},
        {"compactions", info_json(info, KEL_INFO_COMPACTIONS)},
        {"l_nonzeros", info_json(info, KEL_INFO_L_NONZEROS)},
        {"l_nonzeros_with_diagonal",
         info[KEL_INFO_L_NONZEROS] >= 0 && info[KEL_INFO_DIMENSION] >= 0
             ? count_json(info[KEL_INFO_L_NONZEROS] + info[KEL_INFO_DIMENSION])
             : json(nullptr)},
        {"divides", info_json(info, KEL_INFO_DIVIDES)},
        {"mulsub_ldl", info_json(info, KEL_INFO_MULSUB_LDL)},
        {"mulsub_lu", info_json(info, KEL_INFO_MULSUB_LU)},
        {"max_column", info_json(info, KEL_INFO_MAX_COLUMN)},
        {"flops", predicted_flops_json(info)}};
    // Without --fill the key is absent rather than null, since the counts passed in were then
    // never measured.
    if (s.fill)
        doc["fill"] = {
            {"ordered", fill_json(exact, n)},
            {"natural", fill_json(natural, n)},
            {"natural_over_ordered",
             {{"l_nonzeros_with_diagonal",
               ratio_json(natural.l_nonzeros + n, exact.l_nonzeros + n)},
              {"cholesky_flops",
               ratio_json(
                   cholesky_flops(n, natural.divides, natural.mulsub_ldl),
                   cholesky_flops(n, exact.divides, exact.mulsub_ldl))}}}};
    doc["resources"] = costs_json(costs);
    // These are the names as given on the command line. run_one() builds the document before it
    // writes and publishes the permutation files, so a key tells where a result is meant to go,
    // not that it is there.
    if (!s.output.empty()) doc["permutation_file"] = s.output;
    if (!s.inverse.empty()) doc["inverse_permutation_file"] = s.inverse;
    return doc;
}

}  // namespace kel_command
