// output_file.hpp - a result file of the kel command (the permutation, the
// picture) written under a temporary name beside its final one and
// published by a rename, so that a failed run leaves neither a partial file
// nor a clobbered old one. A symbolic link to a regular file publishes at
// the file it leads to, keeping the link. A name that is neither a regular
// file nor free (a device such as /dev/null or /dev/stdout, a FIFO, a link
// to one or to nothing) is written in place instead: a rename would put a
// new file where it stands.
// A run ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ (left at their default
// action) removes its temporary files on the way.
#ifndef KEL_TOOLS_KEL_OUTPUT_FILE_HPP
#define KEL_TOOLS_KEL_OUTPUT_FILE_HPP

#include <cstdio>
#include <string>

namespace kel_tools {

class output_file {
  public:
    explicit output_file(std::string path);
    // Removes the temporary file unless commit() published it.
    ~output_file();

    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Whether the directory of the file can take it and no directory stands
    // in its place, so that a run that could not publish its result fails
    // before the work; false with error() set if not. Creates nothing.
    bool writable();

    // Creates the temporary file (in the directory of the final one, so the
    // rename cannot cross file systems), or for a name written in place
    // opens that, with fopen's `mode`; null with error() set if it cannot.
    std::FILE* open(const char* mode);

    // Flushes and closes the stream open() gave and renames the file to its
    // final name; false with error() set if any of it failed, in which case
    // the temporary file goes when the object does.
    bool commit();

    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::string temp_path_;
    std::string error_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
    bool in_place_ = false;  // set by open()
    int temp_slot_ = -1;     // where a signal handler finds temp_path_
};

}  // namespace kel_tools

#endif  // KEL_TOOLS_KEL_OUTPUT_FILE_HPP
