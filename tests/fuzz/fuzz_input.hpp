// fuzz_input.hpp - the byte format shared by the pattern fuzz targets: turns
// fuzz bytes into a dimension, a compressed-column pattern (well-formed or
// not), an optional control array and the choice of null arguments, and
// back again, so that seeds can be written from real matrices.
//
// Layout, every integer a LEB128 varint (signed ones zigzag-coded):
//   flags        1 byte, the bits below
//   n            signed; for the validator n_col, with n_row after it when
//                separate_rows is set (otherwise n_row = n)
//   control      5 reals, when has_control is set
//   col_start    raw_pointers: n + 1 signed values, anything at all;
//                otherwise n unsigned column counts from col_start[0] = 0
//   row_index    one signed value per entry the pattern owns
// A real is one byte: below 16 it picks a special value (NaN, infinities,
// -0.0, the defaults, ...); otherwise 8 raw little-endian bytes follow.
// Missing bytes read as zero, so every byte string decodes to some case.
//
// The decoded arrays are sized exactly: col_start has n + 1 entries and
// row_index exactly col_start[n], so that under AddressSanitizer any read
// beyond what the caller owns is reported. Values the harness cannot give
// an honest array for are folded into range (see decode_pattern).
#ifndef KEL_TESTS_FUZZ_INPUT_HPP
#define KEL_TESTS_FUZZ_INPUT_HPP

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <vector>

namespace kel_fuzz {

enum flag_bits : uint8_t {
    raw_pointers = 1u << 0,   // col_start given entry by entry
    wide = 1u << 1,           // values keep 64 bits (else cut to 32)
    has_control = 1u << 2,    // a control array follows n
    has_info = 1u << 3,       // pass an info array
    null_shift = 4,           // bits 4-5: which argument is null
    separate_rows = 1u << 6,  // the validator's n_row differs from n_col
};

// Which argument the call receives as a null pointer (flags bits 4 and 5).
enum class null_arg { none, col_start, row_index, perm };

// The largest entry count of a 64-bit block whose byte count fits in 64
// bits; the 64-bit driver refuses n or nz at or above it before reading the
// pattern.
inline constexpr int64_t l_limit_64 = 0x1FFFFFFFFFFFFFFF;

class byte_reader {
  public:
    byte_reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }

    uint64_t varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        return value;
    }

    int64_t signed_varint() {
        const uint64_t z = varint();
        return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
    }

    double real() {
        const uint8_t pick = byte();
        if (pick < special_count) return special(pick);
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits |= static_cast<uint64_t>(byte()) << (8 * k);
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }

    size_t left() const { return left_; }

    static constexpr uint8_t special_count = 16;

    // The values a control entry is most likely to trip over.
    static double special(uint8_t pick) {
        using limits = std::numeric_limits<double>;
        // clang-format off
        const double table[special_count] = {
            0.0,   -0.0,         1.0,           10.0,
            -1.0,  limits::quiet_NaN(), -limits::quiet_NaN(),
            limits::infinity(),  -limits::infinity(),
            0.5,   limits::max(), -limits::max(),
            limits::denorm_min(), 1e-300,       2.0,    1e9,
        };
        // clang-format on
        return table[pick];
    }

  private:
    const uint8_t* data_;
    size_t left_;
};

class byte_writer {
  public:
    void byte(uint8_t b) { out_.push_back(b); }

    void varint(uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<uint8_t>(value));
    }

    void signed_varint(int64_t value) {
        const uint64_t u = static_cast<uint64_t>(value);
        varint((u << 1) ^ (value < 0 ? ~uint64_t{0} : 0));
    }

    // A special value when the table has it (bit for bit), else raw bytes.
    void real(double value) {
        for (uint8_t pick = 0; pick < byte_reader::special_count; ++pick) {
            const double s = byte_reader::special(pick);
            if (memcmp(&s, &value, sizeof value) == 0) {
                byte(pick);
                return;
            }
        }
        byte(0xFF);
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        for (int k = 0; k < 8; ++k) byte(static_cast<uint8_t>(bits >> (8 * k)));
    }

    const std::vector<uint8_t>& bytes() const { return out_; }

  private:
    std::vector<uint8_t> out_;
};

// Bounds that keep one run fast and every array honest.
struct decode_limits {
    int64_t max_n = 1024;      // larger dimensions are folded into range
    int64_t max_nz = 1 << 14;  // larger entry counts are folded into range
    // The 64-bit driver stops at nz >= its limit before touching row_index,
    // so such an nz can be passed with an empty row_index; the validator
    // has no such check and always gets a folded nz.
    bool keep_huge_nz = false;
};

