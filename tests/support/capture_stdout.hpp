// capture_stdout.hpp - run a callable with file descriptor 1 redirected to a
// temporary file and return everything it wrote to standard output, whether
// through stdio or straight to the descriptor. For tests of printed reports.
#ifndef KEL_TESTS_CAPTURE_STDOUT_HPP
#define KEL_TESTS_CAPTURE_STDOUT_HPP

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kel_test {

template <class Fn>
std::string capture_stdout(Fn&& fn) {
    // Flush first so that nothing buffered earlier (GoogleTest's own output)
    // ends up in the capture, and again afterwards so that everything the
    // callable buffered reaches the file before fd 1 is put back.
    fflush(stdout);
    FILE* file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "capture_stdout: tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "capture_stdout: cannot redirect standard output";
        if (saved >= 0) close(saved);
        fclose(file);
        return {};
    }
    std::forward<Fn>(fn)();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    // The temporary file and fd 1 shared one file offset; rewinding resets
    // it before the text is read back.
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    fclose(file);
    return text;
}

}  // namespace kel_test

#endif  // KEL_TESTS_CAPTURE_STDOUT_HPP
