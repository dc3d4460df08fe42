// Formatting for programs that link libcanto.a without a C runtime (libcanto_noruntime.a,
// with the memory routines of app/win32_runtime.cpp): the compiler's vsnprintf entry point
// for the conversions the image checker's messages use (%s, %d, %u, %lld, %llu, %%), and
// strlen. Anything else is copied as it stands.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace {

struct Output {
    char* text;
    size_t size;     // room including the end zero
    size_t length;   // characters the whole result has (may exceed the room)
    void put(char c) {
        if (length + 1 < size) text[length] = c;
        ++length;
    }
    void put(uint64_t value, bool negative) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        if (negative) put('-');
        while (n > 0) put(digits[--n]);
    }
};

} // namespace

extern "C" {

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int __mingw_vsnprintf(char* text, size_t size, const char* format, va_list args) {
    Output out{text, size, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p++;
        int longs = 0;
        while (*p == 'l') ++longs, ++p;
        if (*p == '%') {
            out.put('%');
        } else if (*p == 's') {
            for (const char* s = va_arg(args, const char*); s && *s; ++s) out.put(*s);
        } else if (*p == 'd') {
            int64_t v = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
            out.put(v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), v < 0);
        } else if (*p == 'u') {
            uint64_t v = longs >= 2 ? va_arg(args, unsigned long long)
                                    : longs == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            out.put(v, false);
        } else {
            for (const char* q = start; q <= p && *q; ++q) out.put(*q);
            if (!*p) break;
        }
    }
    if (size > 0) text[out.length < size ? out.length : size - 1] = 0;
    return int(out.length);
}

} // extern "C"
