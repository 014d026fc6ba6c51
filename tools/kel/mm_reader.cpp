// mm_reader.cpp - the Matrix Market coordinate reader: one parser fed line by
// line, from zlib (which reads plain and gzip files alike) or from memory.
#include "mm_reader.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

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

// Yields the lines of a file one at a time, without their terminators, and
// counts them so that every message can name its line.
class line_source {
  public:
    virtual ~line_source() = default;
    // False at the end of the input.
    virtual bool next(std::string_view& line) = 0;
    int64_t line_number() const { return line_number_; }

  protected:
    int64_t line_number_ = 0;
};

class memory_lines final : public line_source {
  public:
    explicit memory_lines(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) override {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++line_number_;
        return true;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads through zlib in large chunks; gzread passes files that are not
// gzip-compressed through unchanged, so one path serves both.
class gz_lines final : public line_source {
  public:
    gz_lines(const std::string& path, const std::string& name) : name_(name) {
        errno = 0;
        if (path == "-") {
            int fd = dup(STDIN_FILENO);
            file_ = fd < 0 ? nullptr : gzdopen(fd, "rb");
            if (file_ == nullptr && fd >= 0) close(fd);
        } else {
            file_ = gzopen(path.c_str(), "rb");
        }
        if (file_ == nullptr) {
            const char* why =
                errno != 0 ? std::strerror(errno) : "out of memory";
            throw mm_error(name_, 0, std::string("cannot open: ") + why);
        }
        gzbuffer(file_, 1 << 17);
    }

    ~gz_lines() override {
        if (file_ != nullptr) gzclose_r(file_);
    }

    gz_lines(const gz_lines&) = delete;
    gz_lines& operator=(const gz_lines&) = delete;

    bool next(std::string_view& line) override {
        for (;;) {
            size_t end = buffer_.find('\n', pos_);
            if (end != std::string::npos) {
                line = std::string_view(buffer_).substr(pos_, end - pos_);
                pos_ = end + 1;
                ++line_number_;
                return true;
            }
            if (at_end_) {
                if (pos_ >= buffer_.size()) return false;
                // A last line without its newline.
                line = std::string_view(buffer_).substr(pos_);
                pos_ = buffer_.size();
                ++line_number_;
                return true;
            }
            refill();
        }
    }

  private:
    static constexpr unsigned chunk = 1 << 16;

    void refill() {
        buffer_.erase(0, pos_);
        pos_ = 0;
        size_t old_size = buffer_.size();
        buffer_.resize(old_size + chunk);
        errno = 0;
        int got = gzread(file_, buffer_.data() + old_size, chunk);
        buffer_.resize(old_size + static_cast<size_t>(std::max(got, 0)));
        if (got < 0) fail();
        if (got == 0) {
            // zlib reports a cut-off compressed stream only through gzerror.
            int code = Z_OK;
            gzerror(file_, &code);
            if (code != Z_OK && code != Z_STREAM_END) fail();
            at_end_ = true;
        }
    }

    [[noreturn]] void fail() {
        int code = Z_OK;
        const char* what = gzerror(file_, &code);
        std::string message;
        if (code == Z_ERRNO)
            message = std::string("read error: ") + std::strerror(errno);
        else if (code == Z_BUF_ERROR)
            message = "compressed data ends early (truncated gzip file)";
        else
            message = std::string("corrupt compressed data: ") + what;
        // The fault lies in the line being read, the one after the last
        // complete line; a file that cannot be read at all has no line.
        bool nothing_read = line_number_ == 0 && buffer_.empty();
        int64_t line = code == Z_ERRNO && nothing_read ? 0 : line_number_ + 1;
        throw mm_error(name_, line, message);
    }

    std::string name_;
    gzFile file_ = nullptr;
    std::string buffer_;
    size_t pos_ = 0;
    bool at_end_ = false;
};

// The bytes that separate words: space, tab, CR (left by a CRLF line end)
// and the other ASCII white space.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into blank-separated words, at most max_words of them;
// returns the number of words the line holds, which can be more than
// max_words.
size_t split_words(std::string_view line, std::string_view* words,
                   size_t max_words) {
    size_t count = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (count < max_words) words[count] = line.substr(start, i - start);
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

// A word quoted for a message: bounded in length and with unprintable bytes
// replaced, since the input may be anything at all.
std::string quote(std::string_view word) {
    constexpr size_t longest = 32;
    std::string out = "'";
    for (size_t i = 0; i < word.size() && i < longest; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (word.size() > longest) out += "...";
    return out + "'";
}

// A non-negative decimal integer, digits only; false if the word is anything
// else or does not fit in int64_t.
bool parse_count(std::string_view word, int64_t& value) {
    if (word.empty() || word[0] < '0' || word[0] > '9') return false;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

bool parse_integer_value(std::string_view word) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    int64_t value;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && ec != std::errc::invalid_argument &&
           end == word.data() + word.size();
}

bool parse_real_value(std::string_view word) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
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

class parser {
  public:
    parser(line_source& source, const std::string& name,
           const mm_read_options& options)
        : source_(source), name_(name), options_(options) {}

    mm_pattern run() {
        read_header();
        read_size_line();
        read_entries();
        build_columns();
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

    void read_entries() {
        const size_t values = result_.field == mm_field::pattern   ? 0
                              : result_.field == mm_field::complex ? 2
                                                                   : 1;
        const size_t expected = 2 + values;
        const bool mirrored = result_.symmetry != mm_symmetry::general;
        const int64_t declared = result_.declared_entries;

        // The size line is not trusted for the allocation: a file claiming
        // 10^18 entries must fail at its end, not here.
        size_t guess =
            static_cast<size_t>(std::min<int64_t>(declared, 1 << 22));
        rows_.reserve(mirrored ? 2 * guess : guess);
        cols_.reserve(mirrored ? 2 * guess : guess);

        int64_t seen = 0;
        std::string_view line;
        while (next_data_line(line)) {
            if (seen == declared)
                fail("more entries than the " + std::to_string(declared) +
                     " declared on line " + std::to_string(result_.size_line));
            std::string_view words[5];
            size_t count = split_words(line, words, 5);
            if (count != expected)
                fail("entry has " + std::to_string(count) + " fields; a " +
                     std::string(to_string(result_.field)) +
                     " entry has 2 indices" +
                     (values == 0 ? std::string()
                      : values == 1
                          ? std::string(" and 1 value")
                          : std::string(" and 2 values (real, imaginary)")));
            int64_t i = index(words[0], "row", result_.n_rows);
            int64_t j = index(words[1], "column", result_.n_cols);
            for (size_t k = 2; k < expected; ++k) {
                bool ok = result_.field == mm_field::integer
                              ? parse_integer_value(words[k])
                              : parse_real_value(words[k]);
                if (!ok)
                    fail("value " + quote(words[k]) + " is not " +
                         (result_.field == mm_field::integer ? "an integer"
                                                             : "a number"));
            }
            rows_.push_back(i);
            cols_.push_back(j);
            if (mirrored && i != j) {
                rows_.push_back(j);
                cols_.push_back(i);
            }
            ++seen;
        }
        if (seen < declared)
            fail_at(std::max<int64_t>(source_.line_number(), 1),
                    "file ends after " + std::to_string(seen) + " of the " +
                        std::to_string(declared) +
                        " entries declared on line " +
                        std::to_string(result_.size_line));
    }

    // A 1-based index in 1..limit, returned 0-based.
    int64_t index(std::string_view word, const char* what, int64_t limit) {
        int64_t value;
        if (!parse_count(word, value))
            fail(std::string(what) + " index " + quote(word) +
                 " is not a positive integer");
        if (value < 1 || value > limit)
            fail(std::string(what) + " index " + std::to_string(value) +
                 " is outside 1.." + std::to_string(limit));
        return value - 1;
    }

    // Turns the list of positions into sorted, repeat-free columns in linear
    // time: bucketing by row first and then by column leaves every column's
    // rows in increasing order, so repeats sit next to each other.
    void build_columns() {
        const int64_t n_rows = result_.n_rows;
        const int64_t n_cols = result_.n_cols;
        const size_t total = rows_.size();

        std::vector<int64_t> row_start(static_cast<size_t>(n_rows) + 1, 0);
        for (int64_t i : rows_) ++row_start[static_cast<size_t>(i) + 1];
        for (int64_t i = 0; i < n_rows; ++i)
            row_start[static_cast<size_t>(i) + 1] +=
                row_start[static_cast<size_t>(i)];
        std::vector<int64_t> by_row(total);
        {
            std::vector<int64_t> fill(row_start.begin(), row_start.end() - 1);
            for (size_t e = 0; e < total; ++e)
                by_row[static_cast<size_t>(
                    fill[static_cast<size_t>(rows_[e])]++)] = cols_[e];
        }
        rows_ = {};
        cols_ = {};

        // Calls visit(i, j) once for every distinct position (i, j), row by
        // row. last[j] is the row that most recently entered column j; a
        // row's entries are visited together, so last[j] == i marks a repeat.
        // The count and the fill below share this walk so that they cannot
        // disagree on what a repeat is.
        std::vector<int64_t> last(static_cast<size_t>(n_cols));
        auto for_each_distinct = [&](auto visit) {
            std::fill(last.begin(), last.end(), -1);
            for (int64_t i = 0; i < n_rows; ++i)
                for (int64_t p = row_start[static_cast<size_t>(i)];
                     p < row_start[static_cast<size_t>(i) + 1]; ++p) {
                    size_t j =
                        static_cast<size_t>(by_row[static_cast<size_t>(p)]);
                    if (last[j] != i) {
                        last[j] = i;
                        visit(i, j);
                    }
                }
        };

        std::vector<int64_t>& col_start = result_.col_start;
        col_start.assign(static_cast<size_t>(n_cols) + 1, 0);
        for_each_distinct([&](int64_t, size_t j) { ++col_start[j + 1]; });
        for (int64_t j = 0; j < n_cols; ++j)
            col_start[static_cast<size_t>(j) + 1] +=
                col_start[static_cast<size_t>(j)];

        const int64_t distinct = col_start[static_cast<size_t>(n_cols)];
        result_.repeated_entries = static_cast<int64_t>(total) - distinct;
        result_.row_index.assign(static_cast<size_t>(distinct), 0);
        std::vector<int64_t> fill(col_start.begin(), col_start.end() - 1);
        for_each_distinct([&](int64_t i, size_t j) {
            result_.row_index[static_cast<size_t>(fill[j]++)] = i;
        });
    }

    line_source& source_;
    const std::string& name_;
    const mm_read_options& options_;
    mm_pattern result_;
    std::vector<int64_t> rows_;
    std::vector<int64_t> cols_;
};

}  // namespace

std::string input_name(const std::string& path) {
    return path == "-" ? "<stdin>" : path;
}

mm_pattern read_matrix_market(const std::string& path,
                              const mm_read_options& options) {
    const std::string name = input_name(path);
    gz_lines source(path, name);
    return parser(source, name, options).run();
}

mm_pattern parse_matrix_market(std::string_view text, const std::string& name,
                               const mm_read_options& options) {
    memory_lines source(text);
    return parser(source, name, options).run();
}

}  // namespace kel_tools
