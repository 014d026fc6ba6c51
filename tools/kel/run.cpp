// run.cpp - one run of the kel command, from the matrix file to the reports
// and the result files.
//
// All standard output goes through C stdio, the stream the library's
// reports use, so the two never interleave out of order.
#include "run.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_reader.hpp"
#include "kel.h"
#include "kel.hpp"
#include "memory_budget.hpp"
#include "mm_reader.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "reports.hpp"
#include "spy.hpp"
#include "summary.hpp"
#include "symbolic.hpp"

namespace kel_command {

namespace {

// Writes the permutation into out, one index per line counted from base,
// and finishes the file (it is published with the run's other results);
// false (with out.error() set) if the file could not be created or any
// write or the close failed.
bool write_permutation(kel_tools::output_file& out,
                       const std::vector<int64_t>& perm, int64_t base) {
    std::FILE* file = out.open("w");
    if (file == nullptr) return false;
    char line[32];
    for (int64_t p : perm) {
        auto [end, ec] = std::to_chars(line, line + sizeof line - 1, p + base);
        (void)ec;  // 32 bytes hold any int64_t
        *end++ = '\n';
        std::fwrite(line, 1, static_cast<size_t>(end - line), file);
    }
    return out.finish();
}

// Whether the dimension and the entries can be counted in int32_t at all;
// a matrix that fails this cannot be ordered at 32 bits, whatever is asked.
bool indices_fit_32_bits(const kel_tools::mm_pattern& a) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    return a.n_cols < limit && a.nonzeros() < limit;
}

template <class index>
int64_t off_diagonal_entries(const kel_tools::mm_pattern& a) {
    const index* col_start = a.col_start.data<index>();
    const index* row_index = a.row_index.data<index>();
    int64_t count = 0;
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (index p = col_start[j]; p < col_start[j + 1]; ++p)
            count += row_index[p] != j;
    return count;
}

// The 32-bit driver refuses a workspace of 2^31 - 1 entries or more, and
// the workspace is pattern_nz + pattern_nz / 5 + 7n entries, where
// pattern_nz (the off-diagonal entries of A + A') is at most twice the
// off-diagonal entries of A, and exactly that count for a symmetric pattern.
// The bound may send a matrix to 64 bits that would just have fit in 32;
// it never sends one to 32 bits that does not.
bool fits_32_bits(const kel_tools::mm_pattern& a) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    const int64_t n = a.n_cols;
    if (!indices_fit_32_bits(a)) return false;
    const int64_t off_diagonal = a.row_index.bits() == 32
                                     ? off_diagonal_entries<int32_t>(a)
                                     : off_diagonal_entries<int64_t>(a);
    bool symmetric = a.symmetry != kel_tools::mm_symmetry::general;
    int64_t pattern_nz = symmetric ? off_diagonal : 2 * off_diagonal;
    return pattern_nz + pattern_nz / 5 + 7 * n < limit;
}

// The peak resident memory of this process so far, in bytes.
double peak_memory_bytes() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Orders the pattern, which the reader holds in the width of index, with
// the C routines of that family (kel.hpp's choice by index type), its
// control and info reports around the call when report is set, and
// returns the status and the permutation widened to 64 bits. With
// --threads the family's parallel routine orders it. seconds receives the
// time of the library call alone, which the progress line shows as it
// runs, under label.
template <class index>
int64_t order_with(const kel_tools::mm_pattern& a, const settings& s,
                   const double* control, double* info, bool report,
                   std::vector<int64_t>& perm, double& seconds,
                   progress& meter, const std::string& label) {
    using family = kel::detail::family<index>;
    const int64_t n = a.n_cols;
    if (report) family::control(control);
    const index* cp = a.col_start.data<index>();
    const index* ri = a.row_index.data<index>();
    std::vector<index> p(static_cast<size_t>(std::max<int64_t>(n, 1)), -1);
    meter.timed(label);
    index status;
    {
        progress_step step(meter);
        const clock_type::time_point start = clock_type::now();
        status = s.threads ? family::order_parallel(
                                 static_cast<index>(n), cp, ri, p.data(),
                                 control, info, *s.threads, s.grain_rows())
                           : family::order(static_cast<index>(n), cp, ri,
                                           p.data(), control, info);
        seconds = seconds_since(start);
    }
    perm.assign(p.begin(), p.begin() + n);
    if (report) family::info(info);
    return status;
}

