// output_file.cpp - result files of the kel command published by rename.
#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kel_tools {

output_file::output_file(std::string path) : path_(std::move(path)) {}

output_file::~output_file() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool output_file::writable() {
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path_.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // A directory of that name would refuse the rename at the very end.
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error_ = std::strerror(EISDIR);
        return false;
    }
    return true;
}

std::FILE* output_file::open(const char* mode) {
    temp_path_ = path_ + ".tmp-XXXXXX";
    const int fd = mkstemp(temp_path_.data());
    if (fd < 0) {
        error_ = std::strerror(errno);
        temp_path_.clear();
        return nullptr;
    }
    // mkstemp creates the file private to its owner; give it the mode any
    // new file of this user would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, mode);
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        close(fd);
    }
    return file_;
}

bool output_file::commit() {
    if (file_ == nullptr) return false;
    errno = 0;
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int saved = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        error_ = std::strerror(saved != 0 ? saved : errno);
        return false;
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace kel_tools
