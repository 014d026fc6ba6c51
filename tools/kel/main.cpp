// kel - orders the matrix of a Matrix Market file with the library, prints
// the library's control and statistics reports and, with --fill, the exact
// fill of the Cholesky factor next to the library's predicted bounds.
// With --threads it orders with kel_order_parallel (kel_l_order_parallel)
// in place of kel_order (kel_l_order).
//
// All standard output goes through C stdio, the stream the library's
// reports use, so the two never interleave out of order.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "kel.h"
#include "mm_reader.hpp"
#include "output_file.hpp"
#include "spy.hpp"
#include "symbolic.hpp"

#ifndef KEL_TOOL_VERSION
#define KEL_TOOL_VERSION "unknown"
#endif

namespace {

using json = nlohmann::ordered_json;

// Exit statuses, listed in the help text: success; input unreadable or
// malformed, a matrix needing more memory than there is, or the permutation
// file not written; a bad command line; the library refused the matrix or
// ran out of memory.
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
    std::optional<double> max_memory;  // bytes, set by --max-memory
    std::string max_memory_text;       // as it was given
    // Set by --threads: order with the parallel routine on this many
    // threads (0: one per processor online); unset: with kel_order.
    std::optional<int> threads;
    std::string threads_text;  // as given; parsed after the command line
    // Set by --grain (which needs --threads): the most rows of a piece;
    // unset: KEL_DEFAULT_GRAIN.
    std::optional<int64_t> grain;
    std::string grain_text;

    // The grain the parallel routine works with.
    int64_t grain_rows() const { return grain.value_or(KEL_DEFAULT_GRAIN); }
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

// The permutation file: one index per line, published only once it is
// complete (see output_file).
class permutation_file {
  public:
    explicit permutation_file(const std::string& path) : file_(path) {}

    // Whether the directory of the file can take it; false with error()
    // set if not.
    bool writable() { return file_.writable(); }

    const std::string& error() const { return file_.error(); }

    // Writes one index per line and publishes the file; false (with error()
    // set) if the file could not be created, or any write, the close or the
    // rename failed.
    bool commit(const std::vector<int64_t>& perm, int64_t base) {
        std::FILE* out = file_.open("w");
        if (out == nullptr) return false;
        char line[32];
        for (int64_t p : perm) {
            auto [end, ec] =
                std::to_chars(line, line + sizeof line - 1, p + base);
            (void)ec;  // 32 bytes hold any int64_t
            *end++ = '\n';
            std::fwrite(line, 1, static_cast<size_t>(end - line), out);
        }
        return file_.commit();
    }