// Calls visit(n, col_start, row_index, perm) on the pattern in the width
// it is held in, with the permutation (null for the natural order) in that
// width too, and returns what visit returns. For the tools that take the
// pattern in either width (the exact fill, ...).
template <class visitor>
auto with_pattern(const kel_tools::mm_pattern& a,
                  const std::vector<int64_t>* perm, visitor visit) {
    if (a.col_start.bits() == 64)
        return visit(a.n_cols, a.col_start.data<int64_t>(),
                     a.row_index.data<int64_t>(),
                     perm ? perm->data() : nullptr);
    std::vector<int32_t> narrow;
    if (perm) narrow.assign(perm->begin(), perm->end());
    return visit(static_cast<int32_t>(a.n_cols), a.col_start.data<int32_t>(),
                 a.row_index.data<int32_t>(), perm ? narrow.data() : nullptr);
}

// The exact fill of the permutation (or of the natural order, for null).
kel_tools::FillStats fill_of(const kel_tools::mm_pattern& a,
                             const std::vector<int64_t>* perm) {
    return with_pattern(a, perm, [](auto n, auto cp, auto ri, auto p) {
        return kel_tools::exact_fill(n, cp, ri, p);
    });
}

// The old-to-new permutation of a new-to-old one: inverse[perm[k]] = k.
std::vector<int64_t> inverse_of(const std::vector<int64_t>& perm) {
    std::vector<int64_t> inverse(perm.size());
    for (size_t k = 0; k < perm.size(); ++k)
        inverse[static_cast<size_t>(perm[k])] = static_cast<int64_t>(k);
    return inverse;
}

