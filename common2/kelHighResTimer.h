// A microsecond clock (time of day) with interval and pacing operations. All time
// values are 64-bit in both word sizes.
#pragma once

#include "kelTypes.h"

class kelHighResTimer {
public:
    // frequency := getFrequency(), then start().
    kelHighResTimer();

    static kelUINT64 getFrequency() { return 1; }
    // Microseconds since the epoch.
    static kelUINT64 getTime();
    // Milliseconds since the epoch.
    static kelINT64 GetTimestamp();

    void start();
    void stop();

    kelUINT64 getDeltaCount() const { return _stop - _start; }
    kelUINT64 getDeltaMicro() const { return _stop - _start; }
    kelUINT64 getDeltaMilli() const { return (_stop - _start) / 1000; }

    static kelUINT64 elapsedMicrosecs(kelUINT64 a, kelUINT64 b) { return b - a; }
    static kelUINT64 elapsedMillisecs(kelUINT64 a, kelUINT64 b) { return (b - a) / 1000; }
    static kelUINT64 getCountsPerMilli(kelUINT64 frequency) { return frequency * 1000; }

    // Keeps a steady period between successive calls: sleeps for what is left of
    // the period since start; a caller that is already late gets half a period
    // of slack for the next call.
    void waitMicro(kelUINT64 period);
    void waitMilli(kelUINT64 period) { waitMicro(period * 1000); }

    kelUINT64 getStartTime() const { return _start; }
    kelUINT64 getStopTime() const { return _stop; }

private:
    kelUINT64 _frequency;
    kelUINT64 _start;
    kelUINT64 _stop;
};
