/*
 * Runs a program or a function in a forked child with its output on pipes, and kills it when a
 * time limit passes. startChild forks and learns over a fourth, close-on-exec pipe whether the
 * exec worked; waitChild then hands the child to collect, which reads both outputs until they
 * close and afterwards waits for the exit. runChild does both steps in one call, while runInChild
 * forks without exec and goes to collect directly. A RunningChild carries the pid and the read
 * ends between the steps, with -1 for what is already closed or reaped.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wlntest {
namespace {

std::vector<std::string> buildEnv(const ChildOptions& opt) {
    std::map<std::string, std::string> vars;
    if (!opt.clearEnv) {
        for (char** e = environ; e && *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            // Splits at the first '=' only, so "A=b=c" gives the name A and the value b=c; an
            // entry without '=' is dropped.
            if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    }
    for (const auto& [k, v] : opt.env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

void collect(RunningChild& c, ChildResult& r, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    char buf[4096];
    while (c.outFd >= 0 || c.errFd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (c.outFd >= 0) fds[n++] = {c.outFd, POLLIN, 0};
        if (c.errFd >= 0) fds[n++] = {c.errFd, POLLIN, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // The first expiry kills the child and allows five more seconds to drain what is left
            // in the pipes; the second ends the reading.
            if (!killed) {
                kill(c.pid, SIGKILL);
                killed = true;
                r.timedOut = true;
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                continue;
            }
            break;  // descriptors held open by a grandchild: give up reading
        }
        int rc = poll(fds, n, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        for (int i = 0; i < n; ++i) {
            // POLLHUP counts as readable because the end of a pipe may be reported without POLLIN,
            // and it takes a read to reach the close below.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            std::string& dst = fds[i].fd == c.outFd ? r.out : r.err;
            if (got <= 0) {
                close(fds[i].fd);
                (fds[i].fd == c.outFd ? c.outFd : c.errFd) = -1;
            } else {
                dst.append(buf, static_cast<size_t>(got));
            }
        }
    }
    if (c.outFd >= 0) close(c.outFd);
    if (c.errFd >= 0) close(c.errFd);
    c.outFd = c.errFd = -1;

    int st = 0;
    // Closed outputs do not mean the child has ended, so waitpid is polled every 2 ms, and a child
    // still running at the deadline is killed here.
    for (;;) {
        pid_t w = waitpid(c.pid, &st, WNOHANG);
        if (w == c.pid) break;
        if (w < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(c.pid, SIGKILL);
            killed = true;
            r.timedOut = true;
        }
        usleep(2000);
    }
    // Marks the child as reaped, so a second waitChild returns at once with started false.
    c.pid = -1;
    if (WIFEXITED(st)) {
        r.exited = true;
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
}

}  // namespace

RunningChild startChild(const std::vector<std::string>& argv, const ChildOptions& opt) {
    RunningChild c;
    if (argv.empty()) return c;
    std::vector<std::string> envStrings = buildEnv(opt);
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    int outP[2], errP[2], inP[2], execP[2];
    if (pipe2(outP, O_CLOEXEC) || pipe2(errP, O_CLOEXEC) || pipe2(inP, O_CLOEXEC) || pipe2(execP, O_CLOEXEC)) return c;
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so these three survive the exec while the
        // original pipe ends close by themselves.
        dup2(inP[0], 0);
        dup2(outP[1], 1);
        dup2(errP[1], 2);
        if (!opt.workDir.empty() && chdir(opt.workDir.c_str()) != 0) _exit(127);
        // Signals the test process ignores or blocks must not leak into the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), envp.data());
        int e = errno;
        ssize_t ignored = write(execP[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below and in collect would
    // never see end of file.
    close(outP[1]);
    close(errP[1]);
    close(inP[0]);
    close(execP[1]);
    if (pid < 0) {
        close(outP[0]);
        close(errP[0]);
        close(inP[1]);
        close(execP[0]);
        return c;
    }
    int e = 0;
    ssize_t got;
    // Blocks until the exec is decided: success closes the pipe and gives 0 bytes, failure
    // delivers errno as sizeof e bytes.
    do {
        got = read(execP[0], &e, sizeof e);
    } while (got < 0 && errno == EINTR);
    close(execP[0]);
    // Standard input: write what was given (small), then close.
    size_t off = 0;
    while (off < opt.input.size()) {
        ssize_t w = write(inP[1], opt.input.data() + off, opt.input.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    close(inP[1]);
    c.pid = pid;
    c.outFd = outP[0];
    c.errFd = errP[0];
    if (got == static_cast<ssize_t>(sizeof e)) {
        // exec failed: reap the child and report "not started"
        ChildResult dummy;
        collect(c, dummy, std::chrono::milliseconds(5000));
        c.pid = -1;
    }
    return c;
}

ChildResult waitChild(RunningChild& child, std::chrono::milliseconds timeout) {
    ChildResult r;
    if (child.pid < 0) return r;
    r.started = true;
    collect(child, r, timeout);
    return r;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& opt) {
    RunningChild c = startChild(argv, opt);
    return waitChild(c, opt.timeout);
}

ChildResult runInChild(const std::function<int()>& fn, std::chrono::milliseconds timeout) {
    ChildResult r;
    int outP[2], errP[2];
    if (pipe2(outP, O_CLOEXEC) || pipe2(errP, O_CLOEXEC)) return r;
    // Empties the stdio buffers first; otherwise the child would inherit pending text and flush it
    // into the captured output as well.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outP[1], 1);
        dup2(errP[1], 2);
        int st = fn();
        fflush(nullptr);
        // _exit skips the inherited atexit handlers and static destructors, and does not flush
        // stdio, hence the explicit flush before it.
        _exit(st);
    }
    close(outP[1]);
    close(errP[1]);
    if (pid < 0) {
        close(outP[0]);
        close(errP[0]);
        return r;
    }
    RunningChild c{pid, outP[0], errP[0]};
    r.started = true;
    collect(c, r, timeout);
    return r;
}

}  // namespace wlntest
