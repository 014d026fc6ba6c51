// output_file.hpp - a result file of the kel command (the permutation, the
// picture) written under a temporary name beside its final one and
// published by a rename, so that a failed run leaves neither a partial file
// nor a clobbered old one. A run with several results finishes every one of
// them before it publishes any (finish(), then publish()), so that a run
// that fails on one replaces none.
//
// A symbolic link is written through: the result is published at the file
// it leads to, which is created when the link dangles, and the link stays.
// A name that is neither a regular file nor free (a device such as
// /dev/null or /dev/stdout, a FIFO, a link to one) is written in place
// instead: a rename would put a new file where it stands. The name "-" is
// standard output.
//
// A run ended by a signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, ...) and which is
// still at that action removes its temporary files on the way.
#ifndef KEL_TOOLS_KEL_OUTPUT_FILE_HPP
#define KEL_TOOLS_KEL_OUTPUT_FILE_HPP

#include <cstdio>
#include <string>
#include <vector>

namespace kel_tools {

class output_file {
  public:
    explicit output_file(std::string path);
    // Removes the temporary file unless publish() renamed it.
    ~output_file();

    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Whether the directory of the file can take it, its name is not too
    // long for it and no directory stands in its place, so that a run that
    // could not publish its result fails before the work; false with
    // error() set if not. Creates nothing.
    bool writable();

    // Creates the temporary file (in the directory of the final one, so the
    // rename cannot cross file systems), or for a name written in place
    // opens that, with fopen's `mode`; standard output for "-". Null with
    // error() set if it cannot.
    std::FILE* open(const char* mode);

    // Flushes and closes the stream open() gave (standard output is only
    // flushed); false with error() set if any write failed, in which case
    // the temporary file goes when the object does.
    bool finish();

    // Renames the finished file to its final name; false with error() set
    // if that fails.
    bool publish();

    // finish(), then publish().
    bool commit() { return finish() && publish(); }

    bool is_standard_output() const { return path_ == "-"; }

    // Where the result goes: the name given with its symbolic links
    // followed, "-" for standard output.
    const std::string& path() const { return path_; }

    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::string temp_path_;
    std::string error_;
    std::FILE* file_ = nullptr;
    bool finished_ = false;
    bool committed_ = false;
    bool in_place_ = false;  // set by open()
    int temp_slot_ = -1;     // where a signal handler finds temp_path_
};

// One result file of a run, as the command line names it: the option and
// the file name.
struct named_output {
    std::string option;  // "-o", "--spy", ...
    std::string path;
};

// Checks, before any work, that no result would replace the input (the
// same file after symbolic links are followed, including one reached by
// another name or a hard link; "-" for standard input) nor another result
// (two results on standard output included). Returns the message for the
// first conflict, empty if there is none.
std::string output_conflict(const std::string& input,
                            const std::vector<named_output>& outputs);

}  // namespace kel_tools

#endif  // KEL_TOOLS_KEL_OUTPUT_FILE_HPP
