#include "sys/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "sys/error.hpp"
#include "sys/interrupted.hpp"

extern char** environ;

namespace zelvo {

namespace {

// Whoever started us may have ignored SIGCHLD (or set SA_NOCLDWAIT); either lets the kernel
// take a child's status before waitpid sees it.
void keepChildrenWaitable() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

// The argument vector that exec wants, pointing into `words`.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// posix_spawn's file actions, destroyed with the object.
class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return ok_; }
    void nullDevice(int fd) {
        ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                           fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    void duplicate(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    // Nothing else the starter holds goes along: an inherited pipe would keep whoever reads its
    // other end waiting for as long as the child runs.
    void closeAbove(int fd) { ::posix_spawn_file_actions_addclosefrom_np(&actions_, fd + 1); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

Started spawn(const std::string& program, const std::vector<std::string>& args,
              const FileActions& actions, const posix_spawnattr_t* attributes = nullptr) {
    if (!actions.ok()) {
        return {-1, "start " + program + ": " + sys::systemWording(ENOMEM)};
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char*> argv = argvOf(words);
    pid_t pid = -1;
    const int err =
        ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes, argv.data(), environ);
    if (err != 0) {
        return {-1, "start " + program + ": " + sys::systemWording(err)};
    }
    return {pid, ""};
}

// The child's status once it has ended; -1 when it cannot be waited for.
int waitFor(pid_t pid) {
    int status = 0;
    if (sys::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0) {
        return -1;
    }
    return status;
}

// Reads `fd` to its end, or until `timeout` has passed. True when the end was reached.
bool readAll(int fd, std::string& into, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;  // with the time left recomputed
        }
        if (ready <= 0) {
            return false;
        }
        std::array<char, 4096> buffer;
        const ssize_t n =
            sys::retryOnInterrupt([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n <= 0) {
            return n == 0;
        }
        into.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

Started startDetached(const std::string& program, const std::vector<std::string>& args) {
    keepChildrenWaitable();
    FileActions actions;
    if (actions.ok()) {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            actions.nullDevice(fd);
        }
        actions.closeAbove(STDERR_FILENO);
    }
    // A session of its own: the child outlives its starter's terminal and process group.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const Started started = spawn(program, args, actions, &attributes);
    ::posix_spawnattr_destroy(&attributes);
    if (started.pid < 0) {
        return started;
    }
    // The launcher may live as long as the browser it starts; its waiter costs one idle thread.
    // Should no thread be had, the child stays a zombie until we end, which is no worse.
    try {
        std::thread([pid = started.pid] { waitFor(pid); }).detach();
    } catch (const std::system_error&) {
    }
    return started;
}

Output runForOutput(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout) {
    keepChildrenWaitable();
    std::array<int, 2> pipe{};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        return {"", "pipe for " + program + ": " + sys::systemWording(errno)};
    }
    Started started;
    {
        FileActions actions;
        if (actions.ok()) {
            actions.nullDevice(STDIN_FILENO);
            actions.duplicate(pipe[1], STDOUT_FILENO);
            actions.nullDevice(STDERR_FILENO);
        }
        started = spawn(program, args, actions);
    }
    ::close(pipe[1]);
    if (started.pid < 0) {
        ::close(pipe[0]);
        return {"", started.error};
    }

    Output output;
    const bool complete = readAll(pipe[0], output.text, timeout);
    ::close(pipe[0]);
    if (!complete) {
        ::kill(started.pid, SIGKILL);
    }
    const int status = waitFor(started.pid);
    const int waitError = errno;
    if (!complete) {
        output.error =
            program + " did not finish within " + std::to_string(timeout.count()) + " ms";
    } else if (status < 0) {
        output.error = "wait for " + program + ": " + sys::systemWording(waitError);
    } else if (!WIFEXITED(status)) {
        output.error = program + " was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        output.error = program + " exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return output;
}

}  // namespace zelvo
