// mm_reader.cpp - the Matrix Market coordinate reader: one parser that takes
// the lines of large blocks in place, from zlib (which reads plain and gzip
// files alike) or from memory, and deals the positions into compressed
// columns in the narrowest index width the size line allows.
#include "mm_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "text_input.hpp"

namespace kel_tools {

const char* to_string(mm_field field) {
    switch (field) {
        case mm_field::pattern:
            return "pattern";
        case mm_field::real:
            return "real";
        case mm_field::integer:
            return "integer";
        case mm_field::complex:
            return "complex";
    }
    return "?";
}

const char* to_string(mm_symmetry symmetry) {
    switch (symmetry) {
        case mm_symmetry::general:
            return "general";
        case mm_symmetry::symmetric:
            return "symmetric";
        case mm_symmetry::skew_symmetric:
            return "skew-symmetric";
        case mm_symmetry::hermitian:
            return "hermitian";
    }
    return "?";
}

static std::string compose(const std::string& file, int64_t line,
                           const std::string& message) {
    if (line > 0) return file + ":" + std::to_string(line) + ": " + message;
    return file + ": " + message;
}

mm_error::mm_error(std::string file, int64_t line, std::string message)
    : std::runtime_error(compose(file, line, message)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)) {}

namespace {

// The bytes that separate words: space, tab, CR (left by a CRLF line end)
// and the other ASCII white space.
constexpr auto blank_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) table[c] = true;
    return table;
}();

bool is_blank(char c) { return blank_bytes[static_cast<unsigned char>(c)]; }

// Yields the lines of the input one at a time, without their terminators,
// and counts them so that every message can name its line. Text in memory
// is served as it is; a file is read in large blocks, and the lines are
// taken from the complete ones in the block. The block never grows, so that
// the memory of the reading does not depend on the input: a comment line
// longer than the block is passed over (all of it but its '%' is dropped),
// and any other line that long is refused, since no header, size line or
// entry needs a fraction of that.
class line_cursor {
  public:
    explicit line_cursor(std::string_view text)
        : pos_(text.data()),
          end_(text.data() + text.size()),
          bytes_read_(static_cast<int64_t>(text.size())) {}

    explicit line_cursor(gz_source& source) : source_(&source) {}

    // False at the end of the input.
    bool next(std::string_view& line) {
        if (pos_ == end_ && !refill()) return false;
        const size_t left = static_cast<size_t>(end_ - pos_);
        const char* newline =
            static_cast<const char*>(std::memchr(pos_, '\n', left));
        if (newline == nullptr) {
            // A last line without its newline.
            line = std::string_view(pos_, left);
            pos_ = end_;
        } else {
            line = std::string_view(pos_, static_cast<size_t>(newline - pos_));
            pos_ = newline + 1;
        }
        ++line_number_;
        return true;
    }

    // The complete lines not yet taken, [begin, end), refilled when none
    // are left; false at the end of the input. Each line ends with its
    // newline, except perhaps the last line of the input. For a parser that
    // reads lines in place; take() then says how far it got.
    bool pending(const char*& begin, const char*& end) {
        if (pos_ == end_ && !refill()) return false;
        begin = pos_;
        end = end_;
        return true;
    }

    // Marks the lines before p, the start of a line in the pending run, as
    // taken; there are count of them.
    void take(const char* p, int64_t count) {
        pos_ = p;
        line_number_ += count;
    }

    int64_t line_number() const { return line_number_; }
    int64_t bytes_read() const { return bytes_read_; }

  private:
    static constexpr size_t block = size_t(1) << 22;

    // Makes [pos_, end_) the next run of complete lines (or the last,
    // unterminated one); false when the input has ended.
    bool refill() {
        if (source_ == nullptr) return false;
        if (at_end_) return false;
        // The partial line after the last complete one moves to the front.
        const size_t tail = filled_ - static_cast<size_t>(end_ - buffer_.get());
        if (buffer_ == nullptr) {
            buffer_.reset(new char[block]);
            capacity_ = block;
        } else if (tail > 0) {
            std::memmove(buffer_.get(), end_, tail);
        }
        filled_ = tail;
        for (;;) {
            if (filled_ == capacity_) drop_long_comment();
            const size_t got =
                source_->read(buffer_.get() + filled_, capacity_ - filled_,
                              line_number_, line_number_ == 0 && filled_ == 0);
            bytes_read_ += static_cast<int64_t>(got);
            if (got == 0) {
                at_end_ = true;
                pos_ = buffer_.get();
                end_ = buffer_.get() + filled_;
                return filled_ > 0;
            }
            const char* fresh = buffer_.get() + filled_;
            filled_ += got;
            const void* last = memrchr(fresh, '\n', got);
            if (last != nullptr) {
                pos_ = buffer_.get();
                end_ = static_cast<const char*>(last) + 1;
                return true;
            }
        }
    }

