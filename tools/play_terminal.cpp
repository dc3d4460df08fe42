// Raw terminal, key decoding and the status area of canto-tool play.
#include "tools/play_terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Keys and screen for the interactive player. Raw input bytes go into KeyDecoder through feed and
// come out of next as key presses, while Terminal switches the tty's mode, redraws its lines in
// place and restores the mode on close. The signal handler only raises a flag that stopRequested
// reports, so the terminal is restored by close, not inside the handler.
termios savedSettings;
std::atomic<bool> settingsSaved{false};
volatile sig_atomic_t stopSignal = 0;

// Loops because write may take only part of the text; on an error the rest is dropped.
void writeAll(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

void onStopSignal(int) { stopSignal = 1; }

} // namespace

void KeyDecoder::feed(const char* bytes, int32_t count) { pending_.append(bytes, size_t(count)); }

bool KeyDecoder::next(KeyPress& press) {
    if (pending_.empty()) return false;
    unsigned char c = static_cast<unsigned char>(pending_[0]);
    if (c != 0x1B) {
        pending_.erase(0, 1);
        press = c == ' ' ? KeyPress{Key::space, ' '} : KeyPress{Key::character, char(c)};
        return true;
    }
    // ESC [ X, ESC O X, or ESC [ digits ~ ; a lone ESC stays pending until more arrives.
    if (pending_.size() < 3) return false;
    // Only the ESC is consumed here, so ESC a b gives other, then the characters a and b.
    if (pending_[1] != '[' && pending_[1] != 'O') {
        pending_.erase(0, 1);
        press = KeyPress{Key::other, 0};
        return true;
    }
    size_t end = 2;
    while (end < pending_.size() && (std::isdigit(static_cast<unsigned char>(pending_[end])) || pending_[end] == ';')) ++end;
    // The final byte has not arrived: nothing is erased, and the next call parses the sequence
    // again from its ESC.
    if (end == pending_.size()) return false;
    std::string body = pending_.substr(2, end - 2);
    char final = pending_[end];
    pending_.erase(0, end + 1);
    Key key = Key::other;
    // Parameters don't matter for arrows: ESC [ 1 ; 5 C has body "1;5" and final C, so it is
    // right.
    if (final == 'A') key = Key::up;
    else if (final == 'B') key = Key::down;
    else if (final == 'C') key = Key::right;
    else if (final == 'D') key = Key::left;
    else if (final == 'H' || (final == '~' && (body == "1" || body == "7"))) key = Key::home;
    press = KeyPress{key, 0};
    return true;
}

bool Terminal::open() {
    if (open_) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    termios settings;
    if (tcgetattr(STDIN_FILENO, &settings) != 0) return false;
    savedSettings = settings;
    settingsSaved = true;
    // ISIG stays set, so Ctrl-C still raises SIGINT.
    settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
    // With VMIN and VTIME both 0, a read returns at once, with 0 bytes when no key is waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) return false;
    writeAll("\x1b[?25l");   // no cursor while the area is redrawn
    open_ = true;
    return true;
}

void Terminal::close() {
    if (!open_) return;
    leaveArea();
    writeAll("\x1b[?25h");
    if (settingsSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    open_ = false;
}

void Terminal::draw(const std::vector<std::string>& lines) {
    // Lines wider than the terminal would wrap and throw the redraw off by their extra rows.
    winsize size{};
    // One column is kept free: 80 columns give 79. An unknown size falls back to 200.
    size_t width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col - 1 : 200;
    std::string out;
    if (drawnLines_ > 1) out += "\x1b[" + std::to_string(drawnLines_ - 1) + "A";
    out += "\r";
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].substr(0, width);
        out += "\x1b[K";   // the rest of an older, longer line
        if (i + 1 < lines.size()) out += "\n";
    }
    for (int32_t i = int32_t(lines.size()); i < drawnLines_; ++i) out += "\n\x1b[K";
    if (drawnLines_ > int32_t(lines.size())) out += "\x1b[" + std::to_string(drawnLines_ - int32_t(lines.size())) + "A";
    writeAll(out);
    drawnLines_ = std::max<int32_t>(drawnLines_, int32_t(lines.size()));
}

void Terminal::leaveArea() {
    if (drawnLines_ > 0) writeAll("\n");
    // The next draw then starts a new area at the cursor instead of moving up.
    drawnLines_ = 0;
}

bool stopRequested() { return stopSignal != 0; }

void installStopSignals() {
    // Zeroed flags leave SA_RESTART off, so a signal can interrupt a blocking wait and the flag
    // gets noticed.
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int32_t channelForKey(char c) {
    if (c >= '1' && c <= '9') return c - '0';
    if (c == '0') return 10;
    const char* shifted = "!@#$%^";
    // strchr would match the terminator for 0 and give 6 + 11 = 17, hence the test; '!' gives 11
    // and '^' 16.
    const char* at = c != 0 ? std::strchr(shifted, c) : nullptr;
    return at != nullptr ? int32_t(at - shifted) + 11 : 0;
}
