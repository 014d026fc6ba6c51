// command_line.cpp - the kel command's options, their checks and its help.
#include "command_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "kel.h"
#include "spy.hpp"

#ifndef KEL_TOOL_VERSION
// This fallback applies when the build defines no version of its own, so the file still compiles
// and --version then prints "kel unknown" before the library's numbers.
#define KEL_TOOL_VERSION "unknown"
#endif

namespace kel_command {

namespace {

// --max-memory SIZE: a number of bytes, with an optional multiplier suffix
// as the GNU tools read it: K, M, G, T (or KiB, ...) for powers of 1024, KB,
// MB, GB, TB for powers of 1000; any case. nullopt if malformed.
std::optional<double> parse_size(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [p, ec] = std::from_chars(begin, end, value);
    // from_chars also accepts "nan", "inf" and a minus sign. Writing the test as !(value >= 0)
    // refuses NaN along with negative numbers, because every comparison with NaN is false, and
    // isinf catches a spelled-out infinity. A number too large for a double, such as 1e999,
    // already comes back with ec set.
    if (ec != std::errc() || p == begin || !(value >= 0) || std::isinf(value))
        return std::nullopt;
    // Everything after the number counts as suffix, so trailing text has to match a known unit. In
    // "10 K" the suffix starts with the space, which is no unit, and the size is refused.
    std::string suffix(p, end);
    // Only the ASCII letters are folded, by hand, so the result does not depend on the locale.
    for (char& c : suffix)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (suffix.empty() || suffix == "B") return value;
    const std::string units = "KMGT";
    // The position of the letter in units gives the power: K is 0, M is 1, G is 2, T is 3. The
    // order of that string therefore matters, and the exponent used below is one more than the
    // position.
    const size_t power = units.find(suffix[0]);
    if (power == std::string::npos) return std::nullopt;
    const std::string rest = suffix.substr(1);
    double base;
    if (rest.empty() || rest == "IB")
        base = 1024;
    else if (rest == "B")
        base = 1000;
    else
        return std::nullopt;
    // For "1.5GB" the value is 1.5, power is 2 and the rest is "B", so the result is 1.5 * 1000^3
    // = 1.5e9. For "2k" it is 2 * 1024^1 = 2048.
    return value * std::pow(base, static_cast<double>(power + 1));
}

// --threads N: a whole number of threads, 0 or more (0: one per processor
// the process may run on); nullopt if malformed, negative or beyond int.
std::optional<int> parse_threads(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // p != end demands that the number uses up the whole text, so "4x" and "2.5" are refused.
    // Empty text and a leading plus sign fail in from_chars itself, and a number beyond int sets
    // ec.
    if (ec != std::errc() || p != end || value < 0) return std::nullopt;
    return value;
}

// --grain N: a whole number of rows, 1 or more; nullopt if malformed, not
// positive or beyond int64_t.
std::optional<int64_t> parse_grain(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // The same whole-text test as in parse_threads, but here 0 is refused too: a piece has to hold
    // at least one row.
    if (ec != std::errc() || p != end || value < 1) return std::nullopt;
    return value;
}

// The help's options with what an option needs or excludes on lines of
// their own under its description, rather than run into its name.
class help_formatter : public CLI::Formatter {
  public:
    // Builds the part that follows the option's name: type, default and the required mark, as in
    // "--format auto|mtx|graph=auto". Flags take no value, so their type size is 0 and they get
    // nothing here. What an option needs or excludes is left to make_option_desc; adding it here
    // as well would print it twice.
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string out;
        if (opt->get_type_size() != 0) {
            if (!opt->get_type_name().empty())
                out += " " + get_label(opt->get_type_name());
            if (!opt->get_default_str().empty())
                out += "=" + opt->get_default_str();
            if (opt->get_required()) out += " " + get_label("REQUIRED");
        }
        return out;
    }

    // Appends the related options to the description, each group after a line break. CLI11 records
    // an exclusion on both options, so --json lists --csv here although only --csv declares it.
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string out = opt->get_description();
        if (!opt->get_needs().empty()) {
            out += "\n" + get_label("Needs") + ":";
            for (const CLI::Option* other : opt->get_needs())
                out += " " + other->get_name();
        }
        if (!opt->get_excludes().empty()) {
            out += "\n" + get_label("Excludes") + ":";
            for (const CLI::Option* other : opt->get_excludes())
                out += " " + other->get_name();
        }
        return out;
    }
};

