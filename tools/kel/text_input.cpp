// text_input.cpp - reading an input file through zlib for the kel
// command's readers, with messages that name the file and the line.
#include "text_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "mm_reader.hpp"

namespace kel_tools {

gz_source::gz_source(const std::string& path, const std::string& name)
    : name_(name) {
    errno = 0;
    if (path == "-") {
        int fd = dup(STDIN_FILENO);
        file_ = fd < 0 ? nullptr : gzdopen(fd, "rb");
        if (file_ == nullptr && fd >= 0) close(fd);
    } else {
        file_ = gzopen(path.c_str(), "rb");
    }
    if (file_ == nullptr) {
        const char* why = errno != 0 ? std::strerror(errno) : "out of memory";
        throw mm_error(name_, 0, std::string("cannot open: ") + why);
    }
    gzbuffer(file_, 1 << 18);
}

gz_source::~gz_source() {
    if (file_ != nullptr) gzclose_r(file_);
}

size_t gz_source::read(char* out, size_t size, int64_t lines_done,
                       bool nothing_read) {
    const unsigned ask = static_cast<unsigned>(
        std::min<size_t>(size, std::numeric_limits<int>::max()));
    errno = 0;
    int got = gzread(file_, out, ask);
    if (got < 0) fail_read(lines_done, nothing_read);
    if (got == 0) {
        // zlib reports a cut-off compressed stream only through gzerror.
        int code = Z_OK;
        gzerror(file_, &code);
        if (code != Z_OK && code != Z_STREAM_END)
            fail_read(lines_done, nothing_read);
    }
    if (progress_) progress_(static_cast<int64_t>(gzoffset(file_)));
    return static_cast<size_t>(got);
}

void gz_source::fail(int64_t line, const std::string& message) const {
    throw mm_error(name_, line, message);
}

void gz_source::fail_read(int64_t lines_done, bool nothing_read) {
    int code = Z_OK;
    const char* what = gzerror(file_, &code);
    std::string message;
    if (code == Z_ERRNO)
        message = std::string("read error: ") + std::strerror(errno);
    else if (code == Z_BUF_ERROR)
        message = "compressed data ends early (truncated gzip file)";
    else
        message = std::string("corrupt compressed data: ") + what;
    // The fault lies in the line being read, the one after the last
    // complete line; a file that cannot be read at all has no line.
    int64_t line = code == Z_ERRNO && nothing_read ? 0 : lines_done + 1;
    throw mm_error(name_, line, message);
}

std::string quote_word(std::string_view word) {
    constexpr size_t longest = 32;
    std::string out = "'";
    for (size_t i = 0; i < word.size() && i < longest; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (word.size() > longest) out += "...";
    return out + "'";
}

}  // namespace kel_tools