    // The block is full of the start of one line: keeps only up to the '%'
    // of a comment (the header on the first line is no comment), refuses
    // anything else.
    void drop_long_comment() {
        const char* p = buffer_.get();
        const char* const end = p + filled_;
        while (p < end && is_blank(*p)) ++p;
        if (line_number_ == 0 || p == end || *p != '%')
            source_->fail(line_number_ + 1,
                          "line longer than 4.2 MB; no Matrix Market header, "
                          "size line or entry is that long");
        filled_ = static_cast<size_t>(p - buffer_.get()) + 1;
    }

    gz_source* source_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t filled_ = 0;  // bytes of the buffer in use
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool at_end_ = false;
    int64_t line_number_ = 0;
    int64_t bytes_read_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a line into blank-separated words, at most max_words of them;
// returns the number of words the line holds, which can be more than
// max_words.
size_t split_words(std::string_view line, std::string_view* words,
                   size_t max_words) {
    size_t count = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        while (p < end && is_blank(*p)) ++p;
        if (p == end) break;
        const char* start = p;
        while (p < end && !is_blank(*p)) ++p;
        if (count < max_words)
            words[count] =
                std::string_view(start, static_cast<size_t>(p - start));
        ++count;
    }
    return count;
}

// Neither blank nor a comment. Only the first byte that is not blank is
// looked at: the words are split later, once.
bool is_data_line(std::string_view line) {
    for (char c : line)
        if (!is_blank(c)) return c != '%';
    return false;
}

std::string lower(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string quote(std::string_view word) { return quote_word(word); }

// A non-negative decimal integer, digits only; false if the word is anything
// else or does not fit in int64_t.
bool parse_count(std::string_view word, int64_t& value) {
    if (word.empty() || !is_digit(word[0])) return false;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

// An optional '+', then what from_chars reads as an integer: an optional
// '-' and digits. The value may be beyond int64_t; only the syntax matters,
// since the values are dropped.
bool parse_integer_value(std::string_view word) {
    const char* p = word.data();
    const char* const end = p + word.size();
    if (p < end && *p == '+') ++p;
    if (p < end && *p == '-') ++p;
    if (p == end) return false;
    for (; p < end; ++p)
        if (!is_digit(*p)) return false;
    return true;
}

// The usual spelling of a number, -?digits[.digits][(e|E)[+-]digits] with a
// digit in the mantissa, recognised without converting it. Everything it
// accepts from_chars reads in full too, so it only saves time.
bool is_plain_decimal(const char* p, const char* end) {
    if (p < end && *p == '-') ++p;
    bool digits = false;
    for (; p < end && is_digit(*p); ++p) digits = true;
    if (p < end && *p == '.')
        for (++p; p < end && is_digit(*p); ++p) digits = true;
    if (!digits) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return false;
        while (p < end && is_digit(*p)) ++p;
    }
    return p == end;
}

bool parse_real_value(std::string_view word) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    if (is_plain_decimal(word.data(), word.data() + word.size())) return true;
    double value;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    // A value beyond the range of double is still a number; only the syntax
    // matters, since the values are dropped.
    return !word.empty() && ec != std::errc::invalid_argument &&
           end == word.data() + word.size();
}

constexpr mm_field all_fields[] = {mm_field::pattern, mm_field::real,
                                   mm_field::integer, mm_field::complex};
constexpr mm_symmetry all_symmetries[] = {
    mm_symmetry::general, mm_symmetry::symmetric, mm_symmetry::skew_symmetric,
    mm_symmetry::hermitian};

// A header word, in any case, matched against the words to_string writes,
// so that reading and printing a header cannot drift apart.
template <class word_enum, size_t count>
bool header_word(std::string_view word, const word_enum (&values)[count],
                 word_enum& out) {
    const std::string lowered = lower(word);
    for (word_enum value : values)
        if (lowered == to_string(value)) {
            out = value;
            return true;
        }
    return false;
}

