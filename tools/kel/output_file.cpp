// output_file.cpp - result files of the kel command published by rename.
#include "output_file.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kel_tools {

namespace {

// The temporary files open at a time (the command has a few results), kept
// where a signal handler can read them: a run ended by a signal it could
// catch removes them before it dies as the signal would have it die.
constexpr int temp_slots = 4;
constexpr size_t temp_name_size = 4096;
char temp_names[temp_slots][temp_name_size];
volatile std::sig_atomic_t temp_in_use[temp_slots];

// The signals whose default action ends the process, those that end a run
// from outside (^C, kill, a hang-up, a closed pipe, a timer) and those a
// fault or the file size limit raises; the real-time signals are added when
// the handlers are installed.
constexpr int cleanup_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void remove_temp_files(int signal) {
    for (int k = 0; k < temp_slots; ++k)
        if (temp_in_use[k]) unlink(temp_names[k]);
    // The handler was reset on entry; the signal, held until it returns,
    // then ends the process.
    raise(signal);
}

// Installs the handler for each signal that still has its default action
// (one that is ignored, as under nohup, stays ignored). Once per process.
void install_cleanup_on(int signal) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 ||
        (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
        return;
    struct sigaction action = {};
    action.sa_handler = remove_temp_files;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

void install_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : cleanup_signals) install_cleanup_on(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        install_cleanup_on(signal);
#endif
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

// The directory part of a name ("." for none) and the name within it.
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "."
           : slash == 0               ? "/"
                                      : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a chain of symbolic links leads to, followed link by link (a
// relative target is taken from the link's directory), so that a dangling
// link gives the name of the file it would lead to. The name itself when it
// is not a link, or when the chain loops.
std::string link_target(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(4096, '\0');
        const ssize_t length =
            readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return path;
        target.resize(static_cast<size_t>(length));
        current = target[0] == '/' ? target : dir_of(current) + "/" + target;
    }
    return path;
}

// Where a result is published: a symbolic link that leads to a regular
// file, or to nothing, is followed, so that the file is replaced whole (or
// created) by rename and the link stays; any other name is taken as it is.
std::string publish_path(const std::string& path) {
    if (path == "-") return path;
    const std::string target = link_target(path);
    if (target == path) return path;
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
        return errno == ENOENT ? target : path;
    if (!S_ISREG(st.st_mode)) return path;
    char* const real = realpath(target.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved(real);
    free(real);
    return resolved;
}

// Whether the path names something that is neither absent, nor a regular
// file, nor a directory (a device, a FIFO, a link to one of them): what is
// written in place.
bool written_in_place(const std::string& path) {
    if (path == "-") return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The longest name the directory takes.
size_t name_max(const std::string& dir) {
    const long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : 255;
}

}  // namespace

output_file::output_file(std::string path)
    : path_(publish_path(std::move(path))) {}

output_file::~output_file() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
    forget_temp(temp_slot_);
}

bool output_file::writable() {
    if (is_standard_output()) return true;
    if (written_in_place(path_)) {
        if (access(path_.c_str(), W_OK) == 0) return true;
        error_ = std::strerror(errno);
        return false;
    }
    const std::string dir = dir_of(path_);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // A directory of that name would refuse the rename at the very end, as
    // would a name longer than the directory takes.
    struct stat st;
    const int found = stat(path_.c_str(), &st) == 0 ? 0 : errno;
    if (found == 0 ? S_ISDIR(st.st_mode) : found != ENOENT) {
        error_ = std::strerror(found == 0 ? EISDIR : found);
        return false;
    }
    if (base_of(path_).size() > name_max(dir)) {
        error_ = std::strerror(ENAMETOOLONG);
        return false;
    }
    return true;
}

std::FILE* output_file::open(const char* mode) {
    in_place_ = written_in_place(path_);
    if (is_standard_output()) {
        file_ = stdout;
        return file_;
    }
    if (in_place_) {
        file_ = std::fopen(path_.c_str(), mode);
        if (file_ == nullptr) error_ = std::strerror(errno);
        return file_;
    }
    // NAME.tmp-XXXXXX beside NAME, or a short name in the same directory
    // when that would be too long for it.
    const std::string suffix = ".tmp-XXXXXX";
    const std::string base = base_of(path_);
    temp_path_ = base.size() + suffix.size() <= name_max(dir_of(path_))
                     ? path_ + suffix
                     : path_.substr(0, path_.size() - base.size()) + ".kel" +
                           suffix;
    // Signals are held from the moment the file exists until its name is
    // where the handler finds it, so that none can end the run between the
    // two and leave the file behind.
    install_cleanup();
    sigset_t every, before;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, &before);
    const int fd = mkstemp(temp_path_.data());
    const int made = errno;
    if (fd >= 0) temp_slot_ = remember_temp(temp_path_);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        error_ = std::strerror(made);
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

bool output_file::finish() {
    if (file_ == nullptr) return finished_;
    errno = 0;
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int saved = errno;
    bool closed = true;
    if (file_ != stdout) closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        error_ = std::strerror(saved != 0 ? saved : errno);
        return false;
    }
    finished_ = true;
    return true;
}

bool output_file::publish() {
    if (!finished_) return false;
    if (committed_) return true;
    if (!in_place_ &&
        std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    committed_ = true;
    forget_temp(std::exchange(temp_slot_, -1));
    return true;
}

namespace {

// What a result file is, for telling whether two names are one file.
struct file_identity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // the directory's real path and the name in it
};

file_identity identity_of(const std::string& path) {
    file_identity id;
    const std::string target = publish_path(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    char* const real = realpath(dir_of(target).c_str(), nullptr);
    id.name = (real ? std::string(real) : dir_of(target)) + "/" +
              base_of(target);
    free(real);
    return id;
}

// Whether the two are one file that a result would replace (two names of a
// device, such as /dev/null, are not).
bool same_file(const file_identity& a, const file_identity& b) {
    if (a.exists && b.exists)
        return a.regular && b.regular && a.device == b.device &&
               a.inode == b.inode;
    return !a.exists && !b.exists && a.name == b.name;
}

}  // namespace

std::string output_conflict(const std::string& input,
                            const std::vector<named_output>& outputs) {
    struct stat in;
    const bool have_input = input == "-" ? fstat(STDIN_FILENO, &in) == 0
                                         : stat(input.c_str(), &in) == 0;
    std::vector<file_identity> ids;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const named_output& o = outputs[k];
        const std::string what = o.option + " " + o.path + ": ";
        if (o.path == "-") {
            for (size_t e = 0; e < k; ++e)
                if (outputs[e].path == "-")
                    return what + outputs[e].option +
                           " also writes to standard output; only one "
                           "result can go there";
            ids.emplace_back();
            continue;
        }
        ids.push_back(identity_of(o.path));
        const file_identity& id = ids.back();
        if (have_input && S_ISREG(in.st_mode) && id.exists && id.regular &&
            id.device == in.st_dev && id.inode == in.st_ino)
            return what +
                   "is the matrix file being read; refusing to replace it";
        for (size_t e = 0; e < k; ++e)
            if (outputs[e].path != "-" && same_file(ids[e], id))
                return what + "is also the file of " + outputs[e].option +
                       "; each result needs a file of its own";
    }
    return {};
}

}  // namespace kel_tools
