/*
 * Runs one poll loop over a wake pipe and the read ends of the sources, cuts what arrives into
 * lines, and numbers ends and first error lines in the order the loop sees them. The public calls
 * read the same records under one mutex; those that wait share one condition variable, which the
 * loop signals after a read and after a drain it has answered. A source goes through add, writeEnd
 * for the child and then handedOver: until that last call our own copy of the write end keeps the
 * source from ending.
 */
#include "OutputRelay.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "kelWholeIo.h"

namespace {

// Lines kept of a source: its first ones and its latest ones, each cut to a
// length that a message line has.
constexpr size_t kHeadLines = 100;
constexpr size_t kTailLines = 50;
constexpr size_t kLineBytes = 2000;

void copyToStderr(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // nowhere to say it: the lines are still kept
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// Goes by the time left, since the two clocks need not share a zero: a deadline of 5000 at 4200
// becomes now plus 800 ms. A deadline already past gives a point in the past, so the wait ends at
// once.
std::chrono::steady_clock::time_point pointOf(int64_t deadlineMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs - kelMonotonicMs());
}

// Message forms that say a program could not go on: the render server's and
// the transports' own, those of the start scripts and the proxy, and the
// remote shell's.
constexpr const char* kErrorStarts[] = {
    "KEL WLN ERROR",
    "WLN Error",
    "WLN ERROR",
    "Error WLN",
    "ERROR KEL WLN",
    "Error: ",
    "KEL ERROR",
    "WLN: unable to open display",
    "WLN: unable to open wall configuration file",
    "WLN: not enough entries",
    "WLN: invalid X display string",
    "app_proxy: ",
    "wln_mpi_start: ",
    "wln_socket_start: ",
    "ssh: ",
};

}  // namespace

// Matches at the start of the line only; an error text further in does not count.
bool isErrorLine(const std::string& line) {
    for (const char* start : kErrorStarts)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

std::string causeLine(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (isErrorLine(l)) return l;
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if (l->find_first_not_of(" \t") != std::string::npos) return *l;
    return "";
}

OutputRelay::OutputRelay() {
    int fds[2];
    // Both ends are non-blocking: the loop in run() that empties the pipe must end when nothing is
    // left, and wake() must not hang on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    // Started last, because run() uses the wake pipe from its first round.
    thread = std::thread([this] { run(); });
}

OutputRelay::~OutputRelay() {
    std::vector<int> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < sources.size(); ++i)
            all.push_back(static_cast<int>(i));
    }
    // Called without the lock, which waitAllEnded takes itself. A source never handed over cannot
    // end and costs the whole grace time.
    waitAllEnded(all, kelMonotonicMs() + endGraceMs);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake();
    thread.join();
    for (Source& s : sources) {
        if (s.readFd >= 0) ::close(s.readFd);
        if (s.writeFd >= 0) ::close(s.writeFd);
    }
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
}

void OutputRelay::wake() {
    if (wakeWrite < 0) return;
    const char c = 0;
    // A full pipe makes the write fail and the byte is lost, which does no harm: the bytes already
    // there wake the poll.
    while (::write(wakeWrite, &c, 1) < 0 && errno == EINTR) {
    }
}

int OutputRelay::add() {
    int fds[2];
    // Unlike the wake pipe this one blocks, as a child expects of its standard output.
    if (wakeRead < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    int source;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Source s;
        s.readFd = fds[0];
        s.writeFd = fds[1];
        sources.push_back(std::move(s));
        source = static_cast<int>(sources.size()) - 1;
    }
    // The poll now running was given its list before this source existed; waking it makes the loop
    // build a new one.
    wake();
    return source;
}

int OutputRelay::writeEnd(int source) const {
    std::lock_guard<std::mutex> lock(mutex);
    return known(source) ? sources[source].writeFd : -1;
}

void OutputRelay::handedOver(int source) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!known(source)) return;
    if (sources[source].writeFd >= 0) ::close(sources[source].writeFd);
    // Cleared so that neither a second call nor the destructor closes a descriptor number that may
    // since belong to something else.
    sources[source].writeFd = -1;
}

bool OutputRelay::ended(int source) const {
    std::lock_guard<std::mutex> lock(mutex);
    return known(source) && sources[source].endOrder > 0;
}

// Orders count from 1 and 0 means unset, so end orders 0, 3, 1 for sources 0, 1, 2 give source 2.
// Unknown indices are passed over.
int OutputRelay::firstBy(const std::vector<int>& which, long Source::*order) const {
    int first = -1;
    for (int s : which)
        if (known(s) && sources[s].*order > 0 && (first < 0 || sources[s].*order < sources[first].*order)) first = s;
    return first;
}

int OutputRelay::firstEnded(const std::vector<int>& which, int64_t deadlineMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    const auto until = pointOf(deadlineMs);
    for (;;) {
        // Looked up before waiting, so a source that has already ended is found even when the
        // deadline is past.
        const int first = firstBy(which, &Source::endOrder);
        if (first >= 0 || changed.wait_until(lock, until) == std::cv_status::timeout) return first;
    }
}

