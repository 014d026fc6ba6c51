// spy.cpp - draws the patterns of A, A(P,P) and the factor L of
// A(P,P) + A(P,P)' into one image and writes it as PNG through libpng.
//
// Each pattern is counted into a square grid of cells, one cell per entry
// for a small matrix and one per block of entries for a large one, so the
// work is a pass over the pattern and one over the nonzeros of L, and the
// memory beyond the pattern is the size of the image. Captions are set in a
// small built-in bitmap font: the picture needs a few dozen ASCII
// characters, which does not justify a font-rendering library.
#include "spy.hpp"


#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.hpp"
#include "symbolic.hpp"

namespace kel_tools {
namespace {

// ---------------------------------------------------------------------------
// Text: a 5-by-8 bitmap font for printable ASCII, one byte per pixel row from
// the top, bit 4 the leftmost column; the last row holds the descenders.

constexpr int glyph_width = 5;
constexpr int glyph_height = 8;
constexpr unsigned char font[95][glyph_height] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A, 0x00},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04, 0x00},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00},  // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D, 0x00},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08, 0x00},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00},  // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E, 0x00},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C, 0x00},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x00},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08, 0x00},  // f
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11, 0x00},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00},  // r
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E, 0x00},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00},  // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02, 0x00},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00},  // ~
};

// Captions are drawn at twice the font's size: one font pixel is a square
// of text_scale pixels, a glyph advances by 6 and a line by 10 of them.
constexpr int text_scale = 2;
constexpr int glyph_advance = 6 * text_scale;
constexpr int line_height = 10 * text_scale;

// The layout: the heading, then the panels in a row, each with its caption
// above its framed square.
constexpr int margin = 20;
constexpr int column_gap = 32;
constexpr int caption_lines = 3;

// The rows (and columns) per cell and the pixels per cell side for a
// matrix of dimension n: one cell per entry when the panel has room,
// zoomed to fill it; else the smallest block that brings the cells within
// the panel.
struct cell_size {
    int64_t block = 1;
    int zoom = 1;
    int64_t cells = 0;
};

cell_size cells_for(int64_t n, int64_t panel) {
    cell_size c;
    if (n <= panel)
        c.zoom = static_cast<int>(n > 0 ? panel / n : panel);
    else
        c.block = (n + panel - 1) / panel;
    c.cells = (n + c.block - 1) / c.block;
    return c;
}

struct rgb {
    uint8_t r, g, b;
};

constexpr rgb white{255, 255, 255};
constexpr rgb text_colour{25, 25, 25};
constexpr rgb frame_grey{170, 170, 170};
constexpr rgb entry_blue{20, 60, 170};  // entries of the matrix
constexpr rgb fill_red{215, 40, 30};    // fill of the factor

class canvas {
  public:
    canvas(int width, int height) {
        image_.width = width;
        image_.height = height;
        image_.pixels.assign(3 * static_cast<size_t>(width) * height, 255);
    }

