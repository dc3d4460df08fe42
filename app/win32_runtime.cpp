// The few runtime routines the compiler expects, for canto.exe, which links no C or C++
// runtime: the four memory block operations, the stack probe for large frames and the
// 64-bit division helpers of 32-bit x86. Only this executable (and its tests) use it.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memset(void* dst, int value, size_t count) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return dst;
}

void* memcpy(void* dst, const void* src, size_t count) {
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t count) {
    if (dst <= src || static_cast<const char*>(src) + count <= dst) return memcpy(dst, src, count);
    // Overlapping with the destination above the source: copy from the end down.
    void* d = static_cast<char*>(dst) + count - 1;
    const void* s = static_cast<const char*>(src) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dst;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

// Unsigned 64-bit quotient and remainder by shift and subtract, in 32-bit operations only
// (the compiler would otherwise call these very helpers).
static uint64_t divideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
    if (d == 0) {   // undefined for the language; answer something that does not trap
        *remainder = n;
        return ~uint64_t(0);
    }
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        uint32_t n32 = uint32_t(n), d32 = uint32_t(d);
        *remainder = n32 % d32;
        return n32 / d32;
    }
    uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t(1) << bit;
        }
    }
    *remainder = r;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divideUnsigned(n, d, &r);
}

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) {
    uint64_t r;
    uint64_t q = divideUnsigned(n, d, &r);
    if (remainder) *remainder = r;
    return q;
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divideUnsigned(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r;
    uint64_t un = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    uint64_t ud = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
    uint64_t q = divideUnsigned(un, ud, &r);
    return (n < 0) != (d < 0) ? int64_t(0 - q) : int64_t(q);
}

int64_t __divmoddi4(int64_t n, int64_t d, int64_t* remainder) {
    int64_t q = __divdi3(n, d);
    if (remainder) *remainder = int64_t(uint64_t(n) - uint64_t(q) * uint64_t(d));
    return q;
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    uint64_t un = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    uint64_t ud = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
    divideUnsigned(un, ud, &r);
    return n < 0 ? int64_t(0 - r) : int64_t(r);
}

} // extern "C"

// Stack probe for frames larger than a page: touches each 4 KiB page from the caller's stack
// pointer down by EAX bytes, so the guard page grows the stack in order. Keeps every
// register; the caller then lowers ESP itself.
asm(".text\n"
    ".globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "\tpushl %ecx\n"
    "\tpushl %eax\n"
    "\tleal 12(%esp), %ecx\n"
    "1:\n"
    "\tcmpl $0x1000, %eax\n"
    "\tjb 2f\n"
    "\tsubl $0x1000, %ecx\n"
    "\torl $0, (%ecx)\n"
    "\tsubl $0x1000, %eax\n"
    "\tjmp 1b\n"
    "2:\n"
    "\tsubl %eax, %ecx\n"
    "\torl $0, (%ecx)\n"
    "\tpopl %eax\n"
    "\tpopl %ecx\n"
    "\tret\n");
