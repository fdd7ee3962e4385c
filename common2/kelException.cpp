/*
 * Formats the message once, at construction, into the object's own buffer; vsnprintf cuts longer
 * text.
 */
#include "kelException.h"

#include <cstdarg>
#include <cstdio>

kelException::kelException(const char* fmt, ...) {
    _message[0] = '\0';
    if (!fmt) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(_message, sizeof _message, fmt, ap);
    va_end(ap);
}

kelException::~kelException() = default;
