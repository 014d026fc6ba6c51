// reports.hpp - what the kel command prints about a run: the description
// of the matrix, the parallel ordering's settings, the exact fill beside
// the library's bounds, the time and memory of the run, and all of it as
// one JSON document.
#ifndef KEL_TOOLS_KEL_REPORTS_HPP
#define KEL_TOOLS_KEL_REPORTS_HPP

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mm_reader.hpp"
#include "settings.hpp"
#include "symbolic.hpp"

namespace kel_command {

using json = nlohmann::ordered_json;

// The wall times of the run's steps and its peak memory, for the reports.
struct run_costs {
    double read_seconds = 0;
    double order_seconds = 0;
    double fill_seconds = -1;  // -1: the fill was not measured
    double bytes_read = 0;
    double peak_memory = -1;
};

// The flop counts the library's statistics report derives from the
// divides and multiply-subtracts, with the same grouping.
double cholesky_flops(double n, double divides, double mulsub_ldl);
double lu_flops(double divides, double mulsub_lu);

// A count as JSON: an integer where it is one (counts are doubles).
json count_json(double value);

// A count for a table: "%.0f", or "-" for a figure not computed (< 0).
std::string figure(double value);

// The library's status code in words.
const char* status_text(int64_t status);

// The processors this process may run on (its affinity mask, as taskset
// sets it), which --threads 0 runs a thread on each of, within the control
// group's CPU quota; the processors online if the mask cannot be read, 0
// if that is unknown too.
long processors_available();

// The matrix as read, and with --threads the routine, the threads and the
// grain, at the top of the text report.
void print_matrix(const std::string& name, const kel_tools::mm_pattern& a,
                  const settings& s, int index_bits);

// The exact fill of the ordering and of the natural order beside the
// library's predicted bounds in info.
void print_fill(const kel_tools::FillStats& exact,
                const kel_tools::FillStats& natural, const double* info,
                double n);

void print_costs(const run_costs& c);

// The whole run as one JSON document: the matrix, the settings, the status
// and the library's statistics, with --fill the exact fill, and the costs.
json run_json(const std::string& name, const kel_tools::mm_pattern& a,
              const settings& s, int index_bits, int64_t status,
              const double* info, const kel_tools::FillStats& exact,
              const kel_tools::FillStats& natural, const run_costs& costs);

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_REPORTS_HPP
