// mm_read.hpp - a small Matrix Market reader for the tests: coordinate
// files with pattern, real or integer entries, general or symmetric
// storage. Enough for the matrices of the test corpus; the kel command has
// its own complete reader.
#ifndef KEL_TESTS_SUPPORT_MM_READ_HPP
#define KEL_TESTS_SUPPORT_MM_READ_HPP

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "support/patterns.hpp"

namespace kel_test {

struct MatrixMarket {
    int64_t n_row = 0, n_col = 0;
    bool symmetric = false;
    // Entries as stored in the file, counted from 0: (row, column).
    std::vector<Entry> entries;
};

// Reads path into mm; returns false with a reason in error on failure.
inline bool mm_read(const std::string& path, MatrixMarket& mm,
                    std::string& error) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    char line[1024];
    bool ok = fgets(line, sizeof line, f) != nullptr;
    char object[64] = "", format[64] = "", field[64] = "", symmetry[64] = "";
    ok = ok && sscanf(line, "%%%%MatrixMarket %63s %63s %63s %63s", object,
                      format, field, symmetry) == 4;
    if (!ok || strcmp(object, "matrix") != 0 ||
        strcmp(format, "coordinate") != 0) {
        error = "not a coordinate Matrix Market file";
        fclose(f);
        return false;
    }
    const bool has_value = strcmp(field, "pattern") != 0;
    if (has_value && strcmp(field, "real") != 0 &&
        strcmp(field, "integer") != 0) {
        error = std::string("unsupported field ") + field;
        fclose(f);
        return false;
    }
    mm.symmetric = strcmp(symmetry, "symmetric") == 0;
    if (!mm.symmetric && strcmp(symmetry, "general") != 0) {
        error = std::string("unsupported symmetry ") + symmetry;
        fclose(f);
        return false;
    }
    do {
        ok = fgets(line, sizeof line, f) != nullptr;
    } while (ok && line[0] == '%');
    long long rows = 0, cols = 0, count = 0;
    if (!ok || sscanf(line, "%lld %lld %lld", &rows, &cols, &count) != 3) {
        error = "bad size line";
        fclose(f);
        return false;
    }
    mm.n_row = rows;
    mm.n_col = cols;
    mm.entries.clear();
    mm.entries.reserve(static_cast<size_t>(count));
    for (long long e = 0; e < count; ++e) {
        long long i = 0, j = 0;
        if (fgets(line, sizeof line, f) == nullptr ||
            sscanf(line, "%lld %lld", &i, &j) != 2 || i < 1 || i > rows ||
            j < 1 || j > cols) {
            error = "bad entry " + std::to_string(e + 1);
            fclose(f);
            return false;
        }
        mm.entries.emplace_back(i - 1, j - 1);
    }
    fclose(f);
    return true;
}

// The full square pattern of the matrix (both triangles of a symmetric
// file), with sorted, duplicate-free columns.
template <class Index>
Pattern<Index> full_pattern(const MatrixMarket& mm) {
    std::vector<Entry> e = mm.entries;
    if (mm.symmetric)
        for (const auto& [i, j] : mm.entries)
            if (i != j) e.emplace_back(j, i);
    return from_entries<Index>(mm.n_col, std::move(e), true);
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_MM_READ_HPP
