// graph_reader.cpp - the METIS graph reader: the bytes are taken a block at
// a time and split into words and lines in place, so that a vertex line of
// any length is read in fixed memory; the neighbours go straight into their
// columns, which are then sorted and checked.
#include "graph_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "text_input.hpp"

namespace kel_tools {

namespace {

// What each byte is to the splitting: part of a word, a blank between
// words (space, tab, CR left by a CRLF line end, the other ASCII white
// space) or the end of a line.
enum : unsigned char { word_byte, blank_byte, newline_byte };
constexpr auto byte_class = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) table[c] = blank_byte;
    table['\n'] = newline_byte;
    return table;
}();

unsigned char class_of(char c) {
    return byte_class[static_cast<unsigned char>(c)];
}

// A non-negative decimal integer of digits only, below 2^63; false if the
// word is anything else.
bool parse_count(std::string_view word, int64_t& value) {
    if (word.empty() || word.size() > 19) return false;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = 10 * v + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    value = static_cast<int64_t>(v);
    return true;
}

std::string text(int64_t value) { return std::to_string(value); }

// An array of indices in the width of the pattern, grown by doubling up to
// a most that the header declares.
class growing_array {
  public:
    growing_array(int bits, size_t most)
        : a_(index_array::zeros(bits, 0)), most_(std::max<size_t>(most, 1)) {
        a_.reserve(std::min<size_t>(most_, size_t(1) << 16));
        wide_ = bits == 64;
    }

    size_t size() const { return used_; }

    // False when the array already holds the most it may.
    bool push(int64_t value) {
        if (used_ == a_.capacity()) {
            if (used_ >= most_) return false;
            a_.reserve(std::min(2 * used_, most_));
        }
        if (wide_)
            a_.data<int64_t>()[used_++] = value;
        else
            a_.data<int32_t>()[used_++] = static_cast<int32_t>(value);
        return true;
    }

    index_array take() {
        a_.resize(used_);
        a_.reserve(used_);
        return std::move(a_);
    }

  private:
    index_array a_;
    size_t most_;
    size_t used_ = 0;
    bool wide_ = true;
};

class graph_parser {
  public:
    graph_parser(const std::string& name, const mm_read_options& options)
        : name_(name), options_(options) {}

    // The lines taken whole so far.
    int64_t lines_done() const { return line_ - 1; }

    // Takes the next bytes of the input.
    void feed(const char* p, const char* end) {
        while (p < end) {
            if (comment_) {
                // Passed over up to the newline that ends it.
                const void* newline =
                    std::memchr(p, '\n', static_cast<size_t>(end - p));
                if (newline == nullptr) return;
                p = static_cast<const char*>(newline);
            }
            const unsigned char kind = class_of(*p);
            if (kind == newline_byte) {
                end_word();
                end_line();
                ++p;
                continue;
            }
            line_has_bytes_ = true;
            if (kind == blank_byte) {
                end_word();
                ++p;
                continue;
            }
            if (*p == '%' && words_ == 0 && !in_word_) {
                comment_ = true;
                ++p;
                continue;
            }
            // A word: taken in place when it ends in this block, else
            // carried over to the next. Its value is worked out on the way,
            // so that a neighbour of a line that holds only neighbours (the
            // usual line) is taken without a second look.
            const char* start = p;
            uint64_t value = 0;
            bool digits = true;
            for (; p < end && class_of(*p) == word_byte; ++p) {
                const unsigned d = static_cast<unsigned char>(*p) - '0';
                digits &= d < 10;
                value = 10 * value + d;  // used only when digits holds
            }
            if (!in_word_ && p < end && digits && p - start <= 18 &&
                only_neighbours_) {
                neighbour(static_cast<int64_t>(value));
                ++words_;
                continue;
            }
            append(start, p);
            if (p < end) end_word();
        }
    }

    // Called at the end of each block: a word cut by the block's end is
    // copied, since the block is overwritten by the next.
    void block_done() {
        if (in_word_ && !carried_) {
            if (word_length_ > longest_word)
                fail("word longer than " + text(longest_word) +
                     " bytes; no vertex number, size or weight is that long");
            carry_.assign(word_begin_, word_length_);
            carried_ = true;
        }
    }

