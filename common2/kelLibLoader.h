// A handle of a dynamically loaded library; closed on destruction when owned.
// Movable, not copyable: two owners would close the same handle twice.
#pragma once

class kelLibLoader {
public:
    // Binding RTLD_LAZY when lazy, else RTLD_NOW; RTLD_GLOBAL when global, else
    // RTLD_LOCAL. A library that does not open leaves an invalid loader.
    kelLibLoader(const char* path, bool lazy, bool global);
    ~kelLibLoader();

    kelLibLoader(const kelLibLoader&) = delete;
    kelLibLoader& operator=(const kelLibLoader&) = delete;
    kelLibLoader(kelLibLoader&& other) noexcept;
    kelLibLoader& operator=(kelLibLoader&& other) noexcept;

    bool isValid() const { return _handle != nullptr; }
    // Null when there is no handle or no such symbol.
    void* getSymbol(const char* name) const;
    // Text of the last dynamic-loading error, null when there is none.
    static const char* getErrorString();

private:
    void close();

    void* _handle;
    bool _owned;
};
