// scratch_dir.hpp - a scratch folder of the test program's own for the files
// a test writes: made under GoogleTest's temporary folder on first use and
// removed with everything in it when the program ends.
#ifndef KEL_TESTS_SUPPORT_SCRATCH_DIR_HPP
#define KEL_TESTS_SUPPORT_SCRATCH_DIR_HPP

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kel_test {

// The folder, named NAME_XXXXXX; a program has one, whatever name a later
// call gives.
inline const std::string& scratch_dir(const char* name) {
    static const std::string* const dir = [name] {
        auto* path = new std::string(::testing::TempDir() + name + "_XXXXXX");
        if (mkdtemp(path->data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return path;
    }();
    return *dir;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SCRATCH_DIR_HPP
