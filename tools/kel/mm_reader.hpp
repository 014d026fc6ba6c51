// mm_reader.hpp - reads the nonzero pattern of a Matrix Market coordinate
// file (plain or gzip-compressed) into compressed-column form, for the kel
// command, its tests and fuzz targets.
#ifndef KEL_TOOLS_MM_READER_HPP
#define KEL_TOOLS_MM_READER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel_tools {

enum class mm_field { pattern, real, integer, complex };

// The kinds of file the command reads: a Matrix Market coordinate file or a
// graph in METIS's format (graph_reader.hpp); automatic goes by the name.
enum class input_format { automatic, matrix_market, metis_graph };
enum class mm_symmetry { general, symmetric, skew_symmetric, hermitian };

// The header words as they are written in a file ("skew-symmetric", ...).
const char* to_string(mm_field field);
const char* to_string(mm_symmetry symmetry);

// One array of a pattern, held in 32 or 64 bits. Large patterns are kept in
// the width the library will be called in, so that no second copy in the
// other width is needed; reading an entry widens it to int64_t either way.
// An array made by zeros() (as every array of a pattern the reader returns
// is) holds a block of at least one entry, so its data() is never null,
// even when it is empty: the library takes a null array for a mistake.
class index_array {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = int64_t;

        const_iterator() = default;
        const_iterator(const index_array* a, size_t k) : a_(a), k_(k) {}
        int64_t operator*() const { return (*a_)[k_]; }
        int64_t operator[](difference_type d) const { return (*a_)[k_ + d]; }
        const_iterator& operator++() { return ++k_, *this; }
        const_iterator operator++(int) { return {a_, k_++}; }
        const_iterator& operator--() { return --k_, *this; }
        const_iterator operator--(int) { return {a_, k_--}; }
        const_iterator& operator+=(difference_type d) { return k_ += d, *this; }
        const_iterator& operator-=(difference_type d) { return k_ -= d, *this; }
        friend const_iterator operator+(const_iterator i, difference_type d) {
            return i += d;
        }
        friend const_iterator operator+(difference_type d, const_iterator i) {
            return i += d;
        }
        friend const_iterator operator-(const_iterator i, difference_type d) {
            return i -= d;
        }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return static_cast<difference_type>(a.k_) -
                   static_cast<difference_type>(b.k_);
        }
        friend bool operator==(const_iterator a, const_iterator b) {
            return a.k_ == b.k_;
        }
        friend auto operator<=>(const_iterator a, const_iterator b) {
            return a.k_ <=> b.k_;
        }

      private:
        const index_array* a_ = nullptr;
        size_t k_ = 0;
    };
    using iterator = const_iterator;
    using value_type = int64_t;
    using size_type = size_t;

    index_array() = default;
    ~index_array();
    index_array(index_array&& other) noexcept;
    index_array& operator=(index_array&& other) noexcept;
    index_array(const index_array&) = delete;
    index_array& operator=(const index_array&) = delete;

    // size entries of the given width (32 or 64), all zero. Throws
    // std::bad_alloc.
    static index_array zeros(int bits, size_t size);

    int bits() const { return bytes_ * 8; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int64_t operator[](size_t k) const {
        return bytes_ == 4 ? static_cast<const int32_t*>(block_)[k]
                           : static_cast<const int64_t*>(block_)[k];
    }
    int64_t back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // The entries as index (int32_t or int64_t); throws std::logic_error
    // when the array is held in the other width.
    template <class index = int64_t>
    const index* data() const {
        check_width(sizeof(index));
        return static_cast<const index*>(block_);
    }
    template <class index = int64_t>
    index* data() {
        check_width(sizeof(index));
        return static_cast<index*>(block_);
    }

    // Converts the entries to the given width in place, reallocating the
    // block; narrowing requires every entry to fit. Throws std::bad_alloc.
    void convert(int bits);

    // For the reader: the number of entries in use, at most capacity().
    size_t capacity() const { return capacity_; }
    void reserve(size_t capacity);  // grows or shrinks the block, keeps data
    void resize(size_t size);       // within the capacity

    friend bool operator==(const index_array& a, const index_array& b);
    friend bool operator==(const index_array& a, const std::vector<int64_t>& b);

  private:
    void check_width(size_t bytes) const;

    void* block_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    int bytes_ = 8;
};

// The pattern of a matrix as a file describes it. Symmetric, skew-symmetric
// and Hermitian files store one triangle; every off-diagonal entry is
// mirrored here, so the pattern is always the full matrix. Columns are
// sorted and free of repeats; values are checked for syntax and dropped.
struct mm_pattern {
    int64_t n_rows = 0;
    int64_t n_cols = 0;
    mm_field field = mm_field::pattern;
    mm_symmetry symmetry = mm_symmetry::general;
    int64_t declared_entries = 0;  // the count on the size line
    int64_t repeated_entries = 0;  // entries that named a position again
    int64_t size_line = 0;         // line number of the size line
    int64_t bytes_read = 0;        // of text, after decompression
    input_format format = input_format::matrix_market;  // of the file read
    index_array col_start;         // n_cols + 1 entries
    index_array row_index;         // col_start[n_cols] entries, 0-based

    int64_t nonzeros() const {
        return col_start.empty() ? 0 : col_start.back();
    }
};

// The most entries the pattern of a file can hold before repeats are
// merged: the declared count, twice over for a file that stores one
// triangle. Saturates instead of overflowing.
int64_t largest_entry_count(int64_t declared_entries, mm_symmetry symmetry);

// The width the reader picks when asked for the narrowest: 32 bits when the
// dimensions and largest_entry_count all stay below 2^31 - 1, else 64.
int narrowest_index_bits(int64_t n_rows, int64_t n_cols,
                         int64_t declared_entries, mm_symmetry symmetry);

struct mm_read_options {
    // Reject a non-square matrix at its size line, before its entries are
    // read: an ordering needs a square matrix, and a large file should not be
    // read to the end only to be refused.
    bool require_square = false;
    // Width of col_start and row_index: 64, or 0 for narrowest_index_bits.
    int index_bits = 64;
    // Called with the header and size line (no arrays yet) once the size
    // line has been read and checked, before anything that grows with the
    // declared size is allocated; it may throw to end the reading there.
    std::function<void(const mm_pattern&)> on_size_line = nullptr;
    // Called after each block of the file is read with the bytes of the file
    // taken so far (compressed bytes for a gzip file), for a progress
    // display; not called for text parsed from memory.
    std::function<void(int64_t)> on_progress = nullptr;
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
// content, not their name. "-" reads standard input. The reading holds a
// block of 4 MiB of text whatever the input: a longer comment line is passed
// over, any other line that long refused. Throws mm_error, whose file() is
// input_name(path), and std::bad_alloc.
mm_pattern read_matrix_market(const std::string& path,
                              const mm_read_options& options = {});

// Parses a file already held in memory (uncompressed); name is used in the
// messages. Throws mm_error. This is the entry point for fuzzing.
mm_pattern parse_matrix_market(std::string_view text, const std::string& name,
                               const mm_read_options& options = {});

}  // namespace kel_tools

#endif  // KEL_TOOLS_MM_READER_HPP