    void put(int x, int y, rgb c) {
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        uint8_t* p = image_.pixels.data() +
                     3 * (static_cast<size_t>(y) * image_.width + x);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    void rect(int x, int y, int w, int h, rgb c) {
        for (int v = y; v < y + h; ++v)
            for (int u = x; u < x + w; ++u) put(u, v, c);
    }

    // The outline of a rectangle, one pixel wide.
    void outline(int x, int y, int w, int h, rgb c) {
        rect(x, y, w, 1, c);
        rect(x, y + h - 1, w, 1, c);
        rect(x, y, 1, h, c);
        rect(x + w - 1, y, 1, h, c);
    }

    // One line of text with its top left corner at (x, y); characters
    // outside printable ASCII are drawn as '?'.
    void text(int x, int y, const std::string& line, rgb c) {
        for (const char ch : line) {
            int code = static_cast<unsigned char>(ch);
            if (code < 32 || code > 126) code = '?';
            const unsigned char* glyph = font[code - 32];
            for (int r = 0; r < glyph_height; ++r)
                for (int col = 0; col < glyph_width; ++col)
                    if (glyph[r] & (0x10 >> col))
                        rect(x + col * text_scale, y + r * text_scale,
                             text_scale, text_scale, c);
            x += glyph_advance;
        }
    }

    rgb_image take() { return std::move(image_); }

  private:
    rgb_image image_;
};

int text_width(const std::string& line) {
    return static_cast<int>(line.size()) * glyph_advance;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// ---------------------------------------------------------------------------
// Counting a pattern into cells.

// The cells of one pattern: how many of each cell's entries are entries of
// the matrix and how many are fill, cell (r, c) at r * cells + c. The
// counts are allocated only for a pattern that is drawn, and those of fill
// only for a factor.
struct cell_grid {
    int64_t n = 0;
    int64_t block = 1;
    int64_t cells = 0;
    std::vector<uint64_t> original, fill;

    cell_grid(int64_t n_, int64_t block_) : n(n_), block(block_) {
        cells = (n + block - 1) / block;
    }

    void allocate(bool with_fill) {
        const size_t size = static_cast<size_t>(cells * cells);
        original.assign(size, 0);
        if (with_fill) fill.assign(size, 0);
    }

    uint64_t fill_at(size_t k) const { return fill.empty() ? 0 : fill[k]; }

    // The cell of entry (i, j). Dividing in 32 bits where the numbers
    // allow is several times faster, and this runs once per nonzero of L.
    size_t at(int64_t i, int64_t j) const {
        if (n <= UINT32_MAX) {
            const uint32_t b = static_cast<uint32_t>(block);
            return static_cast<size_t>(static_cast<uint32_t>(i) / b) *
                       static_cast<size_t>(cells) +
                   static_cast<uint32_t>(j) / b;
        }
        return static_cast<size_t>((i / block) * cells + j / block);
    }

    // The number of entries cell (r, c) stands for; less than block^2 in
    // the last row and column of cells when block does not divide n.
    uint64_t entries(int64_t r, int64_t c) const {
        const int64_t rows = std::min(block, n - r * block);
        const int64_t cols = std::min(block, n - c * block);
        return static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    }
};

// A and A(P,P), distinct entries only, in one pass over the columns.
template <class I>
double count_matrix(I n, const I* col_start, const I* row_index,
                    const std::vector<int64_t>& inv, cell_grid& a,
                    cell_grid& permuted) {
    const size_t un = static_cast<size_t>(n);
    std::vector<I> seen(un, -1);
    a.allocate(false);
    permuted.allocate(false);
    double nonzeros = 0;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p) {
            const int64_t i = row_index[p];
            if (i < 0 || i >= n)
                throw std::invalid_argument("row index out of range at entry " +
                                            std::to_string(p));
            if (seen[i] == j) continue;
            seen[i] = static_cast<I>(j);
            nonzeros += 1;
            ++a.original[a.at(i, j)];
            ++permuted.original[permuted.at(inv[i], inv[j])];
        }
    }
    return nonzeros;
}

// The factor of A(P,P) + A(P,P)' (perm null: of A + A'), or nothing but its
// size when that is above the limit.
template <class I>
void count_factor(I n, const I* col_start, const I* row_index, const I* perm,
                  double limit, cell_grid& l, spy_panel& panel) {
    Symbolic s = symbolic(n, col_start, row_index, perm);
    double nonzeros = 0;
    for (const int64_t c : s.count) nonzeros += static_cast<double>(c);
    // Given back, not just emptied, before the rows of L take their memory.
    std::vector<int64_t>().swap(s.count);
    panel.nonzeros = nonzeros;
    if (nonzeros > limit) {
        panel.drawn = false;
        return;
    }
    l.allocate(true);
    double fill = 0;
    for_each_factor_row(n, col_start, row_index, perm, s.parent,
                        [&](int64_t i, const int64_t* columns, int64_t original,
                            int64_t total) {
                            ++l.original[l.at(i, i)];
                            for (int64_t q = 0; q < original; ++q)
                                ++l.original[l.at(i, columns[q])];
                            for (int64_t q = original; q < total; ++q)
                                ++l.fill[l.at(i, columns[q])];
                            fill += static_cast<double>(total - original);
                        });
    panel.fill = fill;
}

uint8_t blend(uint8_t from, uint8_t to, double t) {
    return static_cast<uint8_t>(std::lround(from + (to - from) * t));
}