// The size of the input file for the progress line; -1 when it has none
// (a pipe, a terminal).
int64_t input_size(const std::string& path) {
    struct stat st;
    const int status =
        path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    if (status != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool is_permutation(const std::vector<int64_t>& perm) {
    const int64_t n = static_cast<int64_t>(perm.size());
    std::vector<char> seen(perm.size(), 0);
    for (int64_t p : perm) {
        if (p < 0 || p >= n || seen[p]) return false;
        seen[p] = 1;
    }
    return true;
}

// The picture --spy asks for, of the matrix the input names.
kel_tools::spy_options spy_options(const settings& s, const std::string& name) {
    kel_tools::spy_options picture;
    picture.panel = s.spy_size;
    picture.natural = s.spy_natural;
    picture.title = name;
    return picture;
}

// Refuses, before any work, a result that would replace the input or
// another result, and reports on standard output beside a result written
// there; the exit status, or exit_ok when the results may go ahead.
int check_results(const settings& s) {
    std::vector<kel_tools::named_output> outputs;
    if (!s.output.empty()) outputs.push_back({"-o", s.output});
    if (!s.inverse.empty()) outputs.push_back({"--inverse", s.inverse});
    if (!s.spy.empty()) outputs.push_back({"--spy", s.spy});
    const std::string conflict = kel_tools::output_conflict(s.input, outputs);
    if (!conflict.empty()) {
        complain("%s", conflict.c_str());
        return exit_usage;
    }
    for (const kel_tools::named_output& o : outputs) {
        if (o.path == "-" && (s.json || s.csv || s.fill)) {
            complain("%s prints on standard output, where %s - writes",
                     s.json  ? "--json"
                     : s.csv ? "--csv"
                             : "--fill",
                     o.option.c_str());
            return exit_usage;
        }
    }
    return exit_ok;
}

// One matrix from its file to its reports and result files. With row set
// (a summary of several matrices) nothing is printed: the figures go to
// the row, and with --json the document too.
int run_one(const settings& s, const std::string& input, progress& meter,
            summary_row* row) {
    // A result on standard output takes it whole (run() has refused the
    // reports that would share it).
    const bool on_standard_output =
        s.output == "-" || s.inverse == "-" || s.spy == "-";
    // Each result file, checked now and written at the end.
    const auto result_file = [](const std::string& path, const char* what)
        -> std::unique_ptr<kel_tools::output_file> {
        if (path.empty()) return nullptr;
        auto file = std::make_unique<kel_tools::output_file>(path);
        if (!file->writable()) {
            complain("%s: cannot write the %s: %s", path.c_str(), what,
                     file->error().c_str());
            return nullptr;
        }
        return file;
    };
    const auto out = result_file(s.output, "permutation file");
    if (!s.output.empty() && !out) return exit_bad_file;
    const auto inverse_out =
        result_file(s.inverse, "inverse permutation file");
    if (!s.inverse.empty() && !inverse_out) return exit_bad_file;
    const auto picture_out = result_file(s.spy, "picture");
    if (!s.spy.empty() && !picture_out) return exit_bad_file;

    const std::string name = kel_tools::input_name(input);
    run_costs costs;
    kel_tools::mm_pattern a;
    try {
        kel_tools::mm_read_options options;
        options.require_square = true;
        // At 64 bits by request the pattern is read in 64 bits directly;
        // otherwise in 32 where the size line allows it.
        options.index_bits = s.index_bits == 64 ? 64 : 0;
        // Nothing that grows with the matrix is allocated before this.
        options.on_size_line = [&](const kel_tools::mm_pattern& header) {
            const int read_bits =
                options.index_bits != 0
                    ? options.index_bits
                    : kel_tools::narrowest_index_bits(
                          header.n_rows, header.n_cols, header.declared_entries,
                          header.symmetry);
            const double picture =
                s.spy.empty() ? 0
                              : kel_tools::spy_picture_bytes(
                                    header.n_cols, spy_options(s, name));
            // kel_order_parallel cuts a matrix of at least four grains.
            const bool cut = s.threads && parallel_cuts(s, header.n_cols);
            const double need = run_memory_need(
                header, read_bits, s.index_bits, s.fill, picture, cut);
            // --max-memory tightens the machine's limit, never lifts it.
            memory_limit limit = available_memory();
            if (s.max_memory)
                lower_limit(limit, *s.max_memory,
                            "the limit set with --max-memory (" +
                                s.max_memory_text + ") is");
            if (need > limit.bytes) {
                const std::string have =
                    limit.source + " " + bytes_text(limit.bytes);
                throw kel_tools::mm_error(name, 0,
                                          "ordering this matrix needs about " +
                                              bytes_text(need) + "; " + have);
            }
        };
        const int64_t total = meter.active() ? input_size(input) : -1;
        options.on_progress = [&](int64_t bytes) {
            meter.reading(name, bytes, total);
        };
        progress_step step(meter);
        const clock_type::time_point start = clock_type::now();
        a = kel_tools::read_pattern(input, s.format, options);
        costs.read_seconds = seconds_since(start);
        costs.bytes_read = static_cast<double>(a.bytes_read);
    } catch (const kel_tools::mm_error& e) {
        complain("%s", e.what());
        return exit_bad_file;
    } catch (const std::bad_alloc&) {
        complain("%s: out of memory while reading the matrix", name.c_str());
        return exit_bad_file;
    } catch (const std::length_error&) {
        complain("%s: the matrix is too large to hold in memory", name.c_str());
        return exit_bad_file;
    }

    int index_bits = s.index_bits;
    if (index_bits == 0) index_bits = fits_32_bits(a) ? 32 : 64;
    if (index_bits == 32 && !indices_fit_32_bits(a)) {
        complain(
            "%s: a matrix of dimension %lld with %lld entries needs 64-bit "
            "indices; use --index 64",
            name.c_str(), static_cast<long long>(a.n_cols),
            static_cast<long long>(a.nonzeros()));
        return exit_usage;
    }
    // The library is called in the width the pattern is held in, so the
    // pattern is converted in place where the two differ.
    try {
        a.col_start.convert(index_bits);
        a.row_index.convert(index_bits);
    } catch (const std::bad_alloc&) {
        complain("%s: out of memory", name.c_str());
        return exit_order_failed;
    }

    double control[KEL_CONTROL_SIZE];
    kel_defaults(control);
    control[KEL_CONTROL_DENSE_ROW] = s.dense_row;
    control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] = s.aggressive ? 1.0 : 0.0;
    double info[KEL_INFO_SIZE];
    // A result written to standard output takes it whole.
    const bool text =
        !s.quiet && !s.json && row == nullptr && !on_standard_output;

    if (text) print_matrix(name, a, s, index_bits);

    std::vector<int64_t> perm;
    int64_t status;
    const std::string label =
        "ordering " + name +
        (s.threads ? " on " + (*s.threads == 0 ? std::string("every processor")
                                               : std::to_string(*s.threads) +
                                                     " threads")
                   : std::string());
    try {
        status = index_bits == 32
                     ? order_with<int32_t>(a, s, control, info, text, perm,
                                           costs.order_seconds, meter, label)
                     : order_with<int64_t>(a, s, control, info, text, perm,
                                           costs.order_seconds, meter, label);
    } catch (const std::bad_alloc&) {
        complain("%s: out of memory", name.c_str());
        return exit_order_failed;
    }

    if (status < 0) {
        complain("%s: the ordering failed: %s%s", name.c_str(),
                 status_text(status),
                 status == KEL_STATUS_OUT_OF_MEMORY && index_bits == 32
                     ? " (--index 64 lifts the 32-bit size limits)"
                     : "");
        return exit_order_failed;
    }
    if (!is_permutation(perm)) {
        complain(
            "%s: internal error: the library returned something that is "
            "not a permutation",
            name.c_str());
        return exit_order_failed;
    }

    if (!s.spy.empty()) {
        const kel_tools::spy_options picture = spy_options(s, name);
        meter.timed("drawing the picture of " + name);
        try {
            progress_step step(meter);
            with_pattern(a, &perm, [&](auto n, auto cp, auto ri, auto p) {
                kel_tools::write_spy(*picture_out, n, cp, ri, p, picture);
            });
        } catch (const kel_tools::spy_error& e) {
            complain("%s: cannot write the picture: %s", s.spy.c_str(),
                     e.what());
            return exit_bad_file;
        } catch (const std::bad_alloc&) {
            complain("%s: out of memory while drawing the picture",
                     name.c_str());
            return exit_order_failed;
        }
    }

    const double n = static_cast<double>(a.n_cols);
    kel_tools::FillStats exact{}, natural{};
    if (s.fill) {
        try {
            progress_step step(meter);
            const clock_type::time_point start = clock_type::now();
            meter.timed("counting the fill of " + name + ", kel order");
            exact = fill_of(a, &perm);
            meter.timed("counting the fill of " + name + ", natural order");
            natural = fill_of(a, nullptr);
            costs.fill_seconds = seconds_since(start);
        } catch (const std::bad_alloc&) {
            complain("%s: out of memory while measuring the fill",
                     name.c_str());
            return exit_order_failed;
        }
        if (text) print_fill(exact, natural, info, n);
    }

    costs.peak_memory = peak_memory_bytes();
    if (text) print_costs(costs);

    if (row != nullptr) {
        row->file = name;
        row->n = a.n_cols;
        row->entries = a.nonzeros();
        row->index_bits = index_bits;
        row->status = status;
        std::copy(info, info + KEL_INFO_SIZE, row->info);
        row->exact = exact;
        row->costs = costs;
        if (s.json)
            row->doc = run_json(name, a, s, index_bits, status, info, exact,
                                natural, costs);
    }

    // A row is printed with the others; its result files (--csv on one
    // matrix) are still written below.
    if (s.json && row == nullptr) {
        const json doc = run_json(name, a, s, index_bits, status, info,
                                  exact, natural, costs);
        // File names are bytes, not always UTF-8, which JSON strings must
        // be: a byte that is not UTF-8 is written as U+FFFD rather than
        // failing the run after its work is done.
        std::printf("%s\n",
                    doc.dump(2, ' ', false, json::error_handler_t::replace)
                        .c_str());
    }

    // A report lost on a full disk is a failure too, and is found before the
    // permutation file is published.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write standard output: %s", std::strerror(errno));
        return exit_bad_file;
    }
    const int64_t base = s.one_based ? 1 : 0;
    if (out && !write_permutation(*out, perm, base)) {
        complain("%s: cannot write the permutation file: %s", s.output.c_str(),
                 out->error().c_str());
        return exit_bad_file;
    }
    if (inverse_out &&
        !write_permutation(*inverse_out, inverse_of(perm), base)) {
        complain("%s: cannot write the inverse permutation file: %s",
                 s.inverse.c_str(), inverse_out->error().c_str());
        return exit_bad_file;
    }
    // Every result is written: only now is any of them published, so that
    // a run that fails on one replaces none.
    struct result {
        kel_tools::output_file* file;
        const std::string& name;
        const char* what;
    };
    for (const result& r : {result{picture_out.get(), s.spy, "picture"},
                            result{out.get(), s.output, "permutation file"},
                            result{inverse_out.get(), s.inverse,
                                   "inverse permutation file"}}) {
        if (r.file && !r.file->publish()) {
            complain("%s: cannot write the %s: %s", r.name.c_str(), r.what,
                     r.file->error().c_str());
            return exit_bad_file;
        }
    }
    return exit_ok;
}

