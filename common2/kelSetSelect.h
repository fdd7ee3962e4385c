// Waits on several sockets at once. Sockets are listed for reading, writing and
// exceptional conditions; after select() the caller asks which of them are ready.
// Built on poll(), so descriptors of any value can be watched.
#pragma once

#include <vector>

#include "kelList.h"
#include "kelMutex.h"
#include "kelSocket.h"

class kelSetSelect {
public:
    kelSetSelect() = default;
    ~kelSetSelect() = default;  // the lists free their nodes; the sockets are not ours

    kelSetSelect(const kelSetSelect&) = delete;
    kelSetSelect& operator=(const kelSetSelect&) = delete;

    // The lists may be changed by other threads while one thread waits in select();
    // a change takes effect with the next select().
    void addRead(kelSocket* s) { append(_readList, s); }
    void addWrite(kelSocket* s) { append(_writeList, s); }
    void addExcept(kelSocket* s) { append(_exceptList, s); }
    void clearRead() { clear(_readList); }
    void clearWrite() { clear(_writeList); }
    void clearExcept() { clear(_exceptList); }

    // Whether the socket was found ready by the last select(); the results belong
    // to the thread that called select().
    bool isReadSet(const kelSocket* s) const { return isIn(_readSet, s); }
    bool isWriteSet(const kelSocket* s) const { return isIn(_writeSet, s); }
    bool isExceptSet(const kelSocket* s) const { return isIn(_exceptSet, s); }

    // Waits until a listed socket is ready or the timeout (microseconds; 0 = no
    // limit) has passed. Returns the number of ready descriptors summed over the
    // three results (as select(2) counts them), 0 on timeout, -1 on error. A signal
    // does not cut the wait short. Sockets without a descriptor are skipped.
    int select(unsigned timeoutMicros);
    int select() { return select(0); }

private:
    void append(kelList<kelSocket*>& list, kelSocket* s);
    void clear(kelList<kelSocket*>& list);
    static bool isIn(const std::vector<int>& set, const kelSocket* s);

    kelMutex _mutex;
    kelList<kelSocket*> _readList;
    kelList<kelSocket*> _writeList;
    kelList<kelSocket*> _exceptList;
    // Ready descriptors of the last select(), sorted.
    std::vector<int> _readSet;
    std::vector<int> _writeSet;
    std::vector<int> _exceptSet;
};