    mm_pattern finish(int64_t bytes_read) {
        end_word();
        // A last line without its newline.
        if (line_has_bytes_ || comment_) end_line();
        if (!have_header_)
            fail_at(line_,
                    "no METIS graph header 'VERTICES EDGES [FORMAT "
                    "[NCON]]' (the file holds only comments or "
                    "blank lines)");
        if (vertex_ < n_)
            fail_at(std::max<int64_t>(line_ - 1, 1),
                    "file ends after " + text(vertex_) + " of the " + text(n_) +
                        " vertex lines declared on line " + text(header_line_));
        result_.bytes_read = bytes_read;
        result_.col_start = cols_->take();
        result_.row_index = rows_->take();
        cols_.reset();
        rows_.reset();
        if (result_.col_start.bits() == 32)
            check<int32_t>();
        else
            check<int64_t>();
        return std::move(result_);
    }

  private:
    [[noreturn]] void fail_at(int64_t line, const std::string& message) {
        throw mm_error(name_, line, message);
    }
    [[noreturn]] void fail(const std::string& message) {
        fail_at(line_, message);
    }

    void append(const char* begin, const char* end) {
        const size_t length = static_cast<size_t>(end - begin);
        if (!in_word_ && length > 0) {
            word_begin_ = begin;
            word_length_ = length;
            carried_ = false;
            in_word_ = true;
            return;
        }
        // The rest of a word that began in the block before, which
        // block_done() copied.
        if (carry_.size() + length > longest_word)
            fail("word longer than " + text(longest_word) +
                 " bytes; no vertex number, size or weight is that long");
        carry_.append(begin, length);
    }

    void end_word() {
        if (!in_word_) return;
        in_word_ = false;
        const std::string_view w =
            carried_ ? std::string_view(carry_)
                     : std::string_view(word_begin_, word_length_);
        if (w.size() > longest_word)
            fail("word longer than " + text(longest_word) +
                 " bytes; no vertex number, size or weight is that long");
        word(w);
        carried_ = false;
        ++words_;
    }

    void word(std::string_view w) {
        if (!have_header_) {
            if (words_ >= 4)
                fail(
                    "malformed header: more than 4 words; expected "
                    "'VERTICES EDGES [FORMAT [NCON]]'");
            header_words_[words_] = std::string(w);
            return;
        }
        if (vertex_ == n_)
            fail("more vertex lines than the " + text(n_) +
                 " declared on line " + text(header_line_));
        const int64_t v = vertex_ + 1;
        const int64_t k = words_;
        if (k < prefix_) {
            int64_t value;
            if (!parse_count(w, value))
                fail(std::string(sizes_ && k == 0 ? "vertex size "
                                                  : "vertex weight ") +
                     quote_word(w) + " of vertex " + text(v) +
                     " is not a non-negative integer");
            return;
        }
        const int64_t q = k - prefix_;
        if (edge_weights_ && q % 2 == 1) {
            int64_t value;
            if (!parse_count(w, value))
                fail("edge weight " + quote_word(w) + " of vertex " + text(v) +
                     " is not a non-negative integer");
            return;
        }
        int64_t u;
        if (!parse_count(w, u))
            fail("neighbour " + quote_word(w) + " of vertex " + text(v) +
                 " is not a vertex number");
        neighbour(u);
    }

    // A neighbour u (1-based) on the line of the vertex being read.
    void neighbour(int64_t u) {
        if (vertex_ == n_)
            fail("more vertex lines than the " + text(n_) +
                 " declared on line " + text(header_line_));
        const int64_t v = vertex_ + 1;
        if (u < 1 || u > n_)
            fail("neighbour " + text(u) + " of vertex " + text(v) +
                 " is outside 1.." + text(n_));
        if (u == v)
            fail("vertex " + text(v) +
                 " lists itself as a neighbour; a graph has no self loops");
        if (!rows_->push(u - 1))
            fail("the neighbour lists hold more than the " + text(2 * m_) +
                 " entries of the " + text(m_) + " edges declared on line " +
                 text(header_line_) + " (each edge is listed at both ends)");
    }

    void end_line() {
        if (comment_) {
            comment_ = false;
        } else if (!have_header_) {
            if (words_ > 0) header();
        } else if (vertex_ < n_) {
            vertex_line();
        } else if (words_ > 0) {
            fail("more vertex lines than the " + text(n_) +
                 " declared on line " + text(header_line_));
        }
        words_ = 0;
        line_has_bytes_ = false;
        ++line_;
    }

