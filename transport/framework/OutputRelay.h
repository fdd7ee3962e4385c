// What the processes an application-side transport starts say: each source is
// a pipe whose write end a child takes as its standard output and error (the
// start command of a render server, the MPI start script with its launcher).
// One thread copies what arrives to this process's standard error as it
// comes, so that the user sees it where it saw it before, keeps the lines of
// every source, and notices when a source ends: the moment no process holds
// its write end any more, which for a render server started in the background
// is the moment it has ended.
//
// The hardest part is the end: a process that ends while nobody reads its
// pipe would block on a full pipe first, so the thread reads for the
// transport's whole life, and the destructor waits a few seconds for sources
// that are about to end before it lets go of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class OutputRelay {
public:
    OutputRelay();
    // Waits up to `endGraceMs` (see setEndGrace) for the sources that have not
    // ended, then stops the thread and closes the read ends.
    ~OutputRelay();
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // A new source. Its write end (close-on-exec) is for a child to take as its
    // standard output and error; -1 when no pipe could be made.
    int add();
    int writeEnd(int source) const;
    // The child has its copy: ours is closed, so that the source ends with the
    // child and what it started.
    void handedOver(int source);

    bool ended(int source) const;
    // The first source of `sources` that ended, in the order they ended; -1
    // while none has. Waits until `deadlineMs` (kelMonotonicMs clock) for one.
    int firstEnded(const std::vector<int>& sources, int64_t deadlineMs) const;
    // Waits until every source of `sources` has ended or the deadline.
    bool waitAllEnded(const std::vector<int>& sources, int64_t deadlineMs) const;
    // The lines a source has said so far, its first ones and its latest ones
    // when it said many.
    std::vector<std::string> lines(int source) const;
    // The source of `sources` that said a line reading as an error first
    // (isErrorLine), and that line; -1 when none has.
    int firstErrorSource(const std::vector<int>& sources, std::string* line) const;
    // Returns once what the sources had written when it was called has been
    // taken (or after a second): a process that said why before it answered
    // has its line in.
    void drain();

    void setEndGrace(int ms) { endGraceMs = ms; }

private:
    struct Source {
        int readFd = -1;
        int writeFd = -1;
        long endOrder = 0;    // 0: not ended yet
        long errorOrder = 0;  // 0: no error line yet
        std::string firstError;
        std::string partial;
        std::vector<std::string> head;
        std::deque<std::string> tail;
    };
    // Under the lock: whether `source` names one, and the one of `which`
    // whose `order` is set and lowest (-1 for none).
    bool known(int source) const { return source >= 0 && source < static_cast<int>(sources.size()); }
    int firstBy(const std::vector<int>& which, long Source::*order) const;
    void run();
    void take(Source& s, const char* data, size_t n);
    // Reads what source `index` has to give; false at its end.
    bool readSource(int index, int fd);
    void keep(Source& s, std::string line);
    void wake();

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Source> sources;
    long ends = 0;
    long errors = 0;
    long drainsAsked = 0, drainsDone = 0;
    bool stopping = false;
    int wakeRead = -1, wakeWrite = -1;
    int endGraceMs = 3000;
    std::thread thread;
};

// The line of `lines` that says why a render server or a launcher stopped: the
// first one that reads as an error of the system or of the launchers, else the
// last line that is not blank; empty when it said nothing.
std::string causeLine(const std::vector<std::string>& lines);
// Whether a line reads as such an error.
bool isErrorLine(const std::string& line);

// The first cause an application-side transport gives for a start that failed
// or a wall it lost, kept once: the first one set stays.
class TransportCause {
public:
    void set(const std::string& text);
    std::string get() const;

private:
    mutable std::mutex mutex;
    std::string cause;  // empty until set
};
