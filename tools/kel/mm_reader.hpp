// mm_reader.hpp - reads the nonzero pattern of a Matrix Market coordinate
// file (plain or gzip-compressed) into compressed-column form, for the kel
// command, its tests and fuzz targets.
#ifndef KEL_TOOLS_MM_READER_HPP
#define KEL_TOOLS_MM_READER_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel_tools {

enum class mm_field { pattern, real, integer, complex };
enum class mm_symmetry { general, symmetric, skew_symmetric, hermitian };

// The header words as they are written in a file ("skew-symmetric", ...).
const char* to_string(mm_field field);
const char* to_string(mm_symmetry symmetry);

// The pattern of a matrix as a file describes it. Symmetric, skew-symmetric
// and Hermitian files store one triangle; every off-diagonal entry is
// mirrored here, so the pattern is always the full matrix. Columns are
// sorted and free of repeats; values are checked for syntax and dropped.
struct mm_pattern {
    int64_t n_rows = 0;
    int64_t n_cols = 0;
    mm_field field = mm_field::pattern;
    mm_symmetry symmetry = mm_symmetry::general;
    int64_t declared_entries = 0;    // the count on the size line
    int64_t repeated_entries = 0;    // entries that named a position again
    int64_t size_line = 0;           // line number of the size line
    std::vector<int64_t> col_start;  // n_cols + 1 entries
    std::vector<int64_t> row_index;  // col_start[n_cols] entries, 0-based

    int64_t nonzeros() const {
        return col_start.empty() ? 0 : col_start.back();
    }
};

struct mm_read_options {
    // Reject a non-square matrix at its size line, before its entries are
    // read: an ordering needs a square matrix, and a large file should not be
    // read to the end only to be refused.
    bool require_square = false;
};

// Everything the reader refuses is reported with the file and, where the
// fault lies on one line, that line (counted from 1; 0 when no single line
// is to blame, as for a file that cannot be opened). what() reads
// "FILE:LINE: MESSAGE" or "FILE: MESSAGE".
class mm_error : public std::runtime_error {
  public:
    mm_error(std::string file, int64_t line, std::string message);
    const std::string& file() const { return file_; }
    int64_t line() const { return line_; }
    const std::string& message() const { return message_; }

  private:
    std::string file_;
    int64_t line_;
    std::string message_;
};

// The name a file goes by in messages: "<stdin>" for "-", else its path.
std::string input_name(const std::string& path);

// Reads the file at path; gzip-compressed files are recognised by their
// content, not their name. "-" reads standard input. Throws mm_error, whose
// file() is input_name(path).
mm_pattern read_matrix_market(const std::string& path,
                              const mm_read_options& options = {});

// Parses a file already held in memory (uncompressed); name is used in the
// messages. Throws mm_error. This is the entry point for fuzzing.
mm_pattern parse_matrix_market(std::string_view text, const std::string& name,
                               const mm_read_options& options = {});

}  // namespace kel_tools

#endif  // KEL_TOOLS_MM_READER_HPP
