#include "FanOut.h"

namespace wlnsock {

FanOut::FanOut(std::vector<int> fds) : _fds(std::move(fds)) {
    for (size_t i = 1; i < _fds.size(); ++i)
        _helpers.emplace_back(&FanOut::helper, this, i);
}

FanOut::~FanOut() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _work.notify_all();
    for (std::thread& t : _helpers)
        t.join();
}

void FanOut::finished(IoStatus status) {
    if (status != IoStatus::Done && !_failed) {
        _failed = true;
        _abort.fire();
    }
    if (--_busy == 0) _done.notify_one();
}

void FanOut::helper(size_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _work.wait(lock, [&] { return _stopping || _round != seen; });
        if (_stopping) return;
        seen = _round;
        const uint8_t* data = _data;
        const int64_t length = _length;
        const IoMessages& msgs = *_msgs;
        lock.unlock();
        const IoStatus status = sendAll(_fds[index], data, length, _abort.fd(), msgs);
        lock.lock();
        finished(status);
    }
}

IoStatus FanOut::send(const void* data, int64_t length, const IoMessages& msgs) {
    if (_fds.empty() || length <= 0) return _failed ? IoStatus::Failed : IoStatus::Done;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_failed) return IoStatus::Failed;
        _data = static_cast<const uint8_t*>(data);
        _length = length;
        _msgs = &msgs;
        _busy = _fds.size();
        ++_round;
    }
    _work.notify_all();
    const IoStatus own = sendAll(_fds[0], data, length, _abort.fd(), msgs);
    std::unique_lock<std::mutex> lock(_mutex);
    finished(own);
    _done.wait(lock, [&] { return _busy == 0; });
    return _failed ? IoStatus::Failed : IoStatus::Done;
}

}  // namespace wlnsock
