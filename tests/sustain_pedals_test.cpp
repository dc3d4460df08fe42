// The sustain pedal of live input: note-offs wait while it is down, its release ends the notes
// whose keys are up, a key struck again ends its waiting note first; channels apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sustain_pedals.h"

namespace {

using Messages = std::vector<std::vector<uint8_t>>;

// Takes messages in order into one SustainPedals, whose state carries over from call to call. take
// gets a pointer without a length, so each message here has three bytes, the program change too.
Messages through(SustainPedals& pedals, const Messages& in) {
    Messages out;
    for (const std::vector<uint8_t>& m : in)
        pedals.take(m.data(), [&](uint8_t s, uint8_t d1, uint8_t d2) { out.push_back({s, d1, d2}); });
    return out;
}

} // namespace

// Controller 64 messages are used up by the pedal and appear in no out list. In the third case the
// off of key 50 waits, the new strike sends it ahead of the note-on, and the pedal at 10 counts as
// up but finds nothing left to end.
TEST(SustainPedals, HoldNoteOffsUntilTheyAreReleased) {
    struct Case {
        const char* what;
        Messages in, out;
    } cases[] = {
        {"without the pedal everything passes, note-offs as velocity 0",
         {{0x90, 60, 100}, {0x80, 60, 64}, {0xC0, 5, 0}, {0xB0, 7, 90}},
         {{0x90, 60, 100}, {0x90, 60, 0}, {0xC0, 5, 0}, {0xB0, 7, 90}}},
        {"offs wait for the release, keys still down keep sounding",
         {{0x90, 60, 100}, {0x90, 64, 100}, {0xB0, 64, 127}, {0x90, 60, 0}, {0x90, 67, 90}, {0xB0, 64, 0},
          {0x90, 67, 0}},
         {{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 90}, {0x90, 60, 0}, {0x90, 67, 0}}},
        {"a key struck again ends its waiting note first",
         {{0xB1, 64, 100}, {0x91, 50, 80}, {0x81, 50, 0}, {0x91, 50, 70}, {0xB1, 64, 10}},
         {{0x91, 50, 80}, {0x91, 50, 0}, {0x91, 50, 70}}},
        {"a pedal on another channel holds nothing here",
         {{0xB2, 64, 127}, {0x90, 60, 100}, {0x90, 60, 0}, {0x92, 40, 100}, {0x92, 40, 0}, {0xB2, 64, 0}},
         {{0x90, 60, 100}, {0x90, 60, 0}, {0x92, 40, 100}, {0x92, 40, 0}}},
        {"reset all controllers releases the pedal, all notes off drops what waits",
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 0}, {0xB0, 121, 0}, {0x90, 62, 100}, {0x90, 62, 0},
          {0xB0, 64, 127}, {0x90, 62, 0}, {0xB0, 123, 0}, {0xB0, 64, 0}},
         {{0x90, 60, 100}, {0x90, 60, 0}, {0xB0, 121, 0}, {0x90, 62, 100}, {0x90, 62, 0}, {0xB0, 123, 0}}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so a pedal left down or a waiting note cannot reach the next
        // one.
        SustainPedals pedals;
        EXPECT_EQ(through(pedals, c.in), c.out) << c.what;
    }
    // Every key of a channel waiting: one release gives them all, within the bound.
    SustainPedals pedals;
    Messages in = {{0xB5, 64, 127}};
    for (uint8_t n = 0; n < 128; ++n) in.push_back({0x85, n, 0});
    EXPECT_TRUE(through(pedals, in).empty());
    // The reset is itself passed on, after the note-offs it frees: 128 + 1 = 129 messages.
    Messages released = through(pedals, {{0xB5, 121, 0}});
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(released.size(), size_t(SustainPedals::maxMessages));
    EXPECT_EQ(released.back(), (std::vector<uint8_t>{0xB5, 121, 0}));
}
