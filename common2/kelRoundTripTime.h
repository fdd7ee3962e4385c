// An asynchronous round-trip estimate through the ping command: each call of
// getRoundTripTime collects the reply of the previous request and sends the next.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "kelIPAddr.h"

class kelRoundTripTime {
public:
    // replyTimeoutMs bounds how long recvReply waits for the ping command's output.
    explicit kelRoundTripTime(const kelIPAddr& target, int replyTimeoutMs = 5000);
    virtual ~kelRoundTripTime();

    kelRoundTripTime(const kelRoundTripTime&) = delete;
    kelRoundTripTime& operator=(const kelRoundTripTime&) = delete;

    bool isValid() const { return true; }
    // Starts one ping of the target in the background; false when it cannot be started.
    bool sendRequest();
    // Reads the result of the outstanding request, if any.
    void recvReply();
    // recvReply(), then sendRequest(); the last round-trip time in microseconds,
    // -1 when the previous request gave none.
    int getRoundTripTime();

    int getLast() const { return _last; }
    int getAverage() const { return _average; }
    int getRequestCount() const { return _requests; }
    int getReplyCount() const { return _replies; }

protected:
    // Takes one output of the ping command: its summary line's average becomes the
    // last round-trip time and a sample of the running average.
    void takeReply(const char* text);

private:
    void discardRequest();

    kelIPAddr _target;
    int _fd;     // read end of the running command's output, -1 when none
    pid_t _pid;  // the running command, -1 when none
    double _sum;
    int _samples;
    int _last;
    int _average;
    int _requests;
    int _replies;
    int _replyTimeoutMs;
};
