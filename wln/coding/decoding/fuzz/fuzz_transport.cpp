/*
 * Serves the request queue on a detached thread that logs what passes, while the decode thread
 * later compares that log with the expected answers. Marks travel through the same queue as the
 * answers, so an answer in the log belongs to the nearest mark before it. The mutex guards the log
 * and the end flag, which both threads touch; the command list stays with the decode thread. For a
 * buffer, commandBegins runs before each command's decoding, and checkBuffer runs once the release
 * is queued.
 */
#include "fuzz_transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wlnOpcodes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define WLN_FUZZ_REPORT(what) __sanitizer_report_error_summary(what)
#endif
#endif
#ifndef WLN_FUZZ_REPORT
#define WLN_FUZZ_REPORT(what) ((void)(what))
#endif

namespace {

// A mark travels as a send request whose data is this tag; the length says
// what it marks.
char markTag;
// Negative, so it cannot equal a command's index, which is what the other marks carry as their
// length.
constexpr int kEndOfBuffer = -1;

const char* kindName(int kind) {
    switch (kind) {
    case ServerTransport::SMPI_SEND_FIXED:
        return "fixed";
    case ServerTransport::SMPI_SEND_VARIABLE:
        return "variable";
    case ServerTransport::SMPI_GATHER_FIXED:
        return "gathered fixed";
    case ServerTransport::SMPI_GATHER_VARIABLE:
        return "gathered variable";
    default:
        return "other";
    }
}

std::string describe(const std::vector<ExpectedAnswer>& answers) {
    std::string s;
    for (const ExpectedAnswer& a : answers)
        s += std::string(s.empty() ? "" : ", ") + kindName(a.kind) + " " + std::to_string(a.length);
    return s.empty() ? "nothing" : s;
}

}  // namespace

kelList<char*>& FuzzTransport::noHosts() {
    static kelList<char*> hosts;
    return hosts;
}

FuzzTransport::FuzzTransport() : ServerTransport(0, nullptr, 3, noHosts()) {
    numServers = 1;
    serverIndex = 0;
    allGatherSize = 2;
    replyMember = replyRoot = true;
    // Started last, because serve may run at once and needs the fields set above. The thread is
    // not joined and keeps using this object until stopped() holds.
    std::thread([this] { serve(); }).detach();
}

void FuzzTransport::serve() {
    while (!stopped()) {
        // carry locks mutex_ itself, so the lock for the release is taken only after serveRequests
        // has returned; holding it across the call would deadlock.
        if (serveRequests([this](smpi_op* op) { return carry(op); })) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back({Event::Release, 0, 0});
        }
    }
}

bool FuzzTransport::carry(smpi_op* op) {
    // A mark is known by the address of its data alone, whatever its kind and length say.
    if (op->data == &markTag) {
        op->data = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (op->length == kEndOfBuffer) {
            ended_ = true;
            served_.notify_all();
        } else {
            log_.push_back({Event::Command, op->length, 0});
        }
        return true;
    }
    // All-gathers return before the log is written, so they do not count as answers of a command.
    if (op->kind == SMPI_GATHER_ALL_FIXED || op->kind == SMPI_GATHER_ALL_VARIABLE) {
        const size_t n = op->length > 0 ? static_cast<size_t>(op->length) : 0;
        // The extra byte keeps the request above zero, so an empty part still asks for a real
        // block.
        void* results = std::malloc(n + 1);
        if (n > 0 && op->data != nullptr) std::memcpy(results, op->data, n);
        int* lengths = nullptr;
        if (op->kind == SMPI_GATHER_ALL_VARIABLE) {
            lengths = static_cast<int*>(std::malloc(sizeof(int)));
            *lengths = static_cast<int>(n);
        }
        deliverAllGather(op, true, results, lengths);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({Event::Answer, op->kind, op->length});
    return true;
}

void FuzzTransport::mark(int value) {
    smpi_op* op = get_free_smpi_op();
    op->kind = SMPI_SEND_FIXED;
    op->length = value;
    op->data = &markTag;
    smpiEnqueue(op);
}

void FuzzTransport::commandBegins(int op, const char* args, const char* end, int wordBytes) {
    Command c{op, false, {}};
    c.known = expectedAnswers(op, args, end, wordBytes, &c.answers);
    commands_.push_back(std::move(c));
    // Marks with the index just pushed. checkBuffer empties commands_, so each buffer numbers its
    // commands from 0 again.
    mark(static_cast<int>(commands_.size()) - 1);
}

void FuzzTransport::checkBuffer() {
    mark(kEndOfBuffer);
    std::vector<Event> log;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag covers the case where the end mark was served before this wait began; it is
        // cleared below for the next buffer.
        served_.wait(lock, [this] { return ended_; });
        ended_ = false;
        log.swap(log_);
    }
    std::vector<Command> commands;
    commands.swap(commands_);
    // What each command sent before the first release.
    std::vector<std::vector<ExpectedAnswer>> sent(commands.size());
    // Stays -1 until the first mark, so answers logged ahead of it are ignored.
    int command = -1;
    for (const Event& e : log) {
        if (e.kind == Event::Release) break;
        if (e.kind == Event::Command) {
            command = e.value;
        } else if (command >= 0) {
            sent[static_cast<size_t>(command)].push_back({e.value, e.length});
        }
    }
    // A second pass is needed since a command's answers follow its mark in the log; only now is
    // each list in sent complete.
    for (const Event& e : log) {
        if (e.kind == Event::Release) break;
        if (e.kind != Event::Command) continue;
        const Command& c = commands[static_cast<size_t>(e.value)];
        const std::vector<ExpectedAnswer>& got = sent[static_cast<size_t>(e.value)];
        // Count, order, kind and length must all agree. A command whose answers are not known is
        // passed over below, whatever it sent.
        bool same = c.known && got.size() == c.answers.size();
        for (size_t i = 0; same && i < got.size(); ++i)
            same = got[i].kind == c.answers[i].kind && got[i].length == c.answers[i].length;
        if (!c.known || same) continue;
        char line[512];
        std::snprintf(line, sizeof line, "answers out of step: %s answered %s; the application side waits for %s",
                      opNames[c.op], describe(got).c_str(), describe(c.answers).c_str());
        std::fprintf(stderr, "%s\n", line);
        WLN_FUZZ_REPORT(line);
        std::abort();
    }
}
