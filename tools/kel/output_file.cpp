// output_file.cpp - result files of the kel command published by rename.
#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kel_tools {

namespace {

// Whether the path names something that is neither absent, nor a regular
// file, nor a directory: what is written in place.
bool written_in_place(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    return !(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

output_file::output_file(std::string path) : path_(std::move(path)) {}

output_file::~output_file() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool output_file::writable() {
    if (written_in_place(path_)) {
        if (access(path_.c_str(), W_OK) == 0) return true;
        error_ = std::strerror(errno);
        return false;
    }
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
    in_place_ = written_in_place(path_);
    if (in_place_) {
        file_ = std::fopen(path_.c_str(), mode);
        if (file_ == nullptr) error_ = std::strerror(errno);
        return file_;
    }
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
    if (in_place_) {
        committed_ = true;
        return true;
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace kel_tools
