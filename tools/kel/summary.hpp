// summary.hpp - the kel command's summary of several matrices ordered in
// one run (or of one, with --csv): a row per matrix with its size, the
// predicted and (with --fill) exact nonzeros of L and Cholesky flops, the
// times and the memory, as a text table or as CSV.
#ifndef KEL_TOOLS_KEL_SUMMARY_HPP
#define KEL_TOOLS_KEL_SUMMARY_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "kel.h"
#include "reports.hpp"
#include "symbolic.hpp"

namespace kel_command {

struct summary_row {
    std::string file;
    int64_t n = 0;
    int64_t entries = 0;  // of the full pattern
    int index_bits = 0;
    int64_t status = 0;
    double info[KEL_INFO_SIZE] = {};
    kel_tools::FillStats exact{};  // with --fill
    run_costs costs;
    json doc;  // the run's JSON document, with --json
};

// The table, its columns fitted to their contents; the exact figures and
// the fill's time only with fill. Ends with the peak memory of the whole
// run (peak_memory bytes, < 0: unknown).
void print_summary(const std::vector<summary_row>& rows, bool fill,
                   double peak_memory);

// The same figures as CSV, a header line and a line per matrix; a field is
// quoted where it holds a comma, a quote or a line break.
void print_summary_csv(const std::vector<summary_row>& rows, bool fill);

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_SUMMARY_HPP
