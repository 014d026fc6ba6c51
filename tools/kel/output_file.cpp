// output_file.cpp - result files of the kel command published by rename.
#include "output_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kel_tools {

namespace {

// The temporary files open at a time (the command has at most two), kept
// where a signal handler can read them: a run ended by a signal it could
// catch removes them before it dies as the signal would have it die.
constexpr int temp_slots = 4;
constexpr size_t temp_name_size = 4096;
char temp_names[temp_slots][temp_name_size];
volatile std::sig_atomic_t temp_in_use[temp_slots];

// The signals that end a run from outside (^C, kill, a hang-up) or that a
// write raises at the file size limit.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

void remove_temp_files(int signal) {
    for (int k = 0; k < temp_slots; ++k)
        if (temp_in_use[k]) unlink(temp_names[k]);
    // The handler was reset on entry; the signal, held until it returns,
    // then ends the process.
    raise(signal);
}

// Installs the handler for each signal that still has its default action
// (one that is ignored, as under nohup, stays ignored). Once per process.
void install_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : cleanup_signals) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = remove_temp_files;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

// The slot holding the name, or -1 when there was none free (or the name is
// too long to keep; the file is then only removed by the destructor).
int remember_temp(const std::string& name) {
    if (name.size() >= temp_name_size) return -1;
    install_cleanup();
    for (int k = 0; k < temp_slots; ++k) {
        if (temp_in_use[k]) continue;
        std::memcpy(temp_names[k], name.c_str(), name.size() + 1);
        // The name is whole before a handler can see the slot in use.
        std::atomic_signal_fence(std::memory_order_release);
        temp_in_use[k] = 1;
        return k;
    }
    return -1;
}

void forget_temp(int slot) {
    if (slot >= 0) temp_in_use[slot] = 0;
}

// Where a result is published: a symbolic link that leads to a regular
// file is followed to it, so that the file is replaced whole, by rename, and
// the link stays; any other name is taken as it is.
std::string publish_path(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return path;
    }
    char* const real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved(real);
    free(real);
    return resolved;
}

// Whether the path names something that is neither absent, nor a regular
// file, nor a directory (a device, a FIFO, a link to one of them or to
// nothing): what is written in place.
bool written_in_place(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    return !(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

output_file::output_file(std::string path)
    : path_(publish_path(std::move(path))) {}

output_file::~output_file() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
    forget_temp(temp_slot_);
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
    temp_slot_ = remember_temp(temp_path_);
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
    forget_temp(std::exchange(temp_slot_, -1));
    return true;
}

}  // namespace kel_tools
