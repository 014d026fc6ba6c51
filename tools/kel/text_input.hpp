// text_input.hpp - the bytes of an input file for the kel command's readers
// (Matrix Market and METIS graph): plain or gzip-compressed alike, or
// standard input, with the failures of the reading turned into mm_error.
#ifndef KEL_TOOLS_TEXT_INPUT_HPP
#define KEL_TOOLS_TEXT_INPUT_HPP

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kel_tools {

// Bytes from a file through zlib, whose gzread passes files that are not
// gzip-compressed through unchanged, so one path serves both.
class gz_source {
  public:
    // Opens path ("-": standard input); name is the file in messages.
    // Throws mm_error if it cannot be opened.
    gz_source(const std::string& path, const std::string& name);
    ~gz_source();

    gz_source(const gz_source&) = delete;
    gz_source& operator=(const gz_source&) = delete;

    // Reads up to size bytes; 0 at the end of the input. lines_done is the
    // number of complete lines taken so far, and nothing_read whether any
    // byte came before, for the message of a failed read.
    size_t read(char* out, size_t size, int64_t lines_done, bool nothing_read);

    // Called after every read with the bytes of the file taken so far (the
    // compressed bytes of a gzip file), for a progress display.
    void on_progress(std::function<void(int64_t)> call) {
        progress_ = std::move(call);
    }

    // Throws mm_error for this file at line (0: no line).
    [[noreturn]] void fail(int64_t line, const std::string& message) const;

  private:
    [[noreturn]] void fail_read(int64_t lines_done, bool nothing_read);

    std::string name_;
    gzFile file_ = nullptr;
    std::function<void(int64_t)> progress_;
};

// A word quoted for a message: bounded in length and with unprintable bytes
// replaced, since the input may be anything at all.
std::string quote_word(std::string_view word);

}  // namespace kel_tools

#endif  // KEL_TOOLS_TEXT_INPUT_HPP
