// summary.cpp - the summary table of several matrices, as text and as CSV.
#include "summary.hpp"

#include <algorithm>
#include <cstdio>

#include "memory_budget.hpp"

namespace kel_command {

namespace {

// The predicted Cholesky flops of a row; -1 where the library did not
// compute the figures they come from.
double predicted_flops(const summary_row& r) {
    const double* info = r.info;
    // Written as a negated >= so that a NaN in either figure also gives -1, which a plain test for
    // < 0 would let through to the flop count.
    if (!(info[KEL_INFO_DIVIDES] >= 0 && info[KEL_INFO_MULSUB_LDL] >= 0))
        return -1;
    return cholesky_flops(static_cast<double>(r.n), info[KEL_INFO_DIVIDES],
                          info[KEL_INFO_MULSUB_LDL]);
}

// Unlike predicted_flops this has no test for missing figures, so cells calls it only with fill,
// when r.exact is meant to be filled in.
double exact_flops(const summary_row& r) {
    return cholesky_flops(static_cast<double>(r.n), r.exact.divides,
                          r.exact.mulsub_ldl);
}

// Milliseconds in the table, microseconds in the CSV.
std::string seconds(double s, bool csv) {
    // A negative time stands for one not measured; print_summary_csv later turns the "-" into an
    // empty field.
    if (s < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, csv ? "%.6f" : "%.3f", s);
    return text;
}

// One row's cells, in the order of the columns.
std::vector<std::string> cells(const summary_row& r, bool fill, bool csv) {
    // The order here must match the head in print_summary and the header string in
    // print_summary_csv, under the same fill conditions; a new column has to be added in all three
    // places.
    std::vector<std::string> c = {
        r.file,
        std::to_string(r.n),
        std::to_string(r.entries),
        figure(r.info[KEL_INFO_L_NONZEROS]),
        figure(predicted_flops(r)),
    };
    if (fill) {
        c.push_back(figure(r.exact.l_nonzeros));
        c.push_back(figure(exact_flops(r)));
    }
    c.push_back(seconds(r.costs.read_seconds, csv));
    c.push_back(seconds(r.costs.order_seconds, csv));
    if (fill) c.push_back(seconds(r.costs.fill_seconds, csv));
    const double memory = r.info[KEL_INFO_MEMORY];
    c.push_back(csv ? figure(memory) : memory >= 0 ? bytes_text(memory) : "-");
    // Only the CSV has a peak per row; the text table gives a single peak for the whole run below
    // its rows.
    if (csv) c.push_back(figure(r.costs.peak_memory));
    return c;
}

// Quotes a field only where it needs it, doubling the quotes inside: a"b,c becomes "a""b,c", while
// a.mtx is returned unchanged.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

void print_summary(const std::vector<summary_row>& rows, bool fill,
                   double peak_memory) {
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> head = {"matrix", "n", "entries", "L predicted",
                                     "flops predicted"};
    if (fill) {
        head.push_back("L exact");
        head.push_back("flops exact");
    }
    head.push_back("read s");
    head.push_back("order s");
    if (fill) head.push_back("fill s");
    head.push_back("memory");
    table.push_back(head);
    for (const summary_row& r : rows) table.push_back(cells(r, fill, false));

    // Sized by the head and indexed by each line's cells without a check, so no row may have more
    // cells than the head. Widths count bytes, not displayed characters.
    std::vector<size_t> width(head.size(), 0);
    for (const auto& line : table)
        for (size_t k = 0; k < line.size(); ++k)
            width[k] = std::max(width[k], line[k].size());
    for (const auto& line : table) {
        std::string text;
        for (size_t k = 0; k < line.size(); ++k) {
            // The subtraction cannot wrap below zero, since width[k] is the maximum over these
            // same lines, head included.
            const std::string pad(width[k] - line[k].size(), ' ');
            // The names to the left, the figures to the right.
            text += k == 0 ? line[k] + pad : "  " + pad + line[k];
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    std::printf(
        "\nL: nonzeros of the factor, diagonal excluded; flops: of a Cholesky\n"
        "factorisation of a real matrix; memory: the library's for the\n"
        "ordering. Peak memory of the process: %s\n",
        peak_memory >= 0 ? bytes_text(peak_memory).c_str() : "-");
}

void print_summary_csv(const std::vector<summary_row>& rows, bool fill) {
    std::string head =
        "file,n,entries,l_nonzeros_predicted,cholesky_flops_predicted";
    if (fill) head += ",l_nonzeros_exact,cholesky_flops_exact";
    head += ",read_seconds,order_seconds";
    if (fill) head += ",fill_seconds";
    head += ",library_memory_bytes,peak_memory_bytes";
    std::printf("%s\n", head.c_str());
    for (const summary_row& r : rows) {
        const std::vector<std::string> c = cells(r, fill, true);
        // The file name is handled apart from the loop so that it gets quoted, and so that a name
        // of "-" is kept and not emptied like a missing figure.
        std::string line = csv_field(c[0]);
        // A figure not computed is an empty field.
        for (size_t k = 1; k < c.size(); ++k)
            line += "," + (c[k] == "-" ? std::string() : c[k]);
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace kel_command