  private:
    kel_tools::output_file file_;
};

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

// ---- memory ----------------------------------------------------------------

// The block kel_order_parallel takes, beside kel_order's, for a matrix it
// cuts (kel.h): about 11 entries per row of a piece or of a piece's
// boundary, 1.2 per entry of the pieces' lists, and a table of the pieces.
// The lists are at most the pattern_nz entries of A + A'. The rows are the
// n rows once and each separator row once more for every piece it borders;
// the cuts keep the separators small (a domain whose cut would hold more
// than a 32nd of it is left whole), and 16n entries leave room for them:
// on 2D and 3D grids, bands, random graphs and the test corpus, at grains
// from 64 up, the rows' entries stay below 13.1n. The table has
// at most 4096 pieces of at most 144 bytes. Every thread's stack is left
// out: address space the system maps on demand, not memory the run uses.
double parallel_block_bytes(double n, double pattern_nz, double f) {
    return f * (16 * n + std::ceil(1.2 * pattern_nz)) + 4096.0 * 144;
}

// What a whole run may need at its peak, worked out from the size line
// alone, before anything that grows with it is allocated. Each figure is an
// upper bound: the entries are the most the file can hold (the declared
// count, twice for a stored triangle), and pattern_nz, the off-diagonal
// entries of A + A', is at most twice the declared count. The run goes
// through phases that free their memory before the next begins, so the need
// is the largest phase, each holding the pattern:
//   reading:  the (row, column) pairs of the stored entries, the row
//             indices they are dealt into (mirror images included), the
//             column starts and one bucket array;
//   ordering: the pattern in the library's width, the permutation and the
//             library's own blocks: two of n entries and the workspace of
//             pattern_nz + pattern_nz / 5 + 7n entries; and, when
//             kel_order_parallel will cut the matrix (cut), the block it
//             takes for its pieces (parallel_block_bytes);
//   fill:     the permutation twice over, and the symbolic counter's
//             adjacency (both triangles) and its n-entry arrays (80 bytes
//             and one more per row);
//   picture:  what the fill takes, since the factor's panel runs the same
//             counter, and the picture's cell counts and image
//             (picture_bytes, 0 when none is drawn).
double run_memory_need(const kel_tools::mm_pattern& header, int read_bits,
                       int index_bits, bool fill, double picture_bytes,
                       bool cut) {
    constexpr double limit = std::numeric_limits<int32_t>::max();
    const double n = static_cast<double>(header.n_cols);
    const double declared = static_cast<double>(header.declared_entries);
    const double entries = static_cast<double>(kel_tools::largest_entry_count(
        header.declared_entries, header.symmetry));
    const double pattern_nz = std::min(2 * declared, n * (n - 1));
    const double workspace = pattern_nz + std::floor(pattern_nz / 5) + 7 * n;
    double f = index_bits == 32 ? 4 : 8;
    if (index_bits == 0 && n < limit && entries < limit && workspace < limit)
        f = 4;
    const double w = read_bits / 8.0;

    const double reading = w * (2 * declared + entries) + w * (2 * n + 1);
    const double pattern = f * (n + 1 + entries);
    double ordering = pattern + f * n + f * 2 * n + f * workspace;
    if (cut) ordering += parallel_block_bytes(n, pattern_nz, f);
    double need = std::max(reading, ordering);
    const double counter = 81 * n + f * 2 * entries;
    const double fill_phase = pattern + 8 * n + f * n + counter;
    if (fill) need = std::max(need, fill_phase);
    if (picture_bytes > 0)
        need = std::max(need, fill_phase + picture_bytes);
    // The program itself, its libraries and the reader's buffers.
    constexpr double base = 16e6;
    return need + base;
}

// The memory this process may still take, and what sets the figure, for the
// message when a matrix needs more.
struct memory_limit {
    double bytes = std::numeric_limits<double>::infinity();
    std::string source;
};

void lower_limit(memory_limit& limit, double bytes, std::string source) {
    if (bytes < limit.bytes) {
        limit.bytes = std::max(bytes, 0.0);
        limit.source = std::move(source);
    }
}

// A "Key:   value kB" line of a /proc file, in bytes; nullopt if absent.
std::optional<double> proc_kilobytes(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, length, key) == 0 && line.size() > length &&
            line[length] == ':') {
            double value = 0;
            const char* p = line.c_str() + length + 1;
            while (*p == ' ' || *p == '\t') ++p;
            auto [end, ec] =
                std::from_chars(p, line.c_str() + line.size(), value);
            if (ec != std::errc()) return std::nullopt;
            (void)end;
            return value * 1024;
        }
    }
    return std::nullopt;
}

// The first number in a file, nullopt if there is none (as for "max").
std::optional<double> file_number(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// A "key value" line of a control group's memory.stat; nullopt if absent.
std::optional<double> stat_number(const std::string& path,
                                  const std::string& key) {
    std::ifstream in(path);
    std::string name;
    double value;
    while (in >> name >> value)
        if (name == key) return value;
    return std::nullopt;
}

// The control groups of this process: their limits less what they already
// use, from the group up to the root of the hierarchy (a parent's limit
// holds for its children too). Both the unified hierarchy (memory.max) and
// the older memory controller (memory.limit_in_bytes) are looked at. The
// inactive file cache counts in a group's use but is given up before the
// limit bites, so it is left out of the use.
void cgroup_limits(memory_limit& limit) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers =
            line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string root, max_file, used_file, cache_key;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            max_file = "memory.max";
            used_file = "memory.current";
            cache_key = "inactive_file";
        } else if (("," + controllers + ",").find(",memory,") !=
                   std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            max_file = "memory.limit_in_bytes";
            used_file = "memory.usage_in_bytes";
            cache_key = "total_inactive_file";
        } else {
            continue;
        }
        for (;;) {
            const std::string dir = root + (path == "/" ? "" : path);
            std::optional<double> max = file_number(dir + "/" + max_file);
            // The older controller writes "no limit" as a number near 2^63.
            if (max && *max < 4e18) {
                double used = file_number(dir + "/" + used_file).value_or(0);
                used -= std::min(
                    used,
                    stat_number(dir + "/memory.stat", cache_key).value_or(0));
                lower_limit(limit, *max - used,
                            "the memory limit of this process's control "
                            "group leaves");
            }
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos
                       ? "/"
                       : path.substr(0, slash);
        }
    }
}

