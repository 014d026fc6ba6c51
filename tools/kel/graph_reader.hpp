// graph_reader.hpp - reads a graph in METIS's format (plain or
// gzip-compressed) into the same pattern structure as the Matrix Market
// reader, so that the kel command orders either kind of file alike.
#ifndef KEL_TOOLS_GRAPH_READER_HPP
#define KEL_TOOLS_GRAPH_READER_HPP

#include <string>
#include <string_view>

#include "mm_reader.hpp"

namespace kel_tools {

// A METIS graph file: after any comment lines (their first byte that is not
// blank is '%'), a header "N M [FMT [NCON]]" and then one line per vertex,
// in order, listing its neighbours (1-based). FMT is up to three digits,
// each 0 or 1: the hundreds say each line starts with a vertex size, the
// tens that NCON vertex weights follow (NCON defaults to 1), the units that
// each neighbour is followed by the weight of its edge. Sizes and weights
// are checked to be non-negative integers and dropped. An empty line is a
// vertex without neighbours; blank lines after the last vertex are allowed.
//
// The edge lists must be symmetric (v lists u exactly when u lists v),
// without self loops or a neighbour listed twice, and hold each of the M
// edges twice: a file that breaks any of this is refused, never mended,
// since METIS would refuse it too and a mended graph is not the one the
// file's writer meant. Each refusal names the line of the vertex at fault.
//
// The pattern is the adjacency matrix: n-by-n, symmetric, without a
// diagonal, each edge in both columns, columns sorted; declared_entries is
// M (the stored triangle), size_line the header's line and format
// metis_graph, so that the pattern and its figures are those of a Matrix
// Market file storing the strict lower triangle of the same matrix. The
// options are those of the Matrix Market reader (require_square has nothing
// to refuse). The memory of the reading is a block of 1 MiB, the column
// starts and the neighbours, grown by doubling up to the counts the header
// declares. Throws mm_error and std::bad_alloc.
mm_pattern read_metis_graph(const std::string& path,
                            const mm_read_options& options = {});

// The same for a file held in memory (uncompressed); name is used in the
// messages. Throws mm_error. This is the entry point for fuzzing.
mm_pattern parse_metis_graph(std::string_view text, const std::string& name,
                             const mm_read_options& options = {});

// The format a file name says: a METIS graph for a name ending in ".graph"
// or ".graph.gz", else Matrix Market.
input_format format_of_name(const std::string& path);

// Reads path in the given format; automatic goes by format_of_name.
mm_pattern read_pattern(const std::string& path, input_format format,
                        const mm_read_options& options = {});

}  // namespace kel_tools

#endif  // KEL_TOOLS_GRAPH_READER_HPP