// A file name option's value: any name but the empty one.
std::string check_file_name(std::string& text) {
    // CLI11 takes an empty string from a validator as acceptance and any other as the error
    // message. Refusing empty names also lets the code after the parsing read an empty s.output as
    // "no -o given".
    return text.empty() ? "the file name is empty" : std::string();
}

// This is fixed text: the exit statuses, the size units and the 4 x grain limit are written out
// here, so a change to any of them in the code has to be carried over by hand.
const char* help_footer =
    "The permutation is new-to-old: perm[k] = i means that row and column i\n"
    "of the matrix go to position k, so A(perm, perm) is the matrix to\n"
    "factorise. -o writes perm[0], perm[1], ... one per line, counted from 0\n"
    "(from 1 with --one-based).\n"
    "\n"
    "The file may be gzip-compressed. Symmetric, skew-symmetric and Hermitian\n"
    "files are expanded to the full pattern; values are ignored. The ordering\n"
    "is computed for the pattern of A + A'.\n"
    "\n"
    "A METIS graph (a name ending in .graph or .graph.gz, or --format graph)\n"
    "is read as its adjacency matrix; its lists must be symmetric, without\n"
    "self loops or repeats, as METIS requires: a graph that breaks this is\n"
    "refused, not mended. It is ordered exactly as the Matrix Market file of\n"
    "the same pattern.\n"
    "\n"
    "--inverse writes the old-to-new permutation, iperm[perm[k]] = k, one\n"
    "per line and counted as -o counts.\n"
    "\n"
    "With several matrices, each is read, ordered and measured in turn and\n"
    "one summary table is printed (--json: an array of the documents a run\n"
    "on each would print; --csv: the table as CSV). A matrix that fails is\n"
    "reported and left out; the exit status is that of the first failure.\n"
    "-o, --inverse and --spy take one matrix.\n"
    "\n"
    "On a terminal, a line on standard error shows how far the reading, the\n"
    "ordering and the fill count have got, and is erased when each is done;\n"
    "--no-progress or --quiet turn it off.\n"
    "\n"
    "Before the entries are read, the memory the whole run will need is\n"
    "worked out from the size line; a matrix that needs more than this\n"
    "process may take (or than --max-memory, which can only lower that) is\n"
    "refused. Sizes are printed in decimal units (1 MB = 10^6 bytes).\n"
    "\n"
    "Result files are written under temporary names and renamed into place\n"
    "only when all of them are written, so a failed run replaces none.\n"
    "\n"
    "--threads N orders with kel_order_parallel (kel_l_order_parallel at 64\n"
    "bits) in place of kel_order. A matrix of at least 4 x grain rows is cut\n"
    "into pieces of at most grain rows, whose interiors are ordered\n"
    "concurrently and the separators between them last; a smaller one is\n"
    "ordered as kel_order orders it. It pays on matrices of 10^5 rows and\n"
    "more from 2D and 3D meshes, where it is faster on several cores and\n"
    "usually gives less fill; bands, random and small-world graphs are left\n"
    "whole. The result differs from kel_order's, but is the same for every\n"
    "N and on every run.\n"
    "\n"
    "Exit status: 0 on success, 1 if the input cannot be read, is malformed\n"
    "or needs more memory than there is, or the permutation file or the\n"
    "picture cannot be written, 2 for a bad command line (a result that\n"
    "would replace the input or another result included), 3 if the\n"
    "ordering fails. See kel(1) for more.";

}  // namespace