    void vertex_line() {
        const int64_t v = vertex_ + 1;
        if (words_ < prefix_)
            fail("the line of vertex " + text(v) + " has " + text(words_) +
                 " words, fewer than the " + text(prefix_) +
                 " its vertex size and weights take");
        if (edge_weights_ && (words_ - prefix_) % 2 == 1)
            fail("the last neighbour of vertex " + text(v) +
                 " has no edge weight; format " + format_ +
                 " gives each neighbour one");
        // Lines that are not one after the other (comments between them)
        // are noted, for the messages that name a vertex's line later. The
        // notes are bounded, so that a file of comments between all its
        // lines takes no memory beyond what the command budgets; past the
        // last note, a vertex's line is not known.
        if (vertex_ == 0 || line_ != last_vertex_line_ + 1) {
            if (jumps_.size() < most_jumps)
                jumps_.emplace_back(vertex_, line_);
            else if (lines_known_ == n_)
                lines_known_ = vertex_;
        }
        last_vertex_line_ = line_;
        cols_->push(static_cast<int64_t>(rows_->size()));
        ++vertex_;
    }

    void header() {
        header_line_ = line_;
        const char* names[2] = {"vertex count", "edge count"};
        int64_t values[2];
        if (words_ < 2)
            fail("malformed header: " + text(words_) +
                 " word; expected 'VERTICES EDGES [FORMAT [NCON]]'");
        for (int k = 0; k < 2; ++k)
            if (!parse_count(header_words_[k], values[k]))
                fail("malformed header: the " + std::string(names[k]) + " " +
                     quote_word(header_words_[k]) +
                     " is not a non-negative integer that fits in 64 bits");
        n_ = values[0];
        m_ = values[1];
        if (n_ == std::numeric_limits<int64_t>::max())
            fail("the vertex count is too large");
        if (m_ > std::numeric_limits<int64_t>::max() / 2)
            fail("the edge count is too large");
        if (words_ >= 3) {
            format_ = header_words_[2];
            const bool digits =
                !format_.empty() && format_.size() <= 3 &&
                std::all_of(format_.begin(), format_.end(),
                            [](char c) { return c == '0' || c == '1'; });
            if (!digits)
                fail("unknown format " + quote_word(format_) +
                     "; expected up to three digits 0 or 1 (vertex sizes, "
                     "vertex weights, edge weights), as in 0, 1, 10, 11, "
                     "100, 111");
            const std::string padded =
                std::string(3 - format_.size(), '0') + format_;
            sizes_ = padded[0] == '1';
            vertex_weights_ = padded[1] == '1';
            edge_weights_ = padded[2] == '1';
        }
        int64_t ncon = vertex_weights_ ? 1 : 0;
        if (words_ == 4) {
            if (!parse_count(header_words_[3], ncon) || ncon < 1)
                fail("malformed header: the number of vertex weights " +
                     quote_word(header_words_[3]) +
                     " is not a positive integer");
            if (!vertex_weights_)
                fail("the header gives " + text(ncon) +
                     " vertex weights, but its format " + format_ +
                     " has none (its tens digit is 0)");
            if (ncon > 1000000)
                fail("the number of vertex weights " + text(ncon) +
                     " is too large");
        }
        prefix_ = (sizes_ ? 1 : 0) + ncon;
        only_neighbours_ = prefix_ == 0 && !edge_weights_;

        result_.n_rows = n_;
        result_.n_cols = n_;
        result_.field = mm_field::pattern;
        result_.symmetry = mm_symmetry::symmetric;
        result_.format = input_format::metis_graph;
        result_.declared_entries = m_;
        result_.size_line = header_line_;
        if (options_.on_size_line) options_.on_size_line(result_);
        const int bits =
            options_.index_bits == 0
                ? narrowest_index_bits(n_, n_, m_, mm_symmetry::symmetric)
                : 64;
        cols_ =
            std::make_unique<growing_array>(bits, static_cast<size_t>(n_) + 1);
        rows_ =
            std::make_unique<growing_array>(bits, static_cast<size_t>(2 * m_));
        cols_->push(0);
        lines_known_ = n_;
        have_header_ = true;
    }

    // The line vertex v (0-based) was read from; 0 if not known.
    int64_t line_of(int64_t v) const {
        if (v >= lines_known_) return 0;
        auto after = std::upper_bound(
            jumps_.begin(), jumps_.end(), v,
            [](int64_t x, const std::pair<int64_t, int64_t>& j) {
                return x < j.first;
            });
        const auto& jump = *(after - 1);
        return jump.second + (v - jump.first);
    }

