// progress.hpp - the kel command's progress line on standard error for long
// runs: how much of the file is read, how long the ordering and the fill
// count have taken. Drawn only on a terminal, at most ten times a second,
// and erased when each step ends, so that nothing of it is left among the
// reports or the messages.
#ifndef KEL_TOOLS_KEL_PROGRESS_HPP
#define KEL_TOOLS_KEL_PROGRESS_HPP

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kel_command {

class progress {
  public:
    // Draws on file descriptor fd when wanted and fd is a terminal;
    // otherwise every call does nothing.
    explicit progress(bool wanted, int fd = 2);
    ~progress();

    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    bool active() const { return fd_ >= 0; }

    // The reading of name has taken bytes of total (total < 0: the size is
    // not known, as for a pipe).
    void reading(const std::string& name, int64_t bytes, int64_t total);

    // A step whose only measure is its time ("ordering m.mtx"): the line
    // shows the label and the seconds since this call, redrawn by a thread
    // of its own until finish().
    void timed(const std::string& label);

    // Ends the step: the line is erased (if anything was drawn) and the
    // timing thread, if any, stopped. Called before anything else is
    // written to the terminal.
    void finish();

  private:
    using clock = std::chrono::steady_clock;

    void draw(const std::string& line);  // with mutex_ held
    void erase();                        // with mutex_ held
    void tick();

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
    bool stop_ = false;
    bool drawn_ = false;
    clock::time_point last_draw_{};
    clock::time_point step_start_{};
    std::string label_;
};

// Ends the progress line's step when it leaves its scope, on every path,
// so that a message is never written over a half-erased line.
class progress_step {
  public:
    explicit progress_step(progress& p) : p_(p) {}
    ~progress_step() { p_.finish(); }
    progress_step(const progress_step&) = delete;
    progress_step& operator=(const progress_step&) = delete;

  private:
    progress& p_;
};

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_PROGRESS_HPP