// One decoded call. Values are kept in 64 bits; narrow cases hold only
// values that fit in 32 bits, so both families can be given the same input.
struct pattern_case {
    uint8_t flags = 0;
    int64_t n_row = 0;
    int64_t n = 0;
    bool control_given = false;
    double control[5] = {};
    std::vector<int64_t> col_start;  // n + 1 entries (none when n < 0)
    std::vector<int64_t> row_index;  // exactly the entries owned (see above)

    bool info_given() const { return (flags & has_info) != 0; }
    null_arg null_argument() const {
        return static_cast<null_arg>((flags >> null_shift) & 3);
    }
    // Whether every value fits the 32-bit family unchanged.
    bool fits_32() const {
        auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
        if (!fits(n) || !fits(n_row)) return false;
        for (int64_t v : col_start)
            if (!fits(v)) return false;
        for (int64_t v : row_index)
            if (!fits(v)) return false;
        return true;
    }
};

inline int64_t narrow(int64_t value, bool is_wide) {
    return is_wide ? value : static_cast<int64_t>(static_cast<int32_t>(value));
}

// separate_n_row: the validator's layout, with its own n_row.
inline pattern_case decode_pattern(const uint8_t* data, size_t size,
                                   const decode_limits& limits,
                                   bool separate_n_row) {
    byte_reader in(data, size);
    pattern_case c;
    c.flags = in.byte();
    const bool is_wide = (c.flags & wide) != 0;

    c.n = narrow(in.signed_varint(), is_wide);
    if (c.n > limits.max_n) c.n %= limits.max_n + 1;
    c.n_row = c.n;
    if (separate_n_row && (c.flags & separate_rows) != 0)
        c.n_row = narrow(in.signed_varint(), is_wide);

    if ((c.flags & has_control) != 0) {
        c.control_given = true;
        for (double& v : c.control) v = in.real();
    }

    if (c.n < 0) return c;  // nothing further may be read by the library
    const size_t columns = static_cast<size_t>(c.n);
    c.col_start.assign(columns + 1, 0);
    if ((c.flags & raw_pointers) != 0) {
        for (int64_t& v : c.col_start) v = narrow(in.signed_varint(), is_wide);
    } else {
        int64_t total = 0;
        for (size_t j = 0; j < columns; ++j) {
            uint64_t count = in.varint();
            const uint64_t room = static_cast<uint64_t>(limits.max_nz - total);
            if (count > room) count = room;
            total += static_cast<int64_t>(count);
            c.col_start[j + 1] = total;
        }
    }

    // row_index gets exactly nz entries. A negative nz owns nothing; a huge
    // one is only honest where the call stops before reading (above), and
    // is folded into range otherwise.
    int64_t& nz = c.col_start[columns];
    size_t entries = 0;
    if (nz >= 0 && nz <= limits.max_nz) {
        entries = static_cast<size_t>(nz);
    } else if (nz > limits.max_nz &&
               !(limits.keep_huge_nz && nz >= l_limit_64)) {
        nz %= limits.max_nz + 1;
        entries = static_cast<size_t>(nz);
    }
    c.row_index.resize(entries);
    for (int64_t& v : c.row_index) v = narrow(in.signed_varint(), is_wide);
    return c;
}

// The inverse of decode_pattern for cases that need no folding.
inline std::vector<uint8_t> encode_pattern(const pattern_case& c,
                                           bool separate_n_row) {
    byte_writer out;
    out.byte(c.flags);
    out.signed_varint(c.n);
    if (separate_n_row && (c.flags & separate_rows) != 0)
        out.signed_varint(c.n_row);
    if ((c.flags & has_control) != 0)
        for (double v : c.control) out.real(v);
    if (c.n < 0) return out.bytes();
    if ((c.flags & raw_pointers) != 0) {
        for (int64_t v : c.col_start) out.signed_varint(v);
    } else {
        for (size_t j = 0; j + 1 < c.col_start.size(); ++j)
            out.varint(
                static_cast<uint64_t>(c.col_start[j + 1] - c.col_start[j]));
    }
    for (int64_t v : c.row_index) out.signed_varint(v);
    return out.bytes();
}

// An array of exactly count entries that is never a null pointer, even when
// empty (a null array means something else to the library), and whose
// bounds AddressSanitizer knows.
template <class T>
class exact_array {
  public:
    explicit exact_array(size_t count) : data_(new T[count]), size_(count) {}
    template <class U>
    explicit exact_array(const std::vector<U>& values)
        : exact_array(values.size()) {
        for (size_t k = 0; k < size_; ++k) data_[k] = static_cast<T>(values[k]);
    }
    ~exact_array() { delete[] data_; }
    exact_array(const exact_array&) = delete;
    exact_array& operator=(const exact_array&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t k) { return data_[k]; }
    const T& operator[](size_t k) const { return data_[k]; }

  private:
    T* data_;
    size_t size_;
};

}  // namespace kel_fuzz

#endif  // KEL_TESTS_FUZZ_INPUT_HPP
