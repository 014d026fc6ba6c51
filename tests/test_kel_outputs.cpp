// test_kel_outputs.cpp - the kel command's result files (the permutation,
// the picture): never written over the input or over each other, names up
// to the longest a directory takes, "-" for standard output, symbolic links
// written through, and a failed or killed run that replaces nothing and
// leaves no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

using kel_test::read_file;
using kel_test::run_result;

const std::string examples = KEL_EXAMPLES_DIR;

const std::string& scratch_dir() { return kel_test::scratch_dir("kel_outputs"); }

// A fresh, empty directory of the scratch area.
std::string fresh_dir(const std::string& name) {
    const std::string dir = scratch_dir() + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

run_result run_kel(const std::vector<std::string>& args,
                   const std::string& stdin_file = "/dev/null",
                   const std::string& shell_prefix = "") {
    return kel_test::run_program(KEL_COMMAND, args, scratch_dir(), stdin_file,
                                 shell_prefix);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The permutation of can_62 as the command writes it.
const std::string& can_62_permutation() {
    static const std::string text = [] {
        const std::string path = scratch_dir() + "/can_62.perm";
        const run_result r = run_kel({"-q", "-o", path, examples + "/can_62.mtx"});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(path);
    }();
    return text;
}

// ---- results that would replace the input or each other --------------------

struct conflict_case {
    const char* name;
    // The arguments; "@" stands for the case's directory.
    std::vector<std::string> args;
    const char* message;       // in the one line on standard error
    const char* stdin_file;    // "@/..." or empty for /dev/null
};

void PrintTo(const conflict_case& c, std::ostream* os) { *os << c.name; }

class output_conflict : public ::testing::TestWithParam<conflict_case> {};

// In dir: m.mtx (a matrix), m.mtx.gz (it compressed), l.mtx (a link to
// m.mtx), h.mtx (a hard link to it), dangling (a link to the free name
// new.txt). A result naming the input, by whatever name, or the file of
// another result is refused before any work: exit 2, one line naming the
// option, and every file as it was, with nothing new beside them.
TEST_P(output_conflict, is_refused_before_any_work) {
    const conflict_case& c = GetParam();
    const std::string dir = fresh_dir(std::string("conflict_") + c.name);
    const std::string matrix = read_file(examples + "/can_62.mtx");
    std::ofstream(dir + "/m.mtx", std::ios::binary) << matrix;
    gzFile gz = gzopen((dir + "/m.mtx.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, matrix.data(), static_cast<unsigned>(matrix.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
    const std::string compressed = read_file(dir + "/m.mtx.gz");
    fs::create_symlink("m.mtx", dir + "/l.mtx");
    fs::create_hard_link(dir + "/m.mtx", dir + "/h.mtx");
    fs::create_symlink("new.txt", dir + "/dangling");
    const std::vector<std::string> before = files_in(dir);

    const auto expand = [&](std::string s) {
        if (!s.empty() && s[0] == '@') s = dir + s.substr(1);
        return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const run_result r = run_kel(
        args, *c.stdin_file ? expand(c.stdin_file) : std::string("/dev/null"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(dir + "/m.mtx"), matrix);
    EXPECT_EQ(read_file(dir + "/m.mtx.gz"), compressed);
    EXPECT_EQ(files_in(dir), before);
}

const char* const is_input = "is the matrix file being read";

INSTANTIATE_TEST_SUITE_P(
    every_way, output_conflict,
    ::testing::Values(
        conflict_case{"same_name", {"-q", "-o", "@/m.mtx", "@/m.mtx"},
                      is_input, ""},
        conflict_case{"output_through_a_link",
                      {"-q", "-o", "@/l.mtx", "@/m.mtx"}, is_input, ""},
        conflict_case{"input_through_a_link",
                      {"-q", "-o", "@/m.mtx", "@/l.mtx"}, is_input, ""},
        conflict_case{"hard_link", {"-q", "-o", "@/h.mtx", "@/m.mtx"},
                      is_input, ""},
        conflict_case{"compressed_input",
                      {"-q", "-o", "@/m.mtx.gz", "@/m.mtx.gz"}, is_input, ""},
        conflict_case{"picture_over_the_input",
                      {"-q", "--spy", "@/m.mtx", "@/m.mtx"}, is_input, ""},
        conflict_case{"inverse_over_the_input",
                      {"-q", "--inverse", "@/l.mtx", "@/m.mtx"}, is_input, ""},
        conflict_case{"inverse_over_the_permutation",
                      {"-q", "-o", "@/p", "--inverse", "@/p", "@/m.mtx"},
                      "is also the file of -o", ""},
        conflict_case{"standard_input", {"-q", "-o", "@/m.mtx", "-"},
                      is_input, "@/m.mtx"},
        conflict_case{"both_results_one_name",
                      {"-q", "-o", "@/x", "--spy", "@/x", "@/m.mtx"},
                      "is also the file of -o; each result needs a file of its own",
                      ""},
        conflict_case{"both_results_one_new_file_through_a_link",
                      {"-q", "-o", "@/new.txt", "--spy", "@/dangling",
                       "@/m.mtx"},
                      "is also the file of -o", ""},
        conflict_case{"both_permutations_on_standard_output",
                      {"-o", "-", "--inverse", "-", "@/m.mtx"},
                      "--inverse -: -o also writes to standard output", ""},
        conflict_case{"both_results_on_standard_output",
                      {"-o", "-", "--spy", "-", "@/m.mtx"},
                      "--spy -: -o also writes to standard output", ""},
        conflict_case{"json_beside_a_result_on_standard_output",
                      {"--json", "-o", "-", "@/m.mtx"},
                      "--json prints on standard output, where -o - writes", ""},
        conflict_case{"csv_beside_a_result_on_standard_output",
                      {"--csv", "--inverse", "-", "@/m.mtx"},
                      "--csv prints on standard output, where --inverse - writes", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- names ------------------------------------------------------------------

// A result's name of up to the most a directory takes (255 bytes here) is
// written, although its temporary name beside it would be longer; a longer
// one is refused before any work.
TEST(kel_outputs, names_up_to_the_longest_are_written_longer_refused) {
    const std::string dir = fresh_dir("long_names");
    const long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 20);
    for (const long length : {most - 11, most - 10, most - 1, most}) {
        SCOPED_TRACE(length);
        const std::string perm = dir + "/" + std::string(length, 'p');
        const std::string picture = dir + "/" + std::string(length, 's');
        const run_result r = run_kel(
            {"-q", "-o", perm, "--spy", picture, examples + "/can_62.mtx"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(perm), can_62_permutation());
        EXPECT_EQ(read_file(picture).substr(0, 4), "\x89PNG");
        EXPECT_EQ(files_in(dir).size(), 2u);
        fs::remove(perm);
        fs::remove(picture);
    }
    for (const char* option : {"-o", "--spy"}) {
        const std::string name = dir + "/" + std::string(most + 1, 'x');
        const run_result r =
            run_kel({"-q", option, name, examples + "/can_62.mtx"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "File name too long")) << r.err;
        EXPECT_TRUE(files_in(dir).empty());
    }
}

// "-" is standard output, which then carries the permutation alone; an
// empty name is a bad command line, not a run that writes nothing.
TEST(kel_outputs, dash_is_standard_output_and_an_empty_name_is_refused) {
    const std::string dir = fresh_dir("dash");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-o", "-"}, {"-q", "-o", "-"},
          {"-o", "-", "--spy", dir + "/p.png"}}) {
        std::vector<std::string> args = options;
        args.push_back(examples + "/can_62.mtx");
        const run_result r = run_kel(args, "/dev/null", "cd " +
                                     kel_test::shell_quote(dir) + " && ");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, can_62_permutation());
    }
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"p.png"});

    const run_result one_based =
        run_kel({"--one-based", "-o", "-", examples + "/can_62.mtx"},
                "/dev/null", "cd " + kel_test::shell_quote(dir) + " && ");
    EXPECT_EQ(one_based.status, 0) << one_based.err;
    std::istringstream zero(can_62_permutation()), one(one_based.out);
    for (int64_t a, b; zero >> a && one >> b;) EXPECT_EQ(b, a + 1);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"p.png"});

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "", examples + "/can_62.mtx"},
          {"--one-based", "-o", "", examples + "/can_62.mtx"},
          {"--spy", "", examples + "/can_62.mtx"}}) {
        const run_result r = run_kel(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "the file name is empty")) << r.err;
    }
}

