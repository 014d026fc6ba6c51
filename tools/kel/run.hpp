// run.hpp - one run of the kel command: reads the matrix (refusing one
// that needs more memory than the process may take), orders it with the
// library, draws its picture, measures its fill, prints the reports and
// publishes the permutation file.
#ifndef KEL_TOOLS_KEL_RUN_HPP
#define KEL_TOOLS_KEL_RUN_HPP

#include "settings.hpp"

namespace kel_command {

// The run the settings ask for; returns the command's exit status, having
// reported any failure on standard error.
int run(const settings& s);

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_RUN_HPP