// A run of at most 18 digits (below 10^18, so it cannot overflow); moves
// p past it. False if there is none.
bool quick_count(const char*& p, const char* end, int64_t& value) {
    const char* start = p;
    int64_t v = 0;
    while (p < end && is_digit(*p) && p - start < 18) v = 10 * v + (*p++ - '0');
    value = v;
    return p != start;
}

// An entry line in its usual form, read in place at p in a run of
// complete lines that ends at end: two indices as plain digit runs and the
// values the field asks for, separated by blanks. Returns the start of the
// next line (end after a last line without its newline) and sets the
// 1-based indices, or returns null whenever the line is anything else; it
// is then read again word by word, so this only saves time and never
// accepts what that reading would refuse.
const char* quick_line(const char* p, const char* end, size_t values,
                       bool integer_values, int64_t& i, int64_t& j) {
    while (p < end && is_blank(*p)) ++p;
    if (!quick_count(p, end, i) || p == end || !is_blank(*p)) return nullptr;
    while (p < end && is_blank(*p)) ++p;
    if (!quick_count(p, end, j)) return nullptr;
    for (size_t k = 0; k < values; ++k) {
        if (p == end || !is_blank(*p)) return nullptr;
        while (p < end && is_blank(*p)) ++p;
        const char* word = p;
        while (p < end && !is_blank(*p) && *p != '\n') ++p;
        const std::string_view value(word, static_cast<size_t>(p - word));
        if (!(integer_values ? parse_integer_value(value)
                             : parse_real_value(value)))
            return nullptr;
    }
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return p;
    return *p == '\n' ? p + 1 : nullptr;
}

// Turns a list of positions into sorted, repeat-free columns. pairs holds
// (row, column) for each of the stored entries; when mirrored, each
// off-diagonal entry stands for its mirror image (column, row) too. rows
// receives the row indices of the columns (as many as there are positions,
// mirror images included) and col_start (n_cols + 1 entries) their starts.
// Returns the number of distinct positions.
//
// The rows are dealt into their columns in the order the file gives them,
// and each column is then sorted (when it is not already, as it is for a
// file written column by column) and its repeats dropped. Apart from the
// results the only memory taken is n_cols entries of bucket positions.
template <class index>
size_t build_columns(const index* pairs, size_t stored, bool mirrored,
                     int64_t n_cols, index* col_start, index* rows) {
    const size_t n = static_cast<size_t>(n_cols);
    std::fill(col_start, col_start + n + 1, index(0));
    for (size_t e = 0; e < stored; ++e) {
        const index i = pairs[2 * e], j = pairs[2 * e + 1];
        ++col_start[static_cast<size_t>(j) + 1];
        if (mirrored && i != j) ++col_start[static_cast<size_t>(i) + 1];
    }
    for (size_t j = 0; j < n; ++j) col_start[j + 1] += col_start[j];
    {
        std::unique_ptr<index[]> next(new index[std::max<size_t>(n, 1)]);
        std::copy(col_start, col_start + n, next.get());
        for (size_t e = 0; e < stored; ++e) {
            const index i = pairs[2 * e], j = pairs[2 * e + 1];
            rows[next[static_cast<size_t>(j)]++] = i;
            if (mirrored && i != j) rows[next[static_cast<size_t>(i)]++] = j;
        }
    }

    size_t out = 0;
    size_t begin = 0;
    for (size_t j = 0; j < n; ++j) {
        const size_t end = static_cast<size_t>(col_start[j + 1]);
        index* first = rows + begin;
        index* last = rows + end;
        if (!std::is_sorted(first, last)) std::sort(first, last);
        col_start[j] = static_cast<index>(out);
        for (index* p = first; p < last; ++p)
            if (p == first || *p != p[-1]) rows[out++] = *p;
        begin = end;
    }
    col_start[n] = static_cast<index>(out);
    return out;
}

class parser {
  public:
    parser(line_cursor& source, const std::string& name,
           const mm_read_options& options)
        : source_(source), name_(name), options_(options) {}

    mm_pattern run() {
        read_header();
        read_size_line();
        if (options_.on_size_line) options_.on_size_line(result_);
        const int bits = options_.index_bits == 0
                             ? narrowest_index_bits(
                                   result_.n_rows, result_.n_cols,
                                   result_.declared_entries, result_.symmetry)
                             : 64;
        if (bits == 32)
            read_entries<int32_t>();
        else
            read_entries<int64_t>();
        result_.bytes_read = source_.bytes_read();
        return std::move(result_);
    }

