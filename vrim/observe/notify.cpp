#include "vrim/observe/notify.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <chrono>
extern char **environ;
#endif

#include "vrim/observe/journal.h"

namespace {

struct Notifier {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> queue;      // events still to hand out
    std::vector<std::string> outcomes;  // log lines for the program's thread
    std::string command;
    int timeoutMs = 30000;
    bool quit = false;
    std::thread worker;
};
Notifier N;
const size_t kQueueMax = 200;  // events; a command slower than the events loses the oldest
// At shutdown the commands still to run get this much real time in all, so that a hanging
// command cannot hold the program's end; what is left then is dropped and logged.
const int kShutdownGraceMs = 5000;
std::atomic<long long> gQuitBy{0};  // steady-clock milliseconds when shutdown's grace ends; 0 before

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
bool past_grace() {
    long long q = gQuitBy.load();
    return q != 0 && steady_ms() >= q;
}

#ifndef _WIN32
// Runs the command with text on its standard input; returns a sentence when it failed, "" when
// it ended with status 0.
std::string run_one(const std::string &command, const std::string &text, int timeoutMs) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + strerror(errno);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);  // the copy on 0 is not close-on-exec
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The command gets standard input, output and error only: files the program opened without
    // close-on-exec (the session log, instruments' lines, the page's sockets) stay the program's.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a time-out ends what the command started too (a pipeline). It
    // starts with no signal blocked and SIGPIPE at its default, whatever this thread has.
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        return std::string("cannot start: ") + strerror(rc);
    }
    // A command that does not read its event gives EPIPE here (SIGPIPE is blocked in this
    // thread, see work()): its exit status tells what became of it.
    std::string line = text + "\n";
    size_t off = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    while (off < line.size()) {
        ssize_t w = write(in[1], line.data() + off, line.size() - off);
        if (w > 0) {
            off += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {in[1], POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        break;
    }
    close(in[1]);
    // A SIGPIPE a broken pipe left pending on this thread is taken, not left for later.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {}
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return std::string("lost: ") + strerror(errno);
        bool grace = past_grace();
        if (std::chrono::steady_clock::now() >= deadline || grace) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (grace) return "killed at the program's end";
            char t[80];
            snprintf(t, sizeof t, "killed after %.1f s without ending", timeoutMs / 1000.0);
            return t;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}
#else
std::string run_one(const std::string &, const std::string &, int) { return "notifications need a POSIX system"; }
#endif

void work() {
#ifndef _WIN32
    // Writing an event to a command that has ended raises SIGPIPE, which would end the program:
    // blocked in this thread only, so the write fails with EPIPE instead and the rest of the
    // program keeps SIGPIPE as it had it.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
#endif
    std::unique_lock<std::mutex> lk(N.m);
    for (;;) {
        N.cv.wait(lk, [] { return N.quit || !N.queue.empty(); });
        if (N.queue.empty()) return;  // quit with nothing left
        if (N.quit && past_grace()) {
            N.outcomes.push_back(std::to_string(N.queue.size()) + " notification(s) not sent: the program ended");
            N.queue.clear();
            return;
        }
        std::string ev = N.queue.front();
        N.queue.pop_front();
        std::string cmd = N.command;
        int t = N.timeoutMs;
        lk.unlock();
        std::string why = run_one(cmd, ev, t);
        lk.lock();
        if (!why.empty()) {
            std::string name = ev;
            size_t p = name.find("\"event\":\"");
            if (p != std::string::npos) {
                name = name.substr(p + 9);
                name.resize(name.find('"') == std::string::npos ? name.size() : name.find('"'));
            }
            N.outcomes.push_back("notification \"" + name + "\" failed: the command " + why);
        }
    }
}

}  // namespace

void notify_start(const std::string &command, int timeoutMs) {
    notify_stop();
    if (command.empty()) return;
    std::lock_guard<std::mutex> lk(N.m);
    N.command = command;
    N.timeoutMs = timeoutMs;
    N.quit = false;
    gQuitBy = 0;
    N.worker = std::thread(work);
}

void notify_start_from_env(void) {
    const char *c = getenv("VRIM_NOTIFY");
    if (!c || !*c) return;
    notify_start(c);
    log_line("notifications: each map event goes to the command \"%s\"", c);
}

void notify_stop(void) {
    {
        std::lock_guard<std::mutex> lk(N.m);
        if (!N.worker.joinable()) return;
        N.quit = true;
        gQuitBy = steady_ms() + kShutdownGraceMs;
    }
    N.cv.notify_all();
    N.worker.join();
    std::lock_guard<std::mutex> lk(N.m);
    N.command.clear();
}

bool notify_enabled(void) {
    std::lock_guard<std::mutex> lk(N.m);
    return N.worker.joinable() && !N.quit;
}

void notify_event(const std::string &json) {
    {
        std::lock_guard<std::mutex> lk(N.m);
        if (!N.worker.joinable() || N.quit) return;
        if (N.queue.size() >= kQueueMax) {
            N.queue.pop_front();
            N.outcomes.push_back("notification dropped: the command is slower than the events");
        }
        N.queue.push_back(json);
    }
    N.cv.notify_one();
}

void notify_poll(void) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lk(N.m);
        lines.swap(N.outcomes);
    }
    for (const std::string &l : lines) log_line("%s", l.c_str());
}