// Unknown indices count as ended, and an empty list is true at once.
bool OutputRelay::waitAllEnded(const std::vector<int>& which, int64_t deadlineMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_until(lock, pointOf(deadlineMs), [&] {
        for (int s : which)
            if (known(s) && sources[s].endOrder == 0) return false;
        return true;
    });
}

std::vector<std::string> OutputRelay::lines(int source) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    if (!known(source)) return out;
    const Source& s = sources[source];
    out = s.head;
    out.insert(out.end(), s.tail.begin(), s.tail.end());
    if (!s.partial.empty()) out.push_back(s.partial);
    return out;
}

int OutputRelay::firstErrorSource(const std::vector<int>& which, std::string* line) const {
    std::lock_guard<std::mutex> lock(mutex);
    const int first = firstBy(which, &Source::errorOrder);
    if (first >= 0 && line) *line = sources[first].firstError;
    return first;
}

void OutputRelay::keep(Source& s, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kLineBytes) line.resize(kLineBytes);
    // Checked before the line is stored, so the first error stays known even when its line later
    // drops out of the tail.
    if (s.errorOrder == 0 && isErrorLine(line)) {
        s.errorOrder = ++errors;
        s.firstError = line;
    }
    if (s.head.size() < kHeadLines) {
        s.head.push_back(std::move(line));
        return;
    }
    s.tail.push_back(std::move(line));
    if (s.tail.size() > kTailLines) s.tail.pop_front();
}

// An unfinished line waits in `partial` for the next read, so "WLN Er" followed by "ror" and a
// newline is judged as one line. Beyond kLineBytes the characters are dropped up to the newline,
// which bounds the memory of a source that never ends its line.
void OutputRelay::take(Source& s, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            keep(s, std::move(s.partial));
            s.partial.clear();
        } else if (s.partial.size() < kLineBytes) {
            s.partial += data[i];
        }
    }
}

void OutputRelay::drain() {
    std::unique_lock<std::mutex> lock(mutex);
    // Each caller takes a number and waits until the loop has answered that one or a later one:
    // callers 1 and 2 are both served by an answer of 2.
    const long asked = ++drainsAsked;
    lock.unlock();
    wake();
    lock.lock();
    changed.wait_for(lock, std::chrono::seconds(1), [&] { return drainsDone >= asked || stopping; });
}

bool OutputRelay::readSource(int index, int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The drain pass in run() still uses the list made before the first reads, so it may come
        // back to a source that has ended meanwhile; a second end must not be counted.
        if (sources[index].endOrder > 0) return false;
    }
    char buf[4096];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    // What a source says goes out first; the record of it follows.
    if (n > 0) copyToStderr(buf, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex);
    Source& s = sources[index];
    if (n > 0) {
        take(s, buf, static_cast<size_t>(n));
    } else {
        // Text left without a newline becomes the last line before the end is recorded, so whoever
        // sees the source as ended also finds that line.
        if (!s.partial.empty()) {
            keep(s, std::move(s.partial));
            s.partial.clear();
        }
        s.endOrder = ++ends;
    }
    changed.notify_all();
    return n > 0;
}

void OutputRelay::run() {
    char buf[4096];
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> which;
        long drainWanted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            // Noted together with the list of sources; a drain asked for after this point is
            // answered by a later round.
            if (drainsAsked > drainsDone) drainWanted = drainsAsked;
            fds.push_back({wakeRead, POLLIN, 0});
            which.push_back(-1);
            for (size_t i = 0; i < sources.size(); ++i)
                if (sources[i].endOrder == 0) {
                    // Ended sources stay out: poll would report their hang-up at once every time
                    // and the loop would never sleep.
                    fds.push_back({sources[i].readFd, POLLIN, 0});
                    which.push_back(static_cast<int>(i));
                }
        }
        // A drain that is asked for is answered without waiting.
        if (::poll(fds.data(), fds.size(), drainWanted ? 0 : -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            while (::read(wakeRead, buf, sizeof buf) > 0) {
            }
        }
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents) readSource(which[k], fds[k].fd);
        if (drainWanted == 0) continue;
        // Everything already written goes in before the drain is answered.
        for (size_t k = 1; k < fds.size(); ++k) {
            for (;;) {
                // Asked before every read because a source's pipe blocks, and a read from an empty
                // one would hold up all the others.
                pollfd p{fds[k].fd, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0 || !readSource(which[k], fds[k].fd)) break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (drainWanted > drainsDone) drainsDone = drainWanted;
        changed.notify_all();
    }
}

void TransportCause::set(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // An empty text leaves the cause unset, so a later one can still take its place.
    if (cause.empty()) cause = text;
}

std::string TransportCause::get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return cause;
}