  private:
    [[noreturn]] void fail(const std::string& message) {
        throw mm_error(name_, source_.line_number(), message);
    }

    [[noreturn]] void fail_at(int64_t line, const std::string& message) {
        throw mm_error(name_, line, message);
    }

    void read_header() {
        std::string_view line;
        if (!source_.next(line))
            fail_at(1, "empty file; expected a '%%MatrixMarket' header");
        std::string_view words[6];
        size_t count = split_words(line, words, 6);
        const std::string expected =
            "expected '%%MatrixMarket matrix coordinate FIELD SYMMETRY'";
        if (count == 0 || lower(words[0]) != "%%matrixmarket")
            fail(
                "not a Matrix Market file: the first line must be the "
                "'%%MatrixMarket' header");
        if (count != 5)
            fail("malformed header: " + std::to_string(count) + " words, " +
                 expected);
        if (lower(words[1]) != "matrix")
            fail("unsupported object " + quote(words[1]) +
                 "; only 'matrix' files can be ordered");
        std::string format = lower(words[2]);
        if (format == "array")
            fail(
                "dense 'array' files are not supported; only sparse "
                "'coordinate' files can be ordered");
        if (format != "coordinate")
            fail("unknown format " + quote(words[2]) + "; " + expected);

        if (!header_word(words[3], all_fields, result_.field))
            fail("unknown field " + quote(words[3]) +
                 "; expected pattern, real, integer or complex");
        if (!header_word(words[4], all_symmetries, result_.symmetry))
            fail("unknown symmetry " + quote(words[4]) +
                 "; expected general, symmetric, skew-symmetric or hermitian");
    }

    // The next line that is neither blank nor a comment; false at the end.
    bool next_data_line(std::string_view& line) {
        while (source_.next(line))
            if (is_data_line(line)) return true;
        return false;
    }

    void read_size_line() {
        std::string_view line;
        if (!next_data_line(line))
            fail_at(source_.line_number() + 1,
                    "file ends before the size line 'ROWS COLUMNS ENTRIES'");
        result_.size_line = source_.line_number();
        std::string_view words[4];
        size_t count = split_words(line, words, 4);
        if (count != 3)
            fail("malformed size line: " + std::to_string(count) +
                 " words, expected 'ROWS COLUMNS ENTRIES'");
        const char* names[3] = {"row count", "column count", "entry count"};
        int64_t values[3];
        for (size_t k = 0; k < 3; ++k)
            if (!parse_count(words[k], values[k]))
                fail("malformed size line: the " + std::string(names[k]) + " " +
                     quote(words[k]) +
                     " is not a non-negative integer that fits in 64 bits");
        result_.n_rows = values[0];
        result_.n_cols = values[1];
        result_.declared_entries = values[2];
        // col_start holds n_cols + 1 entries.
        if (result_.n_cols == std::numeric_limits<int64_t>::max())
            fail("the column count is too large");
        bool square = result_.n_rows == result_.n_cols;
        if (!square && result_.symmetry != mm_symmetry::general)
            fail("a " + std::string(to_string(result_.symmetry)) +
                 " matrix must be square, this one is " +
                 std::to_string(result_.n_rows) + "-by-" +
                 std::to_string(result_.n_cols));
        if (!square && options_.require_square)
            fail("the matrix is " + std::to_string(result_.n_rows) + "-by-" +
                 std::to_string(result_.n_cols) +
                 "; an ordering needs a square matrix");
    }

    [[noreturn]] void fail_field_count(size_t count, size_t values) {
        fail("entry has " + std::to_string(count) + " fields; a " +
             std::string(to_string(result_.field)) + " entry has 2 indices" +
             (values == 0   ? std::string()
              : values == 1 ? std::string(" and 1 value")
                            : std::string(" and 2 values (real, imaginary)")));
    }

