// settings.hpp - what a run of the kel command is asked to do (the settings
// the command line fills in), the command's exit statuses and the way it
// reports a failure on standard error.
#ifndef KEL_TOOLS_KEL_SETTINGS_HPP
#define KEL_TOOLS_KEL_SETTINGS_HPP

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kel.h"
#include "mm_reader.hpp"

namespace kel_command {

// Exit statuses, listed in the help text: success; input unreadable or
// malformed, a matrix needing more memory than there is, or the permutation
// file not written; a bad command line; the library refused the matrix or
// ran out of memory.
constexpr int exit_ok = 0;
constexpr int exit_bad_file = 1;
constexpr int exit_usage = 2;
constexpr int exit_order_failed = 3;

struct settings {
    std::string input;                // the first of inputs
    std::vector<std::string> inputs;  // every matrix named, in order
    // The kind of the input files; automatic: by their names.
    kel_tools::input_format format = kel_tools::input_format::automatic;
    double dense_row = KEL_DEFAULT_DENSE_ROW;
    bool aggressive = true;
    int index_bits = 0;  // 0: choose from the size of the matrix
    std::string output;
    bool one_based = false;
    std::string inverse;  // the inverse permutation's file, if asked for
    bool json = false;
    bool csv = false;  // the summary table as CSV
    bool no_progress = false;
    bool quiet = false;
    bool fill = false;
    std::string spy;  // the picture of the ordering, if asked for
    bool spy_natural = false;
    int spy_size = 512;
    std::optional<double> max_memory;  // bytes, set by --max-memory
    std::string max_memory_text;       // as it was given
    // Set by --threads: order with the parallel routine on this many
    // threads (0: one per processor it may run on); unset: with kel_order.
    std::optional<int> threads;
    std::string threads_text;  // as given; parsed after the command line
    // Set by --grain (which needs --threads): the most rows of a piece;
    // unset: KEL_DEFAULT_GRAIN.
    std::optional<int64_t> grain;
    std::string grain_text;

    // Several matrices (or --csv): one summary table of them all in place
    // of the reports of each.
    bool summary() const { return inputs.size() > 1 || csv; }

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

// Whether kel_order_parallel cuts a matrix of n rows at all: it orders one
// of fewer than four grains whole, as kel_order does.
inline bool parallel_cuts(const settings& s, int64_t n) {
    return n / 4 >= s.grain_rows();
}

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_SETTINGS_HPP