// --csv on one matrix still writes the files asked for beside its table.
TEST(kel_outputs, a_summary_of_one_matrix_writes_its_result_files) {
    const std::string dir = fresh_dir("csv");
    const run_result r = run_kel({"--csv", "-o", dir + "/perm.txt",
                                  examples + "/can_62.mtx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "can_62.mtx,62,")) << r.out;
    EXPECT_EQ(read_file(dir + "/perm.txt"), can_62_permutation());
}

// A symbolic link that leads nowhere is written through: the file it names
// is created and the link stays. One whose target's directory is missing
// is refused before the work.
TEST(kel_outputs, a_dangling_link_is_written_through) {
    const std::string dir = fresh_dir("dangling");
    fs::create_directories(dir + "/sub");
    fs::create_symlink("sub/perm.txt", dir + "/perm.link");
    fs::create_symlink(dir + "/spy.png", dir + "/spy.link");
    const run_result r = run_kel({"-q", "-o", dir + "/perm.link", "--spy",
                                  dir + "/spy.link", examples + "/can_62.mtx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/perm.link"));
    EXPECT_TRUE(fs::is_symlink(dir + "/spy.link"));
    EXPECT_EQ(read_file(dir + "/sub/perm.txt"), can_62_permutation());
    EXPECT_EQ(read_file(dir + "/spy.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{
                                 "perm.link", "spy.link", "spy.png", "sub"}));

    fs::create_symlink("missing/perm.txt", dir + "/nowhere.link");
    const run_result nowhere =
        run_kel({"-q", "-o", dir + "/nowhere.link", examples + "/can_62.mtx"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(contains(nowhere.err,
                         "cannot write the permutation file: No such file"))
        << nowhere.err;
}

// ---- failed and killed runs ---------------------------------------------------

// A run that fails to write one result publishes none: the other result's
// old file stays as it was, with no temporary file beside it.
TEST(kel_outputs, a_failed_run_replaces_no_result) {
    const std::string dir = fresh_dir("failed");
    struct failing {
        std::vector<std::string> args;
        const char* kept;
        const char* message;
    };
    for (const failing& f : {
             failing{{"--spy", dir + "/keep", "-o", "/dev/full"}, "keep",
                     "/dev/full: cannot write the permutation file: "},
             failing{{"-o", dir + "/keep", "--spy", "/dev/full"}, "keep",
                     "/dev/full: cannot write the picture: "},
             failing{{"-o", dir + "/keep", "--inverse", "/dev/full"}, "keep",
                     "/dev/full: cannot write the inverse permutation file: "},
         }) {
        SCOPED_TRACE(f.message);
        std::ofstream(dir + "/" + f.kept) << "kept\n";
        std::vector<std::string> args = f.args;
        args.insert(args.begin(), "-q");
        args.push_back(examples + "/can_62.mtx");
        const run_result r = run_kel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, f.message)) << r.err;
        EXPECT_EQ(read_file(dir + "/" + f.kept), "kept\n");
        EXPECT_EQ(files_in(dir), std::vector<std::string>{f.kept});
    }
}

// A run ended by any signal whose default action ends the process takes
// its temporary files with it and still dies of that signal. The run is
// caught with its picture written under a temporary name and not yet
// published: it waits to open the FIFO its permutation goes into, which
// nothing reads. A signal the run was started with ignored stays ignored.
TEST(kel_outputs, a_signal_leaves_no_temporary_file) {
    const std::string dir = fresh_dir("signals");
    const std::string fifo = dir + "/perm.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string input = examples + "/can_62.mtx";
    const std::string picture = dir + "/spy.png";
    for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGTERM, SIGHUP, SIGINT,
                             SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(KEL_COMMAND, KEL_COMMAND, "-q", "--spy", picture.c_str(),
                  "-o", fifo.c_str(), input.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for the picture's temporary file.
        bool waiting = false;
        for (int k = 0; k < 3000 && !waiting; ++k) {
            waiting = files_in(dir).size() == 2;
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(waiting) << "no temporary file appeared";
        int status = 0;
        if (kill(child, signal) != 0) {
            // Not a signal this process may send (valgrind keeps the last
            // real-time signal for itself).
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            fs::remove_all(dir);
            fs::create_directories(dir);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            continue;
        }
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "status " << status;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"perm.fifo"});
    }

    // Started with SIGHUP ignored (as under nohup): a hang-up passes it by.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(KEL_COMMAND, KEL_COMMAND, "-q", "--spy", picture.c_str(), "-o",
              fifo.c_str(), input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int k = 0; k < 3000 && files_in(dir).size() != 2; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "a hang-up ended it";
    kill(child, SIGTERM);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"perm.fifo"});
}

}  // namespace