    // Reads the entries as (row, column) pairs of 0-based indices in the
    // given width, mirrored where the file stores one triangle, and turns
    // them into columns in the same block.
    template <class index>
    void read_entries() {
        const size_t values = result_.field == mm_field::pattern   ? 0
                              : result_.field == mm_field::complex ? 2
                                                                   : 1;
        const bool mirrored = result_.symmetry != mm_symmetry::general;
        const bool integer_values = result_.field == mm_field::integer;
        const int64_t declared = result_.declared_entries;

        // The size line is not trusted for the allocation: a file claiming
        // 10^18 entries must fail at its end, not here. The block grows by
        // doubling up to the declared count.
        constexpr int bits = 8 * sizeof(index);
        const size_t most = static_cast<size_t>(declared);
        index_array pairs = index_array::zeros(bits, 0);
        pairs.reserve(2 * std::min<size_t>(most, size_t(1) << 20));
        index* put = pairs.data<index>();
        size_t used = 0;       // entries of pairs, two per stored entry
        size_t positions = 0;  // mirror images included
        size_t capacity = pairs.capacity();

        // Stores an entry (0-based); a mirror image is only counted.
        auto store = [&](int64_t i, int64_t j) {
            if (used + 2 > capacity) {
                pairs.reserve(std::min(2 * capacity, 2 * most));
                put = pairs.data<index>();
                capacity = pairs.capacity();
            }
            put[used++] = static_cast<index>(i);
            put[used++] = static_cast<index>(j);
            positions += mirrored && i != j ? 2 : 1;
        };

        int64_t seen = 0;
        const int64_t n_rows = result_.n_rows;
        const int64_t n_cols = result_.n_cols;
        const char* p;
        const char* end;
        while (source_.pending(p, end)) {
            // The lines in their usual form, in place.
            int64_t lines = 0;
            while (p < end && seen < declared) {
                int64_t i, j;
                const char* next =
                    quick_line(p, end, values, integer_values, i, j);
                if (next == nullptr || i < 1 || i > n_rows || j < 1 ||
                    j > n_cols)
                    break;
                store(i - 1, j - 1);
                ++seen;
                ++lines;
                p = next;
            }
            source_.take(p, lines);
            if (p == end) continue;

            // One line the quick reading declined, read with care: a blank
            // line, a comment, or one with a fault to report.
            std::string_view line;
            source_.next(line);
            if (!is_data_line(line)) continue;
            if (seen == declared)
                fail("more entries than the " + std::to_string(declared) +
                     " declared on line " + std::to_string(result_.size_line));
            int64_t i, j;
            entry(line, values, i, j);
            store(i - 1, j - 1);
            ++seen;
        }
        if (seen < declared)
            fail_at(std::max<int64_t>(source_.line_number(), 1),
                    "file ends after " + std::to_string(seen) + " of the " +
                        std::to_string(declared) +
                        " entries declared on line " +
                        std::to_string(result_.size_line));

        index_array col_start =
            index_array::zeros(bits, static_cast<size_t>(result_.n_cols) + 1);
        index_array rows = index_array::zeros(bits, positions);
        const size_t distinct =
            build_columns(put, used / 2, mirrored, result_.n_cols,
                          col_start.data<index>(), rows.data<index>());
        pairs = index_array();
        rows.resize(distinct);
        rows.reserve(distinct);
        result_.repeated_entries = static_cast<int64_t>(positions - distinct);
        result_.col_start = std::move(col_start);
        result_.row_index = std::move(rows);
    }

    // An entry line read word by word, with a message for whatever is wrong
    // with it; sets the 1-based indices of a good one. The quick path takes
    // the lines without faults; every line it declines comes here.
    void entry(std::string_view line, size_t values, int64_t& i, int64_t& j) {
        const size_t expected = 2 + values;
        std::string_view words[5];
        size_t count = split_words(line, words, 5);
        if (count != expected) fail_field_count(count, values);
        i = index_value(words[0], "row", result_.n_rows) + 1;
        j = index_value(words[1], "column", result_.n_cols) + 1;
        const bool integer_values = result_.field == mm_field::integer;
        for (size_t k = 2; k < expected; ++k) {
            bool ok = integer_values ? parse_integer_value(words[k])
                                     : parse_real_value(words[k]);
            if (!ok)
                fail("value " + quote(words[k]) + " is not " +
                     (integer_values ? "an integer" : "a number"));
        }
    }

    // A 1-based index in 1..limit, returned 0-based.
    int64_t index_value(std::string_view word, const char* what,
                        int64_t limit) {
        int64_t value;
        if (!parse_count(word, value))
            fail(std::string(what) + " index " + quote(word) +
                 " is not a positive integer");
        if (value < 1 || value > limit)
            fail(std::string(what) + " index " + std::to_string(value) +
                 " is outside 1.." + std::to_string(limit));
        return value - 1;
    }

