// Call-site record handed by value to every wait and post operation. Callers pass
// a default one; the library never reads it.
#pragma once

struct kelWhereInfo {
    const char* file = nullptr;
    int line = 0;
};
