// The runtime routines canto.exe carries instead of a C runtime: 64-bit division helpers
// against exact quotients and remainders, and the block moves on overlapping ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
// GCC emits calls to helpers of these names for 64-bit division on 32-bit targets. Declaring them
// here lets the tests call them directly, whatever the compiler does with a plain division.
uint64_t __udivdi3(uint64_t, uint64_t);
uint64_t __umoddi3(uint64_t, uint64_t);
uint64_t __udivmoddi4(uint64_t, uint64_t, uint64_t*);
int64_t __divdi3(int64_t, int64_t);
int64_t __moddi3(int64_t, int64_t);
int64_t __divmoddi4(int64_t, int64_t, int64_t*);
}

TEST(Win32Runtime, UnsignedDivision) {
    struct Case {
        uint64_t n, d, q, r;
    };
    // The divisors lie below, at and above the 32-bit boundary. Dividing by 2^32 splits the
    // dividend into its halves, and 10^18 by 10^9 + 7 gives 10^9 - 7 with remainder 49, as the
    // product of the two is 10^18 - 49.
    const Case cases[] = {
        {0x0ull, 0x1ull, 0x0ull, 0x0ull},
        {0x7ull, 0x3ull, 0x2ull, 0x1ull},
        {0xffffffffffffffffull, 0x1ull, 0xffffffffffffffffull, 0x0ull},
        {0xffffffffffffffffull, 0xffffffffffffffffull, 0x1ull, 0x0ull},
        {0xffffffffffffffffull, 0x3ull, 0x5555555555555555ull, 0x0ull},
        {0x123456789abcdef0ull, 0x100000000ull, 0x12345678ull, 0x9abcdef0ull},
        {0x123456789abcdef0ull, 0xfedcba98ull, 0x12492492ull, 0x51451440ull},
        {0xde0b6b3a7640000ull, 0x3b9aca07ull, 0x3b9ac9f9ull, 0x31ull},
        {0x8000000000000000ull, 0x7fffffffffffffffull, 0x1ull, 0x1ull},
        {0x5ull, 0x10000000000ull, 0x0ull, 0x5ull},
        {0xffffffffull, 0xffffffffull, 0x1ull, 0x0ull},
        {0x100000000ull, 0x80000000ull, 0x2ull, 0x0ull},
    };
    for (const Case& c : cases) {
        // Starts as the complement of the expected remainder, so a helper that stores nothing
        // fails the check.
        uint64_t r = ~c.r;
        EXPECT_EQ(__udivdi3(c.n, c.d), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(__umoddi3(c.n, c.d), c.r) << c.n << " % " << c.d;
        EXPECT_EQ(__udivmoddi4(c.n, c.d, &r), c.q);
        EXPECT_EQ(r, c.r);
    }
}

TEST(Win32Runtime, SignedDivisionTruncates) {
    struct Case {
        int64_t n, d, q, r;
    };
    // Quotients round toward zero and a nonzero remainder takes the dividend's sign: -7 / 2 is -3
    // remainder -1, where rounding down would give -4 and 1. INT64_MIN is there because its
    // magnitude, 2^63, does not fit in int64_t.
    const Case cases[] = {
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {-7, -2, 3, -1},
        {INT64_MIN, 3, -3074457345618258602ll, -2},
        {INT64_MAX, -1099511627776ll, -8388607, 1099511627775ll},
        {-1, 1, -1, 0},
    };
    for (const Case& c : cases) {
        int64_t r = ~c.r;
        EXPECT_EQ(__divdi3(c.n, c.d), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(__moddi3(c.n, c.d), c.r) << c.n << " % " << c.d;
        EXPECT_EQ(__divmoddi4(c.n, c.d, &r), c.q);
        EXPECT_EQ(r, c.r);
    }
}

TEST(Win32Runtime, BlockMovesHandleOverlap) {
    char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = char('a' + i);
    // Copying upward from the start would reread bytes already overwritten and repeat "abc"
    // through the range.
    std::memmove(bytes + 3, bytes, 10);   // destination above the source: copied from the end
    EXPECT_EQ(std::memcmp(bytes, "abcabcdefghijnop", 16), 0);
    std::memmove(bytes, bytes + 3, 10);   // destination below: copied from the start
    EXPECT_EQ(std::memcmp(bytes, "abcdefghijhijnop", 16), 0);
    std::memset(bytes + 1, 'z', 3);
    EXPECT_EQ(std::memcmp(bytes, "azzzefgh", 8), 0);
    // Only the sign is checked, as the C standard leaves the magnitude open.
    EXPECT_LT(std::memcmp("ab", "ac", 2), 0);
}
