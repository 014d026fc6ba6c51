// kel - orders the matrix of a Matrix Market file with the library, prints
// the library's control and statistics reports and, with --fill, the exact
// fill of the Cholesky factor next to the library's predicted bounds.
// With --threads it orders with kel_order_parallel (kel_l_order_parallel)
// in place of kel_order (kel_l_order).
//
// The command line is read in command_line.cpp, the run is in run.cpp, the
// memory it needs in memory_budget.cpp and what it prints in reports.cpp.
#include <exception>
#include <optional>

#include "command_line.hpp"
#include "run.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
    using namespace kel_command;
    settings s;
    if (const std::optional<int> status = parse_command_line(argc, argv, s))
        return *status;
    try {
        return run(s);
    } catch (const std::exception& e) {
        // Not expected: every failure the command knows of is reported where
        // it happens. This keeps an unforeseen one from ending in abort().
        complain("internal error: %s", e.what());
        return exit_order_failed;
    }
}
