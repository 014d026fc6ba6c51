// run_command.hpp - runs a program of the project (the kel command) through
// the shell with its standard streams redirected to files, for the tests
// that check what the command prints, writes and returns.
#ifndef KEL_TESTS_SUPPORT_RUN_COMMAND_HPP
#define KEL_TESTS_SUPPORT_RUN_COMMAND_HPP

#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel_test {

// The whole content of a file; empty if it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `word` as one word of a POSIX shell command line.
inline std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct run_result {
    int status = -1;  // the exit status; -1 if killed by a signal
    std::string out, err;
};

// Runs `program` with `args`, its standard input read from `stdin_file` and
// its standard output and error captured in files of `capture_dir`;
// `shell_prefix`, if any, runs in the same shell first ("ulimit -f 1; ").
inline run_result run_program(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& capture_dir,
                              const std::string& stdin_file = "/dev/null",
                              const std::string& shell_prefix = "") {
    const std::string out = capture_dir + "/stdout.txt";
    const std::string err = capture_dir + "/stderr.txt";
    // Appended piece by piece: GCC 12 warns (wrongly, -Wrestrict) about
    // "literal" + std::string temporaries once they are inlined.
    std::string command = shell_prefix + shell_quote(program);
    for (const std::string& a : args) {
        command += ' ';
        command += shell_quote(a);
    }
    command += " <";
    command += shell_quote(stdin_file);
    command += " >";
    command += shell_quote(out);
    command += " 2>";
    command += shell_quote(err);
    const int raw = system(command.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The indices of a permutation file, one per line.
inline std::vector<int64_t> read_permutation(const std::string& path) {
    std::ifstream in(path);
    std::vector<int64_t> perm;
    for (int64_t value; in >> value;) perm.push_back(value);
    return perm;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_RUN_COMMAND_HPP
