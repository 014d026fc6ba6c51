// spy.hpp - pictures of an ordering for the kel command: the pattern of A,
// of A(P,P) and of the Cholesky factor L of A(P,P) + A(P,P)', side by side
// in one PNG file, each captioned with its size and number of nonzeros.
// Tool code, not part of libkel: it allocates and throws.
#ifndef KEL_TOOLS_SPY_HPP
#define KEL_TOOLS_SPY_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_file.hpp"

namespace kel_tools {

// The largest panel side draw_spy accepts.
constexpr int spy_max_panel = 2048;

struct spy_options {
    // The largest side of each pattern's square, in pixels. A matrix with
    // fewer rows is drawn with each entry as a square of whole pixels; one
    // with more becomes a density image, each pixel standing for a square
    // block of entries (see spy_darkness).
    int panel = 512;
    // Also draw the factor of the natural order (P = I), for comparison.
    bool natural = false;
    // A factor with more nonzeros than this (diagonal included) is not
    // enumerated; its panel says so instead. The column counts tell in
    // advance, so the limit costs nothing to check.
    double max_factor_nonzeros = 5e8;
    // The first line of the picture (the matrix's file name, say); none if
    // empty.
    std::string title;
    // How the captions name the ordering P ("kel" gives "kel order").
    std::string order_name = "kel";
};

// An RGB image, 8 bits per channel, row by row from the top.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 3 * width * height bytes

    const uint8_t* at(int x, int y) const {
        return pixels.data() + 3 * (static_cast<size_t>(y) * width + x);
    }
};

// Where one pattern lies in the picture. Entry (i, j) of the pattern (row
// i, column j, in the panel's own numbering) lies in cell (i / block,
// j / block), and cell (r, c) covers the zoom-by-zoom pixels from
// (x + c * zoom, y + r * zoom). Either block or zoom is 1.
struct spy_panel {
    std::string caption;  // its lines, separated by '\n'
    int x = 0, y = 0;     // top left pixel of the pattern's square
    int side = 0;         // the square's side in pixels: cells * zoom
    int64_t cells = 0;    // cells per side: ceil(n / block)
    int64_t block = 1;    // rows (and columns) per cell
    int zoom = 1;         // pixels per cell side
    bool drawn = true;    // false for a factor too large to enumerate
    double nonzeros = 0;  // distinct entries (for L: diagonal included)
    double fill = 0;      // for L: its entries not in A(P,P) + A(P,P)'
};

struct spy_picture {
    rgb_image image;
    // A, A(P,P), L of A(P,P) + A(P,P)' and, with spy_options::natural, L of
    // A + A'.
    std::vector<spy_panel> panels;
};

// What writing the picture failed on, as strerror or libpng says it.
class spy_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Draws the pattern of the n-by-n matrix in compressed-column form
// (col_start has n + 1 entries starting at 0, row_index col_start[n]) as it
// is stored: unsymmetric, unsorted and repeated row numbers are fine, a
// repeated entry counts once. perm is new-to-old (perm[k] = i puts row and
// column i at position k). Throws std::invalid_argument for a malformed
// pattern or a perm that is not a permutation, std::bad_alloc when memory
// runs out.
//
// Time O(nz + nnz(L)), memory O(n + nz) besides the image, so a matrix
// with millions of rows draws in seconds.
template <class I>
spy_picture draw_spy(I n, const I* col_start, const I* row_index, const I* perm,
                     const spy_options& options);

// The most memory draw_spy takes for a matrix of dimension n beyond what
// the exact fill of the same pattern takes (symbolic() and its rows, which
// it runs on the way): the cell counts of the panels and the image. Known
// from n alone, so that a run can budget for its picture before it reads
// the matrix.
double spy_picture_bytes(int64_t n, const spy_options& options);

// Writes the image as a PNG file under a temporary name beside path, then
// renames it to path, so that a failure leaves neither a partial file nor
// a clobbered old one. Throws spy_error.
void write_png(const std::string& path, const rgb_image& image);

// Writes the image as a PNG file into out and finishes it, leaving it to
// the caller to publish. Throws spy_error.
void write_png(output_file& out, const rgb_image& image);

// draw_spy, then write_png into out (finished, not published).
template <class I>
void write_spy(output_file& out, I n, const I* col_start, const I* row_index,
               const I* perm, const spy_options& options);

// The shade of a cell with count of its `cells` entries nonzero, from 0
// (white, empty) to 1 (full colour). A cell of one entry is empty or full;
// a larger one is shaded on a logarithmic scale from 0.4 for a single
// nonzero to 1 for a full block, since the blocks of a large sparse matrix
// are mostly far from full and a linear scale would show only the densest.
double spy_darkness(uint64_t count, uint64_t cells);

extern template spy_picture draw_spy<int32_t>(int32_t, const int32_t*,
                                              const int32_t*, const int32_t*,
                                              const spy_options&);
extern template spy_picture draw_spy<int64_t>(int64_t, const int64_t*,
                                              const int64_t*, const int64_t*,
                                              const spy_options&);
extern template void write_spy<int32_t>(output_file&, int32_t,
                                        const int32_t*, const int32_t*,
                                        const int32_t*, const spy_options&);
extern template void write_spy<int64_t>(output_file&, int64_t,
                                        const int64_t*, const int64_t*,
                                        const int64_t*, const spy_options&);

}  // namespace kel_tools

#endif  // KEL_TOOLS_SPY_HPP