// The memory this process may take: the smallest of what the system has
// available, what the control groups leave and what the resource limits on
// address space and data leave.
memory_limit available_memory() {
    memory_limit limit;
    if (std::optional<double> available =
            proc_kilobytes("/proc/meminfo", "MemAvailable"))
        lower_limit(limit, *available, "this machine has");
    cgroup_limits(limit);
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        lower_limit(
            limit,
            static_cast<double>(r.rlim_cur) -
                proc_kilobytes("/proc/self/status", "VmSize").value_or(0),
            "this process's address-space limit (ulimit -v) leaves");
    if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        lower_limit(
            limit,
            static_cast<double>(r.rlim_cur) -
                proc_kilobytes("/proc/self/status", "VmData").value_or(0),
            "this process's data-size limit (ulimit -d) leaves");
    return limit;
}

// A byte count for a message: "264 GB", "1.6 GB", "35.2 MB", ...
std::string bytes_text(double bytes) {
    const char* unit = "GB";
    double value = bytes / 1e9;
    if (bytes < 1e6) {
        unit = "kB";
        value = bytes / 1e3;
    } else if (bytes < 1e9) {
        unit = "MB";
        value = bytes / 1e6;
    }
    char text[64];
    std::snprintf(text, sizeof text, value >= 10 ? "%.0f %s" : "%.1f %s", value,
                  unit);
    return text;
}

// --max-memory SIZE: a number of bytes, with an optional multiplier suffix
// as the GNU tools read it: K, M, G, T (or KiB, ...) for powers of 1024, KB,
// MB, GB, TB for powers of 1000; any case. nullopt if malformed.
std::optional<double> parse_size(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || p == begin || !(value >= 0) || std::isinf(value))
        return std::nullopt;
    std::string suffix(p, end);
    for (char& c : suffix)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (suffix.empty() || suffix == "B") return value;
    const std::string units = "KMGT";
    const size_t power = units.find(suffix[0]);
    if (power == std::string::npos) return std::nullopt;
    const std::string rest = suffix.substr(1);
    double base;
    if (rest.empty() || rest == "IB")
        base = 1024;
    else if (rest == "B")
        base = 1000;
    else
        return std::nullopt;
    return value * std::pow(base, static_cast<double>(power + 1));
}

// --threads N: a whole number of threads, 0 or more (0: one per processor
// online); nullopt if malformed, negative or beyond int.
std::optional<int> parse_threads(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < 0) return std::nullopt;
    return value;
}

// --grain N: a whole number of rows, 1 or more; nullopt if malformed, not
// positive or beyond int64_t.
std::optional<int64_t> parse_grain(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < 1) return std::nullopt;
    return value;
}

// The processors online, which --threads 0 runs one thread on each of;
// 0 if unknown.
long processors_online() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? count : 0;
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

// One family of the library: the same calls in either width.
struct family32 {
    using index = int32_t;
    static constexpr const char* parallel_name = "kel_order_parallel";
    static index order(index n, const index* cp, const index* ri, index* perm,
                       const double* control, double* info) {
        return kel_order(n, cp, ri, perm, control, info);
    }
    // A grain beyond int32_t is one no 32-bit matrix reaches four times,
    // as is INT32_MAX: the two give the same ordering.
    static index order_parallel(index n, const index* cp, const index* ri,
                                index* perm, const double* control,
                                double* info, int threads, int64_t grain) {
        const int64_t widest = std::numeric_limits<index>::max();
        return kel_order_parallel(n, cp, ri, perm, control, info, threads,
                                  static_cast<index>(std::min(grain, widest)));
    }
    static void control(const double* c) { kel_control(c); }
    static void info(const double* i) { kel_info(i); }
};

struct family64 {
    using index = int64_t;
    static constexpr const char* parallel_name = "kel_l_order_parallel";
    static index order(index n, const index* cp, const index* ri, index* perm,
                       const double* control, double* info) {
        return kel_l_order(n, cp, ri, perm, control, info);
    }
    static index order_parallel(index n, const index* cp, const index* ri,
                                index* perm, const double* control,
                                double* info, int threads, int64_t grain) {
        return kel_l_order_parallel(n, cp, ri, perm, control, info, threads,
                                    grain);
    }
    static void control(const double* c) { kel_l_control(c); }
    static void info(const double* i) { kel_l_info(i); }
};

