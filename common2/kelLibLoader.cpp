/*
 * Wraps dlopen, dlsym and dlclose around one handle. The destructor and move assignment both
 * release through close, which clears the handle so that it is not closed twice.
 */
#include "kelLibLoader.h"

#include <dlfcn.h>

// As dlopen defines it, a null path gives a handle for the main program.
kelLibLoader::kelLibLoader(const char* path, bool lazy, bool global)
    : _handle(dlopen(path, (lazy ? RTLD_LAZY : RTLD_NOW) | (global ? RTLD_GLOBAL : RTLD_LOCAL))), _owned(true) {}

kelLibLoader::~kelLibLoader() {
    close();
}

kelLibLoader::kelLibLoader(kelLibLoader&& other) noexcept : _handle(other._handle), _owned(other._owned) {
    // The emptied source has nothing left to close in its destructor.
    other._handle = nullptr;
    other._owned = false;
}

kelLibLoader& kelLibLoader::operator=(kelLibLoader&& other) noexcept {
    // Without this test, self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
        close();
        _handle = other._handle;
        _owned = other._owned;
        other._handle = nullptr;
        other._owned = false;
    }
    return *this;
}

void kelLibLoader::close() {
    if (_handle && _owned) {
        dlclose(_handle);
    }
    _handle = nullptr;
}

void* kelLibLoader::getSymbol(const char* name) const {
    if (!_handle || !name) {
        return nullptr;
    }
    return dlsym(_handle, name);
}

const char* kelLibLoader::getErrorString() {
    // dlerror clears the error as it reports it, so a second call in a row returns null.
    return dlerror();
}
