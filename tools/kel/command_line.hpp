// command_line.hpp - the kel command's options: their parsing into the
// settings of a run, their checks and the help text.
#ifndef KEL_TOOLS_KEL_COMMAND_LINE_HPP
#define KEL_TOOLS_KEL_COMMAND_LINE_HPP

#include <optional>

#include "settings.hpp"

namespace kel_command {

// Reads the command line into s. Returns the exit status when the command
// is done with it (--help, --version, or a bad command line, which is
// reported on standard error), nullopt when the run is to go ahead.
std::optional<int> parse_command_line(int argc, char** argv, settings& s);

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_COMMAND_LINE_HPP
