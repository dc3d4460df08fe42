// canto-tool play's terminal: keys read one at a time without echo, a status area redrawn in
// place, and the terminal's settings put back on every way out (also SIGINT and SIGTERM).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class Key : int32_t { none, other, space, left, right, up, down, home, character };

struct KeyPress {
    Key key = Key::none;
    char character = 0;   // for Key::character
};

// Splits terminal input into key presses; escape sequences may arrive in pieces.
class KeyDecoder {
public:
    void feed(const char* bytes, int32_t count);
    bool next(KeyPress& press);   // false when no whole key is pending

private:
    std::string pending_;
};

// The terminal in raw mode (no echo, no line buffering, signals still delivered).
class Terminal {
public:
    bool open();     // false when stdin or stdout is not a terminal
    void close();    // puts the settings back; safe to call twice
    ~Terminal() { close(); }

    // Replaces the previous status area with these lines.
    void draw(const std::vector<std::string>& lines);
    void leaveArea();   // below the area, so later output does not overwrite it

private:
    bool open_ = false;
    int32_t drawnLines_ = 0;
};

// Set by SIGINT and SIGTERM once installStopSignals has run.
bool stopRequested();
void installStopSignals();

// Channel numbers 1..16 for the mute keys: 1..9 and 0 for channels 1..10, then the shifted
// digits ! @ # $ % ^ for 11..16; 0 for any other character.
int32_t channelForKey(char c);
