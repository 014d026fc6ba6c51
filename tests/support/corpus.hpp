// corpus.hpp - the real matrices of the test corpus: their names and files.
// The matrices stay where they are and are reached through KEL_MATRIX_DIR,
// which the build defines for every test and benchmark that reads them.
#ifndef KEL_TESTS_SUPPORT_CORPUS_HPP
#define KEL_TESTS_SUPPORT_CORPUS_HPP

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kel_test {

// The file of the corpus matrix `name`.
inline std::string corpus_path(const std::string& name) {
    return std::string(KEL_MATRIX_DIR) + "/" + name + ".mtx";
}

// The names of every Matrix Market file in the corpus, sorted, so that the
// cases come out in the same order everywhere; empty when the folder is
// missing.
inline std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(KEL_MATRIX_DIR, ec))
        if (entry.path().extension() == ".mtx")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_CORPUS_HPP
