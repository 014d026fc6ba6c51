// corpus.hpp - the real matrices the tests and benchmarks read: the few small
// ones bundled with the sources (examples/ and tests/data/), always there,
// and the large test corpus, which lives outside the sources and may be
// missing.
//
// The corpus folder is the environment variable KEL_CORPUS_DIR when it is
// set when the test runs, otherwise the CMake cache variable of the same
// name (passed in as KEL_CORPUS_DEFAULT, by default ../shared/matrices
// beside the source tree when that exists). A test that needs the corpus
// starts with KEL_SKIP_WITHOUT_CORPUS(): without the corpus it is skipped
// with the reason, or fails when KEL_REQUIRE_CORPUS=1 is set (as in CI).
// A suite with one case per matrix is instantiated as Corpus over
// corpus_names(), with GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST, since
// without the corpus it has no cases at all: CTest lists the cases of every
// Corpus/... suite anew each time it starts (tests/list_corpus_cases.cmake),
// so that they follow the corpus of that run. Some plain test of the same
// program then says, with KEL_SKIP_WITHOUT_CORPUS(), that they are missing.
#ifndef KEL_TESTS_SUPPORT_CORPUS_HPP
#define KEL_TESTS_SUPPORT_CORPUS_HPP

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if !defined(KEL_CORPUS_DEFAULT) || !defined(KEL_SOURCE_DIR)
#error "the build defines KEL_CORPUS_DEFAULT and KEL_SOURCE_DIR for this header"
#endif

namespace kel_test {

// The folder of the corpus; empty when neither setting names one.
inline std::string corpus_dir() {
    const char* dir = getenv("KEL_CORPUS_DIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir)
                                          : std::string(KEL_CORPUS_DEFAULT);
}

// The file of the corpus matrix `name`.
inline std::string corpus_path(const std::string& name) {
    return corpus_dir() + "/" + name + ".mtx";
}

// The names of every Matrix Market file in the corpus, sorted, so that the
// cases come out in the same order everywhere; empty when the folder is
// missing.
inline std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    const std::string dir = corpus_dir();
    if (dir.empty()) return names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".mtx")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest's case names for a suite instantiated over corpus_names(): the
// matrix's name with every character outside [A-Za-z0-9] made '_'.
struct corpus_case_name {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        std::string name = info.param;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    }
};

// Whether a missing corpus is a failure rather than a reason to skip:
// KEL_REQUIRE_CORPUS set to anything but empty or 0.
inline bool corpus_required() {
    const char* value = getenv("KEL_REQUIRE_CORPUS");
    return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
}

// Why the corpus tests cannot run, and how to let them.
inline std::string corpus_missing_reason() {
    const std::string dir = corpus_dir();
    std::string where = dir.empty() ? std::string("no corpus folder is set")
                                    : "no Matrix Market files in '" + dir + "'";
    return "the test corpus is missing (" + where +
           "); point KEL_CORPUS_DIR at the folder of the matrices, in the "
           "environment or with cmake -DKEL_CORPUS_DIR=DIR (see README.md, The "
           "test corpus)";
}

// The file of the bundled matrix `name`: examples/NAME.mtx, or
// tests/data/NAME.mtx when examples/ has no such file.
inline std::string bundled_path(const std::string& name) {
    const std::string example =
        std::string(KEL_SOURCE_DIR) + "/examples/" + name + ".mtx";
    if (std::filesystem::exists(example)) return example;
    return std::string(KEL_SOURCE_DIR) + "/tests/data/" + name + ".mtx";
}

}  // namespace kel_test

// Skips the calling test when the corpus is missing, with the reason and
// how to supply it; fails it instead when KEL_REQUIRE_CORPUS=1. In the body
// of the test itself, since skipping returns from the enclosing function.
#define KEL_SKIP_WITHOUT_CORPUS()                                   \
    do {                                                            \
        if (::kel_test::corpus_names().empty()) {                   \
            if (::kel_test::corpus_required())                      \
                GTEST_FAIL() << ::kel_test::corpus_missing_reason() \
                             << " (KEL_REQUIRE_CORPUS is set)";     \
            GTEST_SKIP() << ::kel_test::corpus_missing_reason();    \
        }                                                           \
    } while (0)

#endif  // KEL_TESTS_SUPPORT_CORPUS_HPP
