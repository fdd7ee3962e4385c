// The library's exception: a formatted message of at most 511 characters.
// Thrown and caught within one deliverable; none crosses a library boundary.
#pragma once

class kelException {
public:
    explicit kelException(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual ~kelException();

    const char* report() const { return _message; }

protected:
    char _message[512];
};
