// bench_reader.cpp - the kel command's Matrix Market reader at scale: writes
// the large grid files that the command's benchmark (bench_command.py)
// orders, and reads a file once as the command does, reporting the reading
// speed and the peak memory of the process.
//
//   bench_reader write DIR   writes DIR/grid2d_2500x4000.mtx (a 5-point grid
//                            of 10^7 rows, pattern symmetric) and
//                            DIR/grid3d_100.mtx (a 7-point grid of 100^3
//                            rows, real symmetric), unless present
//   bench_reader read FILE   reads FILE and prints one line:
//                            FILE bytes seconds MB/s peak_bytes entries
//
// One file per process, since the peak memory is the process's.
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mm_reader.hpp"

namespace {

// Asks for the pattern in the width the command reads it in. Written so
// that the same program also builds against an older reader, which had
// only one width, to measure it beside the current one.
template <class options_type>
void as_the_command_reads(options_type& options) {
    options.require_square = true;
    if constexpr (requires { options.index_bits; }) options.index_bits = 0;
}

double peak_memory_bytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

// Lines are gathered in a large buffer and written in blocks.
class writer {
  public:
    explicit writer(const std::string& path)
        : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) {
            std::perror(path.c_str());
            std::exit(1);
        }
        buffer_.reserve(block + 256);
    }
    ~writer() {
        flush();
        if (std::fclose(file_) != 0) std::exit(1);
    }
    void text(const char* s) { buffer_ += s; }
    void number(int64_t v) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
        (void)ec;
        buffer_.append(digits, end);
    }
    void entry(int64_t row, int64_t col, const char* value) {
        number(row + 1);
        buffer_ += ' ';
        number(col + 1);
        if (value != nullptr) {
            buffer_ += ' ';
            buffer_ += value;
        }
        buffer_ += '\n';
        if (buffer_.size() >= block) flush();
    }

  private:
    static constexpr size_t block = size_t(1) << 22;
    void flush() {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) !=
            buffer_.size())
            std::exit(1);
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
};

// The lower triangle of the grid Laplacian of nx * ny * nz points, column
// by column, each column's rows increasing (the order most files keep).
void write_grid(const std::string& path, int64_t nx, int64_t ny, int64_t nz,
                bool values) {
    const int64_t n = nx * ny * nz;
    int64_t entries = n;
    entries += (nx - 1) * ny * nz + nx * (ny - 1) * nz + nx * ny * (nz - 1);
    writer out(path);
    out.text(values ? "%%MatrixMarket matrix coordinate real symmetric\n"
                    : "%%MatrixMarket matrix coordinate pattern symmetric\n");
    out.text("% a grid Laplacian written by bench_reader\n");
    out.number(n);
    out.text(" ");
    out.number(n);
    out.text(" ");
    out.number(entries);
    out.text("\n");
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x) {
                const int64_t c = x + nx * (y + ny * z);
                out.entry(c, c, values ? "6.0e+00" : nullptr);
                if (x + 1 < nx) out.entry(c + 1, c, values ? "-1.0" : nullptr);
                if (y + 1 < ny) out.entry(c + nx, c, values ? "-1.0" : nullptr);
                if (z + 1 < nz)
                    out.entry(c + nx * ny, c, values ? "-1.0" : nullptr);
            }
}

int write_files(const std::string& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    struct grid {
        const char* name;
        int64_t nx, ny, nz;
        bool values;
    };
    for (grid g : {grid{"grid2d_2500x4000.mtx", 2500, 4000, 1, false},
                   grid{"grid3d_100.mtx", 100, 100, 100, true}}) {
        const std::string path = dir + "/" + g.name;
        if (fs::exists(path)) continue;
        // Written under a temporary name, so that a run cut short leaves
        // no partial file to be taken for a whole one later.
        const std::string temp = path + ".part";
        write_grid(temp, g.nx, g.ny, g.nz, g.values);
        fs::rename(temp, path);
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}

int read_file(const std::string& path) {
    kel_tools::mm_read_options options;
    as_the_command_reads(options);
    const auto start = std::chrono::steady_clock::now();
    kel_tools::mm_pattern a;
    try {
        a = kel_tools::read_matrix_market(path, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reader: %s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    std::printf("%s %.0f %.3f %.1f %.0f %lld\n", path.c_str(), bytes, seconds,
                bytes / 1e6 / seconds, peak_memory_bytes(),
                static_cast<long long>(a.nonzeros()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write_files(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return read_file(argv[2]);
    std::fprintf(stderr, "usage: bench_reader write DIR | read FILE\n");
    return 2;
}