// Returns the exit status when the run should end here, after help, version or an error, and
// nullopt when the caller should go on with s. The options write straight into s during the parse,
// so after an error it may be partly filled. Checks on one value are validators, run while
// parsing; rules that join several options come afterwards.
std::optional<int> parse_command_line(int argc, char** argv, settings& s) {
    CLI::App app{
        "kel orders the rows and columns of a sparse matrix (a Matrix "
        "Market\ncoordinate file or a METIS graph) by approximate minimum "
        "degree, to\nreduce the fill of a later Cholesky, LDL' or LU "
        "factorisation, and\nprints the library's reports.",
        "kel"};
    app.set_version_flag(
        "--version", std::string("kel ") + KEL_TOOL_VERSION + " (library " +
                         std::to_string(KEL_VERSION_MAJOR) + "." +
                         std::to_string(KEL_VERSION_MINOR) + "." +
                         std::to_string(KEL_VERSION_RELEASE) + ", " + KEL_DATE +
                         ")");
    // Being required, a successful parse leaves at least one name in s.inputs, which the call of
    // front() further down relies on.
    app.add_option("matrix", s.inputs,
                   "Matrix Market coordinate file or METIS graph (named\n"
                   "*.graph), either may be gzip-compressed; - reads\n"
                   "standard input; several: one summary table of them")
        ->required()
        ->type_name("FILE");
    // The option keeps a reference to this string, so it has to live until the parse is over. It
    // is set before capture_default_str, which copies the value of that moment into the help.
    std::string format_text = "auto";
    app.add_option("--format", format_text,
                   "the kind of the input files: mtx (Matrix Market),\n"
                   "graph (METIS), auto: graph for names ending in\n"
                   ".graph or .graph.gz, else mtx")
        ->type_name("auto|mtx|graph")
        ->check(CLI::IsMember({"auto", "mtx", "graph"}).description(""))
        ->capture_default_str();
    // The default shown is whatever s.dense_row holds on entry, so the help follows the initial
    // value in settings.
    app.add_option("-d,--dense", s.dense_row,
                   "dense row parameter: rows of A + A' with more than\n"
                   "max(D * sqrt(n), 16) entries are ordered last;\n"
                   "negative: no row is dense")
        ->type_name("D")
        ->capture_default_str();
    // This takes a value, on or off, rather than being a bare flag, so that absorption can be
    // switched off. default_str only sets the text of the help and assigns nothing; it has to
    // agree with the initial value of s.aggressive.
    app.add_option("-a,--aggressive", s.aggressive, "aggressive absorption")
        ->type_name("on|off")
        ->default_str("on");
    // The empty description keeps CLI11 from adding its own list of the allowed values after the
    // type name, which already shows them.
    app.add_option("-i,--index", s.index_bits,
                   "index width of the library's routines (default: 32\n"
                   "when the matrix fits, else 64)")
        ->type_name("32|64")
        ->check(CLI::IsMember({32, 64}).description(""));
    // The pointer is kept because count() later tells whether the option was given.
    CLI::Option* output =
        app.add_option("-o,--output", s.output,
                       "write the permutation to FILE, perm[0], perm[1], ...\n"
                       "one per line: perm[k] = i means original row and\n"
                       "column i go to position k (new-to-old); -: to\n"
                       "standard output, in place of the reports")
            ->type_name("FILE")
            ->check(CLI::Validator(check_file_name, "", ""));
    CLI::Option* inverse =
        app.add_option("--inverse", s.inverse,
                       "write the inverse permutation to FILE, one per\n"
                       "line: iperm[i] = k means original row and column i\n"
                       "go to position k (old-to-new); -: to standard output")
            ->type_name("FILE")
            ->check(CLI::Validator(check_file_name, "", ""));
    CLI::Option* one_based =
        app.add_flag("--one-based", s.one_based,
                     "count the indices of the files of -o and --inverse\n"
                     "from 1, not 0");
    CLI::Option* json =
        app.add_flag("--json", s.json,
                     "print the statistics as JSON instead of the reports");
    CLI::Option* csv =
        app.add_flag("--csv", s.csv,
                     "print the summary table (one row per matrix) as CSV\n"
                     "instead of the reports")
            ->excludes(json);
    // Kept so that --quiet can exclude it: the fill figures would have nowhere to go.
    CLI::Option* fill =
        app.add_flag("--fill", s.fill,
                     "measure the exact fill: nonzeros of L, its largest\n"
                     "column and the flop counts, for this ordering and\n"
                     "for the natural order");
    CLI::Option* spy =
        app.add_option("--spy", s.spy,
                       "draw the patterns of A, of A(P,P) and of the\n"
                       "factor L of A(P,P) + A(P,P)' into a PNG file")
            ->type_name("FILE")
            ->check(CLI::Validator(check_file_name, "", ""));
    app.add_flag("--spy-natural", s.spy_natural,
                 "also draw the factor of the natural order")
        ->needs(spy);
    // Both ends of the range are allowed. The upper one comes from spy_max_panel while the help
    // spells out 2048, so the two have to change together.
    app.add_option("--spy-size", s.spy_size,
                   "largest side of each pattern in the picture, 16 to\n"
                   "2048 pixels; larger matrices are drawn as densities")
        ->type_name("PIXELS")
        ->check(CLI::Range(16, kel_tools::spy_max_panel).description(""))
        ->capture_default_str()
        ->needs(spy);
    app.add_option("--max-memory", s.max_memory_text,
                   "refuse a matrix whose ordering would need more than\n"
                   "SIZE bytes (suffixes K, M, G, T: powers of 1024; KB,\n"
                   "MB, GB, TB: of 1000); default: the memory available")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& text) {
                // The optional is tested for holding a value, not for being nonzero, so "0" passes
                // as a size. Only the text is stored here; it is converted after the parsing.
                return parse_size(text) ? std::string()
                                        : "not a size: '" + text + "'";
            },
            "", ""));
    CLI::Option* threads =
        app.add_option("-t,--threads", s.threads_text,
                       "order with kel_order_parallel on N threads, this\n"
                       "one included (0: one per processor this process\n"
                       "may run on); the result is the same for every N\n"
                       "(see below)")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& text) {
                    // As "0" yields an optional that holds 0, it counts as true and is accepted,
                    // which the meaning "one per processor" depends on.
                    return parse_threads(text)
                               ? std::string()
                               : "not a number of threads: '" + text +
                                     "' (0 or more; 0: one per processor)";
                },
                "", ""));
    // The default is shown in the help only: without --grain, s.grain is left as it was. Giving
    // --grain without --threads is a parse error through needs.
    app.add_option("--grain", s.grain_text,
                   "the most rows of a piece --threads orders on its own;\n"
                   "a matrix of fewer than 4 x N rows is not cut")
        ->type_name("N")
        ->default_str(std::to_string(KEL_DEFAULT_GRAIN))
        ->check(CLI::Validator(
            [](std::string& text) {
                return parse_grain(text) ? std::string()
                                         : "not a number of rows: '" + text +
                                               "' (1 or more)";
            },
            "", ""))
        ->needs(threads);
    app.add_flag("-q,--quiet", s.quiet, "print nothing on standard output")
        ->excludes(json)
        ->excludes(csv)
        ->excludes(fill);
    app.add_flag("--no-progress", s.no_progress,
                 "draw no progress line on standard error (it is drawn\n"
                 "only when that is a terminal, never with --quiet)");
    app.footer(help_footer);
    app.formatter(std::make_shared<help_formatter>());

    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers have to come first. Otherwise --help would be treated as a mistake and end with
    // exit_usage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return exit_ok;
    } catch (const CLI::CallForVersion& e) {
        // For this exception what() is the version string set above. It goes to standard output,
        // as the help does, since it is the result that was asked for.
        std::printf("%s\n", e.what());
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        complain("%s", e.what());
        std::fputs("Run 'kel --help' for the options.\n", stderr);
        return exit_usage;
    }
    // A mistake in how the options go together, found after the parsing.
    auto refuse = [](const std::string& message) {
        // Ends in the same way as a parse error, with the same hint and status, so a caller cannot
        // tell the two kinds of mistake apart by the exit status.
        complain("%s", message.c_str());
        std::fputs("Run 'kel --help' for the options.\n", stderr);
        return exit_usage;
    };
    // This cannot be declared with needs, which would demand both options, while either one of
    // them is enough here.
    if (one_based->count() > 0 && s.output.empty() && inverse->count() == 0)
        return refuse("--one-based requires --output or --inverse");
    // Each of these options names a single result file, so "kel a.mtx b.mtx -o p" is refused, with
    // the number 2 in the message, before any matrix is read.
    if (s.inputs.size() > 1 &&
        (output->count() > 0 || inverse->count() > 0 || spy->count() > 0))
        return refuse(
            "--output, --inverse and --spy write the results of one matrix; "
            "with " +
            std::to_string(s.inputs.size()) +
            " matrices, run kel once for each");
    s.input = s.inputs.front();
    // IsMember has let through only the three names, so the last branch stands for "auto" and no
    // unknown name can reach it.
    s.format = format_text == "mtx"     ? kel_tools::input_format::matrix_market
               : format_text == "graph" ? kel_tools::input_format::metis_graph
                                        : kel_tools::input_format::automatic;
    // An empty text means the option was absent, since its validator refuses an empty value. A
    // text that is present has already passed parse_size, so this second call yields a number.
    if (!s.max_memory_text.empty())
        s.max_memory = parse_size(s.max_memory_text);
    // An absent --threads leaves s.threads untouched, whereas "--threads 0" stores an optional
    // holding 0. Code that reads it has to test for a value first, or the two cases run together.
    if (!s.threads_text.empty()) s.threads = parse_threads(s.threads_text);
    if (!s.grain_text.empty()) s.grain = parse_grain(s.grain_text);
    return std::nullopt;
}

}  // namespace kel_command