// Orders the pattern, which the reader holds in the family's width, with
// the family's control and info reports around the call when report is
// set, and returns the status and the permutation widened to 64 bits.
// With --threads the family's parallel routine orders it. seconds receives
// the time of the library call alone.
template <class family>
int64_t order_with(const kel_tools::mm_pattern& a, const settings& s,
                   const double* control, double* info, bool report,
                   std::vector<int64_t>& perm, double& seconds) {
    using index = typename family::index;
    const int64_t n = a.n_cols;
    if (report) family::control(control);
    const index* cp = a.col_start.data<index>();
    const index* ri = a.row_index.data<index>();
    std::vector<index> p(static_cast<size_t>(std::max<int64_t>(n, 1)), -1);
    const clock_type::time_point start = clock_type::now();
    index status =
        s.threads ? family::order_parallel(static_cast<index>(n), cp, ri,
                                           p.data(), control, info,
                                           *s.threads, s.grain_rows())
                  : family::order(static_cast<index>(n), cp, ri, p.data(),
                                  control, info);
    seconds = seconds_since(start);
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
    "Before the entries are read, the memory the whole run will need is\n"
    "worked out from the size line; a matrix that needs more than this\n"
    "process may take (or than --max-memory) is refused.\n"
    "\n"
    "--threads N orders with kel_order_parallel (kel_l_order_parallel at 64\n"
    "bits) in place of kel_order. A matrix of at least 4 x grain rows is cut\n"
    "into pieces of at most grain rows, whose interiors are ordered\n"
    "concurrently and the separators between them last; a smaller one is\n"
    "ordered as kel_order orders it. It pays on matrices of 10^5 rows and\n"
    "more from 2D and 3D meshes, where it is faster on several cores and\n"
    "usually gives less fill; bands, random and small-world graphs are left\n"
    "whole. The result differs from kel_order's, but is the same for every\n"
    "N and on every run.\n"
    "\n"
    "Exit status: 0 on success, 1 if the input cannot be read, is malformed\n"
    "or needs more memory than there is, or the permutation file or the\n"
    "picture cannot be written, 2 for a bad command line, 3 if the ordering\n"
    "fails.";

// The routine --threads calls at an index width.
const char* parallel_name(int index_bits) {
    return index_bits == 32 ? family32::parallel_name : family64::parallel_name;
}

// Whether kel_order_parallel cuts a matrix of n rows at all: it orders one
// of fewer than four grains whole, as kel_order does.
bool parallel_cuts(const settings& s, int64_t n) {
    return n / 4 >= s.grain_rows();
}

// What --threads asked for, after the description of the matrix: the
// routine, the threads and the grain.
void print_parallel(const settings& s, int index_bits, int64_t n) {
    std::printf("\nParallel ordering (%s):\n", parallel_name(index_bits));
    if (*s.threads == 0)
        std::printf("    threads: 0, one per processor online (%ld)\n",
                    processors_online());
    else
        std::printf("    threads: %d (of %ld processors online)\n", *s.threads,
                    processors_online());
    std::printf("    grain: %lld rows per piece at most%s\n",
                static_cast<long long>(s.grain_rows()),
                s.grain ? "" : " (the default)");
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

json parallel_json(const settings& s, int index_bits, int64_t n) {
    return {
        {"routine", parallel_name(index_bits)},
        {"threads", *s.threads},
        {"processors_online", processors_online()},
        {"grain", s.grain_rows()},
        {"cut", parallel_cuts(s, n)},
    };
}

// The wall times of the run's steps and its peak memory, for the reports.
struct run_costs {
    double read_seconds = 0;
    double order_seconds = 0;
    double fill_seconds = -1;  // -1: the fill was not measured
    double bytes_read = 0;
    double peak_memory = -1;
};

void print_costs(const run_costs& c) {
    std::printf("\nTime and memory of this run:\n");
    std::printf("    %-30s %10.3f s", "reading the matrix:", c.read_seconds);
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

json costs_json(const run_costs& c) {
    return {
        {"read_seconds", c.read_seconds},
        {"read_bytes", count_json(c.bytes_read)},
        {"order_seconds", c.order_seconds},
        {"fill_seconds",
         c.fill_seconds >= 0 ? json(c.fill_seconds) : json(nullptr)},
        {"peak_memory_bytes",
         c.peak_memory >= 0 ? count_json(c.peak_memory) : json(nullptr)},
    };
}

// The picture --spy asks for, of the matrix the input names.
kel_tools::spy_options spy_options(const settings& s, const std::string& name) {
    kel_tools::spy_options picture;
    picture.panel = s.spy_size;
    picture.natural = s.spy_natural;
    picture.title = name;
    return picture;
}

int run(const settings& s) {
    // Fail on an unwritable output before the work, not after it.
    std::unique_ptr<permutation_file> out;
    if (!s.output.empty()) {
        out = std::make_unique<permutation_file>(s.output);
        if (!out->writable()) {
            complain("%s: cannot write the permutation file: %s",
                     s.output.c_str(), out->error().c_str());
            return exit_bad_file;
        }
    }
    if (!s.spy.empty()) {
        kel_tools::output_file picture(s.spy);
        if (!picture.writable()) {
            complain("%s: cannot write the picture: %s", s.spy.c_str(),
                     picture.error().c_str());
            return exit_bad_file;
        }
    }

    const std::string name = kel_tools::input_name(s.input);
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
            memory_limit limit;
            if (s.max_memory)
                lower_limit(limit, *s.max_memory,
                            "the limit set with --max-memory is");
            else
                limit = available_memory();
            if (need > limit.bytes) {
                std::string have =
                    s.max_memory ? limit.source + " " + s.max_memory_text
                                 : limit.source + " " + bytes_text(limit.bytes);
                throw kel_tools::mm_error(name, 0,
                                          "ordering this matrix needs about " +
                                              bytes_text(need) + "; " + have);
            }
        };
        const clock_type::time_point start = clock_type::now();
        a = kel_tools::read_matrix_market(s.input, options);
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
        if (s.threads) print_parallel(s, index_bits, a.n_cols);
    }

    std::vector<int64_t> perm;
    int64_t status;
    try {
        status = index_bits == 32
                     ? order_with<family32>(a, s, control, info, text, perm,
                                            costs.order_seconds)
                     : order_with<family64>(a, s, control, info, text, perm,
                                            costs.order_seconds);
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
        try {
            with_pattern(a, &perm, [&](auto n, auto cp, auto ri, auto p) {
                kel_tools::write_spy(s.spy, n, cp, ri, p, picture);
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
            const clock_type::time_point start = clock_type::now();
            exact = fill_of(a, &perm);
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
        };
        // Only with --threads, so that the document without it stays as
        // it was.
        if (s.threads) doc["parallel"] = parallel_json(s, index_bits, a.n_cols);
        doc["status"] = status;
        doc["status_text"] = status_text(status);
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
            {"divides", info_json(info, KEL_INFO_DIVIDES)},
            {"mulsub_ldl", info_json(info, KEL_INFO_MULSUB_LDL)},
            {"mulsub_lu", info_json(info, KEL_INFO_MULSUB_LU)},
            {"max_column", info_json(info, KEL_INFO_MAX_COLUMN)}};
        if (s.fill)
            doc["fill"] = {{"ordered", fill_json(exact, n)},
                           {"natural", fill_json(natural, n)}};
        doc["resources"] = costs_json(costs);
        if (!s.output.empty()) doc["permutation_file"] = s.output;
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
    app.add_option("--max-memory", s.max_memory_text,
                   "refuse a matrix whose ordering would need more than\n"
                   "SIZE bytes (suffixes K, M, G, T: powers of 1024; KB,\n"
                   "MB, GB, TB: of 1000); default: the memory available")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& text) {
                return parse_size(text) ? std::string()
                                        : "not a size: '" + text + "'";
            },
            "", ""));
    CLI::Option* threads =
        app.add_option("-t,--threads", s.threads_text,
                       "order with kel_order_parallel on N threads, this\n"
                       "one included (0: one per processor online); the\n"
                       "result is the same for every N (see below)")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return parse_threads(text)
                               ? std::string()
                               : "not a number of threads: '" + text +
                                     "' (0 or more; 0: one per processor)";
                },
                "", ""));
    app.add_option("--grain", s.grain_text,
                   "the most rows of a piece --threads orders on its own;\n"
                   "a matrix of fewer than 4 x N rows is not cut")
        ->type_name("N")
        ->default_str(std::to_string(KEL_DEFAULT_GRAIN))
        ->check(CLI::Validator(
            [](std::string& text) {
                return parse_grain(text) ? std::string()
                                         : "not a number of rows: '" + text +
                                               "' (1 or more)";
            },
            "", ""))
        ->needs(threads);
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
    if (!s.max_memory_text.empty())
        s.max_memory = parse_size(s.max_memory_text);
    if (!s.threads_text.empty()) s.threads = parse_threads(s.threads_text);
    if (!s.grain_text.empty()) s.grain = parse_grain(s.grain_text);
    try {
        return run(s);
    } catch (const std::exception& e) {
        // Not expected: every failure the command knows of is reported where
        // it happens. This keeps an unforeseen one from ending in abort().
        complain("internal error: %s", e.what());
        return exit_order_failed;
    }
}
