// kel - orders the matrix of a Matrix Market file with the library, prints
// the library's control and statistics reports and, with --fill, the exact
// fill of the Cholesky factor next to the library's predicted bounds.
//
// All standard output goes through C stdio, the stream the library's
// reports use, so the two never interleave out of order.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "kel.h"
#include "mm_reader.hpp"
#include "spy.hpp"
#include "symbolic.hpp"

#ifndef KEL_TOOL_VERSION
#define KEL_TOOL_VERSION "unknown"
#endif

namespace {

using json = nlohmann::ordered_json;

// Exit statuses, listed in the help text: success; input unreadable or
// malformed, or the permutation file not written; a bad command line; the
// library refused the matrix or ran out of memory.
constexpr int exit_ok = 0;
constexpr int exit_bad_file = 1;
constexpr int exit_usage = 2;
constexpr int exit_order_failed = 3;

struct settings {
    std::string input;
    double dense_row = KEL_DEFAULT_DENSE_ROW;
    bool aggressive = true;
    int index_bits = 0;  // 0: choose from the size of the matrix
    std::string output;
    bool one_based = false;
    bool json = false;
    bool quiet = false;
    bool fill = false;
    std::string spy;  // the picture of the ordering, if asked for
    bool spy_natural = false;
    int spy_size = 512;
};

// Says something went wrong, after whatever the reports have already put
// on standard output, so that a terminal shows the two in order.
template <class... Args>
void complain(const char* format, Args... args) {
    std::fflush(stdout);
    std::fputs("kel: ", stderr);
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
}

// The permutation file is written under a temporary name in the directory
// of its final name, so the rename that publishes it cannot cross file
// systems, and a failed run leaves neither a partial file nor a clobbered
// old one. The temporary file is removed unless commit() succeeds.
class permutation_file {
  public:
    explicit permutation_file(const std::string& path) : path_(path) {
        temp_path_ = path + ".tmp-XXXXXX";
        int fd = mkstemp(temp_path_.data());
        if (fd < 0) {
            error_ = std::strerror(errno);
            temp_path_.clear();
            return;
        }
        // mkstemp creates the file private to its owner; give it the mode
        // any new file of this user would get.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file_ = fdopen(fd, "w");
        if (file_ == nullptr) {
            error_ = std::strerror(errno);
            close(fd);
        }
    }

    ~permutation_file() {
        if (file_ != nullptr) std::fclose(file_);
        if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
    }

    permutation_file(const permutation_file&) = delete;
    permutation_file& operator=(const permutation_file&) = delete;

    bool ok() const { return file_ != nullptr; }
    const std::string& error() const { return error_; }

