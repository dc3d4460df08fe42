// The piece on Linux: plays the built-in song while the title and credits are shown, in a
// message box when there is a display, else on the terminal with a live status line, and
// ends cleanly (stop, close, exit 0) however the listener ends it.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "app/piece_start.h"
#include "data/embedded.h"

namespace {

SongPlayer player;
constexpr int statusIntervalMilliseconds = 250;
constexpr int closeDeadlineMilliseconds = 900;

// Windows Latin-1 to UTF-8. Every line break (CR LF, or a lone CR or LF) becomes one "\n",
// so the irregular sequences in the credits keep their blank lines.
std::string toUtf8(const unsigned char* text, size_t size) {
    // 0x80 .. 0x9F of the Windows code page; the five unassigned bytes keep their C1 codes.
    static const uint16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        uint32_t c = text[i];
        if (c == '\r') {
            if (i + 1 < size && text[i + 1] == '\n') ++i;
            out += '\n';
            continue;
        }
        if (c >= 0x80 && c < 0xA0) c = high[c - 0x80];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string clock(double seconds) {
    if (seconds < 0.0) return "-:--";
    uint64_t whole = uint64_t(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(whole / 60),
                  (unsigned long long)(whole % 60));
    return text;
}

std::string statusLine(double length) {
    SongPlayer::Snapshot snapshot = player.snapshot();
    char text[160];
    int used = std::snprintf(text, sizeof text, "\r  %s / %s   voices", clock(double(snapshot.framesRendered) / songSampleRate).c_str(),
                             clock(length).c_str());
    for (int channel = 0; channel < 16; ++channel)
        used += std::snprintf(text + used, sizeof text - size_t(used), " %d", int(snapshot.voiceCounts[channel] % 100));
    std::snprintf(text + used, sizeof text - size_t(used), "  (%d)\033[K", int(snapshot.voiceCounts[16] % 1000));
    return text;
}

void writeAll(const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(STDOUT_FILENO, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;   // a closed terminal does not stop the ending
        at += written;
        left -= size_t(written);
    }
}

// SDL may show the box from a forked child. It must not outlive the piece (a signal ends
// the process while the box is up): every child of ours dies with us.
pid_t shellProcess;

void dieWithShell() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shellProcess) _exit(0);   // the shell ended before the line above
}

std::mutex endingLock;
bool ended = false;

// Stop and close exactly once, whichever way of ending comes first. The output is silent
// from stop on; should releasing the device stall (a sound server can hold a closing stream
// for a while), the process ends anyway, so every way of ending exits within a second.
void endPiece() {
    std::lock_guard<std::mutex> guard(endingLock);
    if (ended) return;
    player.stop();
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(closeDeadlineMilliseconds));
        _exit(0);
    }).detach();
    SoundOutput::close();
    ended = true;
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// With a display: the box blocks until dismissed in any way; a signal ends the piece from a
// watcher thread, since the box's own event loop cannot be interrupted.
bool presentInBox(const std::string& title, const std::string& credits) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    std::thread([] {
        sigset_t set = endingSignals();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {}
        endPiece();
        _exit(0);
    }).detach();
    SDL_MessageBoxButtonData button{};
    button.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    button.buttonid = 0;
    button.text = "OK";
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = nullptr;
    box.title = title.c_str();
    box.message = credits.c_str();
    box.numbuttons = 1;
    box.buttons = &button;
    int pressed = -1;
    bool shown = SDL_ShowMessageBox(&box, &pressed) == 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return shown;
}

// Without a display: waits for the listener on standard input. On a terminal it shows the
// title and credits and a status line, and Enter or q ends it too.
void presentOnTerminal(const std::string& title, const std::string& credits, bool terminal) {
    sigset_t set = endingSignals();
    int signals = signalfd(-1, &set, SFD_CLOEXEC);
    termios saved{};
    bool rawInput = terminal && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (rawInput) {
        termios keys = saved;
        keys.c_lflag &= tcflag_t(~(ICANON | ECHO));   // single keys, Ctrl-C still signals
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    double length = player.lengthSeconds();
    if (terminal) writeAll(title + "\n\n" + credits + "\n\nEnter or q ends the piece.\n" + statusLine(length));

    bool done = false;
    bool inputOpen = true;
    while (!done) {
        pollfd watched[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int count = poll(watched, inputOpen ? 2 : 1, terminal ? statusIntervalMilliseconds : -1);
        if (count < 0 && errno != EINTR) break;
        if (count > 0 && (watched[0].revents & POLLIN) != 0) done = true;
        if (count > 0 && inputOpen && watched[1].revents != 0) {
            char bytes[256];
            ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) done = true;   // end of input
            for (ssize_t i = 0; i < got && terminal; ++i)
                if (bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == 'q' || bytes[i] == 'Q' || bytes[i] == 0x04)
                    done = true;
        }
        if (terminal && !done) writeAll(statusLine(length));
    }
    if (terminal) writeAll(statusLine(length) + "\n");
    if (rawInput) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (signals >= 0) ::close(signals);
}

} // namespace

int main() {
    // Every thread inherits the blocked ending signals; they are taken where the listener waits.
    sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    shellProcess = getpid();
    pthread_atfork(nullptr, nullptr, dieWithShell);

    startPiece(player, songImage, nullptr);

    std::string title = toUtf8(titleText, titleTextSize);
    std::string credits = toUtf8(creditsText, creditsTextSize);
    if (!presentInBox(title, credits)) presentOnTerminal(title, credits, isatty(STDOUT_FILENO) != 0);

    endPiece();
    return 0;
}
