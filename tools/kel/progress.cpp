// progress.cpp - the progress line of the kel command, written with write(2)
// straight to the terminal, apart from the buffered standard streams.
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kel_command {

namespace {

// Carriage return and "erase to the end of the line".
constexpr char erase_line[] = "\r\033[K";

// The redraws are at most this often.
constexpr std::chrono::milliseconds redraw_every(100);

void write_all(int fd, const char* p, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, p, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // a progress line lost is no failure
        p += done;
        size -= static_cast<size_t>(done);
    }
}

// The width of the terminal; a line as long would wrap, and a wrapped line
// is not erased by a carriage return.
size_t terminal_width(int fd) {
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB",
                  static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

progress::progress(bool wanted, int fd) {
    if (wanted && isatty(fd)) fd_ = fd;
}

progress::~progress() { finish(); }

void progress::draw(const std::string& line) {
    std::string text = erase_line + line;
    const size_t width = terminal_width(fd_);
    const size_t room = width > 1 ? width - 1 : 1;
    if (line.size() > room) text = erase_line + line.substr(0, room);
    write_all(fd_, text.data(), text.size());
    drawn_ = true;
    last_draw_ = clock::now();
}

void progress::erase() {
    if (!drawn_) return;
    write_all(fd_, erase_line, sizeof erase_line - 1);
    drawn_ = false;
}

void progress::reading(const std::string& name, int64_t bytes, int64_t total) {
    if (!active()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const clock::time_point now = clock::now();
    if (drawn_ && now - last_draw_ < redraw_every) return;
    if (!drawn_) std::fflush(stdout);
    std::string line = "kel: reading " + name + ": " + megabytes(bytes);
    if (total > 0) {
        const int64_t percent = bytes >= total ? 100 : 100 * bytes / total;
        line +=
            " of " + megabytes(total) + " (" + std::to_string(percent) + "%)";
    }
    draw(line);
}

void progress::timed(const std::string& label) {
    if (!active()) return;
    finish();
    // What the reports wrote so far goes out before the line is drawn.
    std::fflush(stdout);
    {
        // The first line is drawn here, so that a step shows even when it
        // ends before the thread runs.
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        step_start_ = clock::now();
        stop_ = false;
        draw("kel: " + label_ + ": 0.0 s");
    }
    try {
        ticker_ = std::thread([this] { tick(); });
    } catch (const std::system_error&) {
        // No thread to spare: the step goes without its line.
    }
}

void progress::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, redraw_every, [this] { return stop_; });
        if (stop_) return;
        const double seconds =
            std::chrono::duration<double>(clock::now() - step_start_).count();
        char time[32];
        std::snprintf(time, sizeof time, ": %.1f s", seconds);
        draw("kel: " + label_ + time);
    }
}

void progress::finish() {
    if (!active()) return;
    if (ticker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ticker_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    erase();
}

}  // namespace kel_command