    // Writes one index per line and publishes the file; false (with error()
    // set) if any write, the close or the rename failed.
    bool commit(const std::vector<int64_t>& perm, int64_t base) {
        char line[32];
        for (int64_t p : perm) {
            auto [end, ec] =
                std::to_chars(line, line + sizeof line - 1, p + base);
            (void)ec;  // 32 bytes hold any int64_t
            *end++ = '\n';
            std::fwrite(line, 1, static_cast<size_t>(end - line), file_);
        }
        errno = 0;
        bool written = std::fflush(file_) == 0 && !std::ferror(file_);
        int saved = errno;
        bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || !closed) {
            error_ = std::strerror(saved != 0 ? saved : errno);
            return false;
        }
        if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    std::string path_;
    std::string temp_path_;
    std::string error_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Whether the dimension and the entries can be counted in int32_t at all;
// a matrix that fails this cannot be ordered at 32 bits, whatever is asked.
bool indices_fit_32_bits(const kel_tools::mm_pattern& a) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    return a.n_cols < limit && a.nonzeros() < limit;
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
    int64_t off_diagonal = 0;
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            off_diagonal += a.row_index[p] != j;
    bool symmetric = a.symmetry != kel_tools::mm_symmetry::general;
    int64_t pattern_nz = symmetric ? off_diagonal : 2 * off_diagonal;
    return pattern_nz + pattern_nz / 5 + 7 * n < limit;
}

// One family of the library: the same calls in either width.
struct family32 {
    using index = int32_t;
    static index order(index n, const index* cp, const index* ri, index* perm,
                       const double* control, double* info) {
        return kel_order(n, cp, ri, perm, control, info);
    }
    static void control(const double* c) { kel_control(c); }
    static void info(const double* i) { kel_info(i); }
};

struct family64 {
    using index = int64_t;
    static index order(index n, const index* cp, const index* ri, index* perm,
                       const double* control, double* info) {
        return kel_l_order(n, cp, ri, perm, control, info);
    }
    static void control(const double* c) { kel_l_control(c); }
    static void info(const double* i) { kel_l_info(i); }
};

// One of the reader's arrays in the family's width. At 64 bits it is used
// as it is, since the matrices that need 64 bits are the ones too large to
// copy lightly. The library takes a null array for a caller's mistake, even
// where it would read nothing from it (no entries, or n = 0), so an empty
// array is passed as a pointer to one unused entry.
template <class index>
const index* in_width(const std::vector<int64_t>& v, std::vector<index>& copy) {
    if constexpr (std::is_same_v<index, int64_t>) {
        if (!v.empty()) return v.data();
    }
    copy.assign(v.begin(), v.end());
    if (copy.empty()) copy.push_back(0);
    return copy.data();
}

// Orders the pattern in the family's width, with the family's control and
// info reports around the call when report is set, and returns the status
// and the permutation widened to 64 bits.
template <class family>
int64_t order_with(const kel_tools::mm_pattern& a, const double* control,
                   double* info, bool report, std::vector<int64_t>& perm) {
    using index = typename family::index;
    const int64_t n = a.n_cols;
    if (report) family::control(control);
    std::vector<index> cp_copy, ri_copy;
    const index* cp = in_width(a.col_start, cp_copy);
    const index* ri = in_width(a.row_index, ri_copy);
    std::vector<index> p(static_cast<size_t>(std::max<int64_t>(n, 1)), -1);
    index status =
        family::order(static_cast<index>(n), cp, ri, p.data(), control, info);
    perm.assign(p.begin(), p.begin() + n);
    if (report) family::info(info);
    return status;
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

// The flop counts the library's statistics report derives from the same
// three figures, with the same grouping.
double cholesky_flops(double n, double divides, double mulsub_ldl) {
    return (divides + n) + 2 * mulsub_ldl;
}
double lu_flops(double divides, double mulsub_lu) {
    return 2 * mulsub_lu + divides;
}

// Counts are doubles; written as integers they read better in JSON and
// compare exactly.
json count_json(double value) {
    if (std::isfinite(value) && value == std::floor(value) &&
        std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    return value;
}

// An info entry, or null where the library marked it as not computed.
json info_json(const double* info, int entry) {
    if (!(info[entry] >= 0)) return nullptr;
    return count_json(info[entry]);
}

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
    if (!(value >= 0)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void print_fill_row(const char* label, double exact, double predicted,
                    double natural) {
    std::printf("    %-44s %16s %16s %16s\n", label, figure(exact).c_str(),
                figure(predicted).c_str(), figure(natural).c_str());
}

void print_ratio(const char* what, double natural, double exact) {
    if (exact > 0)
        std::printf("    natural order / kel order, %s: %.2f\n", what,
                    natural / exact);
}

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
    print_ratio("nonzeros in L", natural.l_nonzeros + n, exact.l_nonzeros + n);
    print_ratio("Cholesky flops",
                cholesky_flops(n, natural.divides, natural.mulsub_ldl),
                cholesky_flops(n, exact.divides, exact.mulsub_ldl));
    std::printf("\n");
}

const char* help_footer =
    "The permutation is new-to-old: perm[k] = i means that row and column i\n"
    "of the matrix go to position k, so A(perm, perm) is the matrix to\n"
    "factorise. -o writes perm[0], perm[1], ... one per line, counted from 0\n"
    "(from 1 with --one-based).\n"
    "\n"
    "The file may be gzip-compressed. Symmetric, skew-symmetric and Hermitian\n"
    "files are expanded to the full pattern; values are ignored. The ordering\n"
    "is computed for the pattern of A + A'.\n"
    "\n"
    "Exit status: 0 on success, 1 if the input cannot be read or is malformed\n"
    "or the permutation file or the picture cannot be written, 2 for a bad\n"
    "command line, 3 if the ordering fails.";

int run(const settings& s) {
    // Fail on an unwritable output before the work, not after it.
    std::unique_ptr<permutation_file> out;
    if (!s.output.empty()) {
        out = std::make_unique<permutation_file>(s.output);
        if (!out->ok()) {
            complain("%s: cannot write the permutation file: %s",
                     s.output.c_str(), out->error().c_str());
            return exit_bad_file;
        }
    }

    const std::string name = kel_tools::input_name(s.input);
    kel_tools::mm_pattern a;
    try {
        kel_tools::mm_read_options options;
        options.require_square = true;
        a = kel_tools::read_matrix_market(s.input, options);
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

    double control[KEL_CONTROL_SIZE];
    kel_defaults(control);
    control[KEL_CONTROL_DENSE_ROW] = s.dense_row;
    control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] = s.aggressive ? 1.0 : 0.0;
    double info[KEL_INFO_SIZE];
    const bool text = !s.quiet && !s.json;

    if (text) {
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
    }

    std::vector<int64_t> perm;
    int64_t status;
    try {
        status = index_bits == 32
                     ? order_with<family32>(a, control, info, text, perm)
                     : order_with<family64>(a, control, info, text, perm);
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
        kel_tools::spy_options picture;
        picture.panel = s.spy_size;
        picture.natural = s.spy_natural;
        picture.title = name;
        try {
            kel_tools::write_spy(s.spy, a.n_cols, a.col_start.data(),
                                 a.row_index.data(), perm.data(), picture);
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
            exact = kel_tools::exact_fill(a.n_cols, a.col_start.data(),
                                          a.row_index.data(), perm.data());
            natural = kel_tools::exact_fill(a.n_cols, a.col_start.data(),
                                            a.row_index.data(), nullptr);
        } catch (const std::bad_alloc&) {
            complain("%s: out of memory while measuring the fill",
                     name.c_str());
            return exit_order_failed;
        }
        if (text) print_fill(exact, natural, info, n);
    }

    if (s.json) {
        json doc = {
            {"file", name},
            {"matrix",
             {{"rows", a.n_rows},
              {"columns", a.n_cols},
              {"field", to_string(a.field)},
              {"symmetry", to_string(a.symmetry)},
              {"stored_entries", a.declared_entries},
              {"entries", a.nonzeros()},
              {"repeated_entries", a.repeated_entries}}},
            {"index_bits", index_bits},
            {"control",
             {{"dense_row", s.dense_row},
              {"aggressive_absorption", s.aggressive}}},
            {"status", status},
            {"status_text", status_text(status)},
            {"info",
             {{"dimension", info_json(info, KEL_INFO_DIMENSION)},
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
              {"divides", info_json(info, KEL_INFO_DIVIDES)},
              {"mulsub_ldl", info_json(info, KEL_INFO_MULSUB_LDL)},
              {"mulsub_lu", info_json(info, KEL_INFO_MULSUB_LU)},
              {"max_column", info_json(info, KEL_INFO_MAX_COLUMN)}}},
        };
        if (s.fill)
            doc["fill"] = {{"ordered", fill_json(exact, n)},
                           {"natural", fill_json(natural, n)}};
        if (!s.output.empty()) doc["permutation_file"] = s.output;
        std::printf("%s\n", doc.dump(2).c_str());
    }

    // A report lost on a full disk is a failure too, and is found before the
    // permutation file is published.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write standard output: %s", std::strerror(errno));
        return exit_bad_file;
    }
    if (out && !out->commit(perm, s.one_based ? 1 : 0)) {
        complain("%s: cannot write the permutation file: %s", s.output.c_str(),
                 out->error().c_str());
        return exit_bad_file;
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    CLI::App app{
        "kel orders the rows and columns of a sparse matrix (a Matrix "
        "Market\ncoordinate file) by approximate minimum degree, to "
        "reduce the fill\nof a later Cholesky, LDL' or LU "
        "factorisation, and prints the\nlibrary's reports.",
        "kel"};
    app.set_version_flag(
        "--version", std::string("kel ") + KEL_TOOL_VERSION + " (library " +
                         std::to_string(KEL_VERSION_MAJOR) + "." +
                         std::to_string(KEL_VERSION_MINOR) + "." +
                         std::to_string(KEL_VERSION_RELEASE) + ", " + KEL_DATE +
                         ")");
    app.add_option("matrix", s.input,
                   "Matrix Market coordinate file, may be gzip-compressed;\n"
                   "- reads standard input")
        ->required()
        ->type_name("FILE");
    app.add_option("-d,--dense", s.dense_row,
                   "dense row parameter: rows of A + A' with more than\n"
                   "max(D * sqrt(n), 16) entries are ordered last;\n"
                   "negative: no row is dense")
        ->type_name("D")
        ->capture_default_str();
    app.add_option("-a,--aggressive", s.aggressive, "aggressive absorption")
        ->type_name("on|off")
        ->default_str("on");
    app.add_option("-i,--index", s.index_bits,
                   "index width of the library's routines (default: 32\n"
                   "when the matrix fits, else 64)")
        ->type_name("32|64")
        ->check(CLI::IsMember({32, 64}).description(""));
    CLI::Option* output =
        app.add_option("-o,--output", s.output,
                       "write the permutation to FILE, perm[0], perm[1], ...\n"
                       "one per line: perm[k] = i means original row and\n"
                       "column i go to position k (new-to-old)")
            ->type_name("FILE");
    app.add_flag("--one-based", s.one_based,
                 "count the permutation file's indices from 1, not 0")
        ->needs(output);
    CLI::Option* json =
        app.add_flag("--json", s.json,
                     "print the statistics as JSON instead of the reports");
    CLI::Option* fill =
        app.add_flag("--fill", s.fill,
                     "measure the exact fill: nonzeros of L, its largest\n"
                     "column and the flop counts, for this ordering and\n"
                     "for the natural order");
    CLI::Option* spy =
        app.add_option("--spy", s.spy,
                       "draw the patterns of A, of A(P,P) and of the\n"
                       "factor L of A(P,P) + A(P,P)' into a PNG file")
            ->type_name("FILE");
    app.add_flag("--spy-natural", s.spy_natural,
                 "also draw the factor of the natural order")
        ->needs(spy);
    app.add_option("--spy-size", s.spy_size,
                   "largest side of each pattern in the picture, 16 to\n"
                   "2048 pixels; larger matrices are drawn as densities")
        ->type_name("PIXELS")
        ->check(CLI::Range(16, kel_tools::spy_max_panel).description(""))
        ->capture_default_str()
        ->needs(spy);
    app.add_flag("-q,--quiet", s.quiet, "print nothing on standard output")
        ->excludes(json)
        ->excludes(fill);
    app.footer(help_footer);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return exit_ok;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        complain("%s", e.what());
        std::fputs("Run 'kel --help' for the options.\n", stderr);
        return exit_usage;
    }
    try {
        return run(s);
    } catch (const std::exception& e) {
        // Not expected: every failure the command knows of is reported where
        // it happens. This keeps an unforeseen one from ending in abort().
        complain("internal error: %s", e.what());
        return exit_order_failed;
    }
}