// Several matrices (or --csv): each is read, ordered and measured in turn,
// its memory given back before the next; one that fails is reported and
// left out, and the others still go ahead. The exit status is that of the
// first failure.
int run_summary(const settings& s, progress& meter) {
    std::vector<summary_row> rows;
    int status = exit_ok;
    for (const std::string& input : s.inputs) {
        summary_row row;
        const int one = run_one(s, input, meter, &row);
        // A command line at fault is at fault for every matrix.
        if (one == exit_usage) return one;
        if (one != exit_ok) {
            if (status == exit_ok) status = one;
            continue;
        }
        rows.push_back(std::move(row));
    }
    if (s.json) {
        json all = json::array();
        for (summary_row& r : rows) all.push_back(std::move(r.doc));
        std::printf("%s\n",
                    all.dump(2, ' ', false, json::error_handler_t::replace)
                        .c_str());
    } else if (s.csv) {
        print_summary_csv(rows, s.fill);
    } else if (!s.quiet) {
        print_summary(rows, s.fill, peak_memory_bytes());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write standard output: %s", std::strerror(errno));
        return exit_bad_file;
    }
    return status;
}

}  // namespace

int run(const settings& s) {
    // The progress line: on a terminal, unless asked for silence.
    if (const int refused = check_results(s); refused != exit_ok)
        return refused;
    progress meter(!s.quiet && !s.no_progress);
    if (s.summary()) return run_summary(s, meter);
    return run_one(s, s.input, meter, nullptr);
}

}  // namespace kel_command
