// The fuzz targets' server transport: one render server of one. A thread of
// its own serves the reply requests as a transport thread does (an all-gather
// delivers this server's own part) and keeps a log of what the application
// side would receive, so that the targets can check that answers stay in step.
//
// The check works per buffer that announces answers: before each command the
// decode side puts a mark into the request queue, so the log shows which
// command sent which answers; what a command sends up to the first release is
// compared with what the application side waits for (expected_answers.h).
// Hardest part: the requests are served on the transport's thread, after the
// decode side has moved on; the end of a buffer waits for its last mark to be
// served before the log is read.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ServerTransport.h"
#include "expected_answers.h"
#include "kelList.h"

class FuzzTransport : public ServerTransport {
public:
    FuzzTransport();
    int threadBody() override { return 0; }

    // Decode thread, in a buffer that announces answers: command `op` at args
    // is decoded next.
    void commandBegins(int op, const char* args, const char* end, int wordBytes);
    // Decode thread, after the buffer's release has been queued (finishBuffer):
    // waits until the log is complete and aborts with a message when a command
    // answered other than the application side waits for.
    void checkBuffer();

private:
    struct Event {
        enum Kind { Command, Answer, Release } kind;
        int value;   // Command: its index; Answer: the request kind
        int length;  // Answer: its length
    };
    static kelList<char*>& noHosts();
    bool carry(smpi_op* op);
    void serve();
    void mark(int value);

    std::mutex mutex_;
    std::condition_variable served_;
    std::vector<Event> log_;
    bool ended_ = false;
    struct Command {
        int op;
        bool known;
        std::vector<ExpectedAnswer> answers;
    };
    std::vector<Command> commands_;  // decode thread only
};