    line_cursor& source_;
    const std::string& name_;
    const mm_read_options& options_;
    mm_pattern result_;
};

}  // namespace

// ---- index_array -----------------------------------------------------------

index_array::~index_array() { std::free(block_); }

index_array::index_array(index_array&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      bytes_(other.bytes_) {}

index_array& index_array::operator=(index_array&& other) noexcept {
    if (this != &other) {
        std::free(block_);
        block_ = std::exchange(other.block_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        bytes_ = other.bytes_;
    }
    return *this;
}

index_array index_array::zeros(int bits, size_t size) {
    index_array a;
    a.bytes_ = bits == 32 ? 4 : 8;
    const size_t entries = std::max<size_t>(size, 1);
    if (entries > SIZE_MAX / 8) throw std::bad_alloc();
    a.block_ = std::calloc(entries, static_cast<size_t>(a.bytes_));
    if (a.block_ == nullptr) throw std::bad_alloc();
    a.size_ = size;
    a.capacity_ = entries;
    return a;
}

void index_array::reserve(size_t capacity) {
    capacity = std::max({capacity, size_, size_t(1)});
    if (capacity > SIZE_MAX / 8) throw std::bad_alloc();
    void* block = std::realloc(block_, capacity * static_cast<size_t>(bytes_));
    if (block == nullptr) throw std::bad_alloc();
    block_ = block;
    capacity_ = capacity;
}

void index_array::resize(size_t size) {
    if (size > capacity_)
        throw std::logic_error("index_array: beyond capacity");
    size_ = size;
}

void index_array::convert(int bits) {
    const int bytes = bits == 32 ? 4 : 8;
    if (bytes == bytes_) return;
    const size_t entries = std::max<size_t>(size_, 1);
    if (bytes == 8) {
        // Widened from the back, so that no entry is overwritten unread.
        void* block = std::realloc(block_, entries * 8);
        if (block == nullptr) throw std::bad_alloc();
        block_ = block;
        const int32_t* from = static_cast<const int32_t*>(block_);
        int64_t* to = static_cast<int64_t*>(block_);
        for (size_t k = size_; k-- > 0;) to[k] = from[k];
    } else {
        const int64_t* from = static_cast<const int64_t*>(block_);
        int32_t* to = static_cast<int32_t*>(block_);
        for (size_t k = 0; k < size_; ++k) {
            if (from[k] < std::numeric_limits<int32_t>::min() ||
                from[k] > std::numeric_limits<int32_t>::max())
                throw std::logic_error("index_array: entry beyond 32 bits");
            to[k] = static_cast<int32_t>(from[k]);
        }
        void* block = std::realloc(block_, entries * 4);
        if (block != nullptr) block_ = block;  // shrinking; keep it if not
    }
    bytes_ = bytes;
    capacity_ = entries;
}

void index_array::check_width(size_t bytes) const {
    if (bytes != static_cast<size_t>(bytes_))
        throw std::logic_error("index_array: held in " +
                               std::to_string(8 * bytes_) + " bits, not " +
                               std::to_string(8 * bytes));
}

bool operator==(const index_array& a, const index_array& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}

bool operator==(const index_array& a, const std::vector<int64_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// ---- reading ---------------------------------------------------------------

int64_t largest_entry_count(int64_t declared_entries, mm_symmetry symmetry) {
    if (symmetry == mm_symmetry::general) return declared_entries;
    return declared_entries > std::numeric_limits<int64_t>::max() / 2
               ? std::numeric_limits<int64_t>::max()
               : 2 * declared_entries;
}

int narrowest_index_bits(int64_t n_rows, int64_t n_cols,
                         int64_t declared_entries, mm_symmetry symmetry) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    const bool fits = n_rows < limit && n_cols < limit &&
                      largest_entry_count(declared_entries, symmetry) < limit;
    return fits ? 32 : 64;
}

std::string input_name(const std::string& path) {
    return path == "-" ? "<stdin>" : path;
}

mm_pattern read_matrix_market(const std::string& path,
                              const mm_read_options& options) {
    const std::string name = input_name(path);
    gz_source file(path, name);
    file.on_progress(options.on_progress);
    line_cursor source(file);
    return parser(source, name, options).run();
}

mm_pattern parse_matrix_market(std::string_view text, const std::string& name,
                               const mm_read_options& options) {
    line_cursor source(text);
    return parser(source, name, options).run();
}

}  // namespace kel_tools