void draw_cells(canvas& c, const cell_grid& g, const spy_panel& panel) {
    // Cells of 4 pixels or more keep a white line on their right and bottom
    // edges, so that neighbouring entries stay apart.
    const int size = panel.zoom >= 4 ? panel.zoom - 1 : panel.zoom;
    for (int64_t r = 0; r < g.cells; ++r) {
        for (int64_t col = 0; col < g.cells; ++col) {
            const size_t k = static_cast<size_t>(r * g.cells + col);
            const uint64_t count = g.original[k] + g.fill_at(k);
            if (count == 0) continue;
            const double red =
                static_cast<double>(g.fill_at(k)) / static_cast<double>(count);
            const rgb base{blend(entry_blue.r, fill_red.r, red),
                           blend(entry_blue.g, fill_red.g, red),
                           blend(entry_blue.b, fill_red.b, red)};
            const double d = spy_darkness(count, g.entries(r, col));
            const rgb shade{blend(white.r, base.r, d),
                            blend(white.g, base.g, d),
                            blend(white.b, base.b, d)};
            c.rect(panel.x + static_cast<int>(col) * panel.zoom,
                   panel.y + static_cast<int>(r) * panel.zoom, size, size,
                   shade);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing the file.

struct png_failure {
    char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Encodes the image into an open file; false with failure set if libpng
// gives up. No object with a destructor lives between setjmp and the
// calls that may jump back to it.
bool encode_png(std::FILE* file, const rgb_image& image, png_failure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure,
                                              on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, image.at(0, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

double spy_darkness(uint64_t count, uint64_t cells) {
    if (count == 0 || cells == 0) return 0;
    if (count >= cells) return 1;
    // count / cells on a log scale, 1 / cells at 0.4 and 1 at 1.
    return 0.4 + 0.6 * std::log(static_cast<double>(count)) /
                     std::log(static_cast<double>(cells));
}

template <class I>
spy_picture draw_spy(I n, const I* col_start, const I* row_index, const I* perm,
                     const spy_options& options) {
    if (n < 0) throw std::invalid_argument("negative dimension");
    if (col_start == nullptr || col_start[0] != 0)
        throw std::invalid_argument("col_start must start at 0");
    for (int64_t j = 0; j < n; ++j) {
        if (col_start[j + 1] < col_start[j])
            throw std::invalid_argument("col_start decreases at column " +
                                        std::to_string(j));
    }
    if (col_start[n] > 0 && row_index == nullptr)
        throw std::invalid_argument("null row_index");
    if (n > 0 && perm == nullptr) throw std::invalid_argument("null perm");
    if (options.panel < 1 || options.panel > spy_max_panel)
        throw std::invalid_argument("panel size out of range");

    const size_t un = static_cast<size_t>(n);
    std::vector<int64_t> inv(un, -1);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = perm[k];
        if (i < 0 || i >= n || inv[i] != -1)
            throw std::invalid_argument("perm is not a permutation (entry " +
                                        std::to_string(k) + ")");
        inv[i] = k;
    }

    const cell_size size = cells_for(n, options.panel);
    const int64_t block = size.block;
    const int zoom = size.zoom;

    const std::string ordered = options.order_name + " order";
    spy_picture out;
    std::vector<cell_grid> grids;
    auto add_panel = [&](const std::string& label) {
        grids.emplace_back(n, block);
        spy_panel p;
        p.caption = label;
        p.block = block;
        p.zoom = zoom;
        p.cells = grids.back().cells;
        p.side = static_cast<int>(p.cells) * zoom;
        out.panels.push_back(p);
    };
    add_panel("A, natural order");
    add_panel("A(P,P), " + ordered);
    add_panel("L of A(P,P)+A(P,P)', " + ordered);
    if (options.natural) add_panel("L of A+A', natural order");

    const double nonzeros =
        count_matrix(n, col_start, row_index, inv, grids[0], grids[1]);
    // Given back before the factors' counter runs (assigning {} would keep
    // the capacity).
    std::vector<int64_t>().swap(inv);
    out.panels[0].nonzeros = out.panels[1].nonzeros = nonzeros;
    count_factor(n, col_start, row_index, perm, options.max_factor_nonzeros,
                 grids[2], out.panels[2]);
    if (options.natural)
        count_factor(n, col_start, row_index, static_cast<const I*>(nullptr),
                     options.max_factor_nonzeros, grids[3], out.panels[3]);

    // Captions: what the panel shows, its size, and for a factor its fill
    // or why it is missing.
    for (size_t k = 0; k < out.panels.size(); ++k) {
        spy_panel& p = out.panels[k];
        p.caption += "\nn = " + std::to_string(static_cast<int64_t>(n)) +
                     ", nnz = " + number(p.nonzeros);
        if (k >= 2) {
            p.caption += p.drawn ? "\nfill = " + number(p.fill)
                                 : "\nnot drawn: more than " +
                                       number(options.max_factor_nonzeros) +
                                       " nonzeros";
        }
    }

    std::vector<std::string> head;
    if (!options.title.empty()) head.push_back(options.title);
    std::string legend = "blue: entries of the matrix, red: fill in L";
    if (block > 1)
        legend = "1 pixel = " + std::to_string(block) + " x " +
                 std::to_string(block) +
                 " entries, darker where more are nonzero; " + legend;
    head.push_back(legend);

    int width = 0;
    for (const std::string& line : head)
        width = std::max(width, text_width(line));
    int row_width = 0;
    std::vector<int> column_width;
    for (const spy_panel& p : out.panels) {
        int w = p.side + 2;
        for (const std::string& line : lines_of(p.caption))
            w = std::max(w, text_width(line));
        column_width.push_back(w);
        row_width += w;
    }
    row_width += column_gap * static_cast<int>(out.panels.size() - 1);
    width = 2 * margin + std::max(width, row_width);
    const int head_height = static_cast<int>(head.size()) * line_height;
    const int caption_top = margin + head_height + line_height;
    const int square_top = caption_top + caption_lines * line_height + 4;
    const int height = square_top + out.panels[0].side + 2 + margin;

    canvas c(width, height);
    for (size_t k = 0; k < head.size(); ++k)
        c.text(margin, margin + static_cast<int>(k) * line_height, head[k],
               text_colour);
    int x = margin;
    for (size_t k = 0; k < out.panels.size(); ++k) {
        spy_panel& p = out.panels[k];
        const std::vector<std::string> lines = lines_of(p.caption);
        for (size_t l = 0; l < lines.size(); ++l)
            c.text(x, caption_top + static_cast<int>(l) * line_height, lines[l],
                   text_colour);
        p.x = x + 1;
        p.y = square_top + 1;
        c.outline(x, square_top, p.side + 2, p.side + 2, frame_grey);
        if (p.drawn) {
            draw_cells(c, grids[k], p);
        } else {
            // The caption says why; the square repeats it where it fits.
            const std::string note = "too large to draw";
            if (text_width(note) < p.side)
                c.text(p.x + (p.side - text_width(note)) / 2,
                       p.y + (p.side - line_height) / 2, note, frame_grey);
        }
        grids[k] = cell_grid(0, 1);
        x += column_width[k] + column_gap;
    }
    out.image = c.take();
    return out;
}

double spy_picture_bytes(int64_t n, const spy_options& options) {
    if (n < 0 || options.panel < 1) return 0;
    const cell_size size = cells_for(n, options.panel);
    const double panels = options.natural ? 4 : 3;
    const double cells = static_cast<double>(size.cells);
    // A and A(P,P) count their entries, each factor its entries and fill.
    const double grids =
        sizeof(uint64_t) * cells * cells * (2 + 2 * (panels - 2));
    // The widest caption line: a label, the size with nonzeros of up to 20
    // digits, or the note on a factor too large to draw.
    const int side = static_cast<int>(size.cells) * size.zoom;
    const std::string label = "L of A(P,P)+A(P,P)', " + options.order_name +
                              " order";
    const std::string counts = "n = " + std::to_string(n) + ", nnz = " +
                               std::string(20, '9');
    const std::string note = "not drawn: more than " +
                             number(options.max_factor_nonzeros) +
                             " nonzeros";
    const int caption = std::max(
        {text_width(label), text_width(counts), text_width(note)});
    const double row =
        panels * std::max(side + 2, caption) + column_gap * (panels - 1);
    const std::string legend =
        "1 pixel = " + std::to_string(size.block) + " x " +
        std::to_string(size.block) +
        " entries, darker where more are nonzero; blue: entries of the "
        "matrix, red: fill in L";
    const double width =
        2 * margin + std::max({row, static_cast<double>(text_width(legend)),
                               static_cast<double>(text_width(options.title))});
    const double height = margin + 2 * line_height + line_height +
                          caption_lines * line_height + 4 + side + 2 + margin;
    return grids + 3 * width * height;
}

void write_png(const std::string& path, const rgb_image& image) {
    output_file out(path);
    write_png(out, image);
    if (!out.publish()) throw spy_error(out.error());
}

void write_png(output_file& out, const rgb_image& image) {
    std::FILE* file = out.open("wb");
    if (file == nullptr) throw spy_error(out.error());
    png_failure failure;
    errno = 0;
    if (!encode_png(file, image, failure)) {
        std::string message = failure.message;
        if (errno != 0)
            message += (message.empty() ? "" : ": ") +
                       std::string(std::strerror(errno));
        throw spy_error(message.empty() ? "write error" : message);
    }
    if (!out.finish()) throw spy_error(out.error());
}

template <class I>
void write_spy(output_file& out, I n, const I* col_start, const I* row_index,
               const I* perm, const spy_options& options) {
    write_png(out, draw_spy(n, col_start, row_index, perm, options).image);
}

template spy_picture draw_spy<int32_t>(int32_t, const int32_t*, const int32_t*,
                                       const int32_t*, const spy_options&);
template spy_picture draw_spy<int64_t>(int64_t, const int64_t*, const int64_t*,
                                       const int64_t*, const spy_options&);
template void write_spy<int32_t>(output_file&, int32_t, const int32_t*,
                                 const int32_t*, const int32_t*,
                                 const spy_options&);
template void write_spy<int64_t>(output_file&, int64_t, const int64_t*,
                                 const int64_t*, const int64_t*,
                                 const spy_options&);

}  // namespace kel_tools