    // Sorts each column and checks the lists: no neighbour twice, each
    // listed at both ends, and as many as the header declares.
    template <class index>
    void check() {
        const index* cp = result_.col_start.template data<index>();
        index* ri = result_.row_index.template data<index>();
        for (int64_t v = 0; v < n_; ++v) {
            index* first = ri + cp[v];
            index* last = ri + cp[v + 1];
            if (!std::is_sorted(first, last)) std::sort(first, last);
            index* twice = std::adjacent_find(first, last);
            if (twice != last)
                fail_at(line_of(v), "vertex " + text(*twice + 1) +
                                        " is listed twice as a neighbour of "
                                        "vertex " +
                                        text(v + 1));
        }
        for (int64_t v = 0; v < n_; ++v)
            for (index p = cp[v]; p < cp[v + 1]; ++p) {
                const int64_t u = ri[p];
                if (!std::binary_search(ri + cp[u], ri + cp[u + 1],
                                        static_cast<index>(v)))
                    fail_at(
                        line_of(v),
                        "vertex " + text(v + 1) + " lists " + text(u + 1) +
                            " as a neighbour, but vertex " + text(u + 1) +
                            (line_of(u) > 0 ? " (line " + text(line_of(u)) + ")"
                                            : std::string()) +
                            " does not list " + text(v + 1) +
                            "; the lists of a graph must be symmetric");
            }
        const int64_t listed = result_.nonzeros();
        if (listed != 2 * m_)
            fail_at(header_line_, "the header declares " + text(m_) +
                                      " edges, but the lists hold " +
                                      text(listed / 2) +
                                      " (each edge is listed at both ends)");
    }

    static constexpr size_t longest_word = 64;

    const std::string& name_;
    const mm_read_options& options_;
    mm_pattern result_;

    int64_t line_ = 1;  // the line being read, from 1
    bool comment_ = false;
    bool line_has_bytes_ = false;  // of the line being read
    int64_t words_ = 0;            // the words of the line so far
    bool in_word_ = false;
    bool carried_ = false;
    const char* word_begin_ = nullptr;
    size_t word_length_ = 0;
    std::string carry_;

    bool have_header_ = false;
    std::string header_words_[4];
    int64_t header_line_ = 0;
    int64_t n_ = 0, m_ = 0;
    std::string format_ = "0";
    bool sizes_ = false, vertex_weights_ = false, edge_weights_ = false;
    int64_t prefix_ = 0;  // words before the neighbours on a vertex line
    bool only_neighbours_ = false;  // set with the header: no weights

    int64_t vertex_ = 0;  // vertex lines read
    int64_t last_vertex_line_ = 0;
    std::vector<std::pair<int64_t, int64_t>> jumps_;  // (vertex, line)
    static constexpr size_t most_jumps = size_t(1) << 16;
    int64_t lines_known_ = 0;  // the vertices whose lines line_of() knows
    std::unique_ptr<growing_array> cols_, rows_;
};

}  // namespace

mm_pattern read_metis_graph(const std::string& path,
                            const mm_read_options& options) {
    const std::string name = input_name(path);
    gz_source file(path, name);
    file.on_progress(options.on_progress);
    graph_parser parser(name, options);
    constexpr size_t block = size_t(1) << 20;
    std::unique_ptr<char[]> buffer(new char[block]);
    int64_t bytes = 0;
    for (;;) {
        const size_t got =
            file.read(buffer.get(), block, parser.lines_done(), bytes == 0);
        if (got == 0) break;
        bytes += static_cast<int64_t>(got);
        parser.feed(buffer.get(), buffer.get() + got);
        parser.block_done();
    }
    return parser.finish(bytes);
}

mm_pattern parse_metis_graph(std::string_view text, const std::string& name,
                             const mm_read_options& options) {
    graph_parser parser(name, options);
    parser.feed(text.data(), text.data() + text.size());
    parser.block_done();
    return parser.finish(static_cast<int64_t>(text.size()));
}

input_format format_of_name(const std::string& path) {
    auto ends_with = [&](const char* suffix) {
        const size_t length = std::strlen(suffix);
        return path.size() >= length &&
               path.compare(path.size() - length, length, suffix) == 0;
    };
    return ends_with(".graph") || ends_with(".graph.gz")
               ? input_format::metis_graph
               : input_format::matrix_market;
}

mm_pattern read_pattern(const std::string& path, input_format format,
                        const mm_read_options& options) {
    if (format == input_format::automatic) format = format_of_name(path);
    return format == input_format::metis_graph
               ? read_metis_graph(path, options)
               : read_matrix_market(path, options);
}

}  // namespace kel_tools
