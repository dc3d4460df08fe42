#!/usr/bin/env bash
# canto without a display, on a pseudo-terminal: title and credits in UTF-8, a status line
# that keeps updating while the song plays, and every way of ending (Enter, q, end of input,
# SIGINT, SIGTERM) gives exit 0 within a second; the keys work with the output piped too, a
# closed input ends the piece, and without a sound device it says so in one line and plays
# on in silence with its clock running.
# Usage: canto_terminal.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
command -v python3 > /dev/null || { echo "skipped: python3 is not installed"; exit 77; }
[[ -x $build/app/canto ]] || { echo "FAIL: $build/app/canto not built"; exit 1; }

python3 - "$build/app/canto" << 'PY'
import os, pty, re, select, signal, subprocess, sys, tempfile, time

canto = sys.argv[1]
# No display; SDL's timer-paced silent device stands in for a sound card.
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env["SDL_AUDIODRIVER"] = "dummy"
status = re.compile(r"^  (\d+):(\d\d) / (\d+:\d\d|-:--)   voices(?: \d+){16}  \(\d+\)  underruns \d+\x1b\[K$")

def start():
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(canto, [canto], env)
    return pid, fd

class Piped:
    """canto with a pseudo-terminal as input and its output (or its errors) in a pipe."""

    def __init__(self, extra_env=None, piped_errors=False):
        self.fd, slave = os.openpty()
        self.process = subprocess.Popen([canto], stdin=slave, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE if piped_errors else slave,
                                        env=dict(env, **(extra_env or {})), start_new_session=True)
        os.close(slave)
        self.out = self.process.stdout.fileno()

def elapsed(text):
    """The status lines' clock readings in seconds."""
    lines = [piece for piece in re.split(r"[\r\n]+", text) if piece.startswith("  ") and "voices" in piece]
    return [int(m.group(1)) * 60 + int(m.group(2)) for m in map(status.match, lines) if m]

def read_for(fd, seconds):
    data, end = b"", time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data

def finish(pid, fd, how):
    """Ends canto in the given way; returns (exit code, seconds taken, output read meanwhile)."""
    began = time.monotonic()
    if how == "SIGINT":
        os.kill(pid, signal.SIGINT)
    elif how == "SIGTERM":
        os.kill(pid, signal.SIGTERM)
    else:
        os.write(fd, {"Enter": b"\r", "q": b"q", "end of input": b"\x04"}[how])
    tail = b""
    while time.monotonic() - began < 3:
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            taken = time.monotonic() - began
            tail += read_for(fd, 0.1)
            os.close(fd)
            return os.waitstatus_to_exitcode(code), taken, tail
        tail += read_for(fd, 0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    return None, None, tail

failures = []

# The long run: text, then the status line as it advances; Enter ends it.
pid, fd = start()
shown = read_for(fd, 2.5)
code, taken, tail = finish(pid, fd, "Enter")
text = (shown + tail).decode("utf-8", "replace")
for expected in ("Canto", "¿", "ñ", "Aceptar"):
    if expected not in text:
        failures.append("missing %r in the text shown" % expected)
lines = [piece for piece in re.split(r"[\r\n]+", text) if piece.startswith("  ") and "voices" in piece]
matches = [status.match(line) for line in lines]
if len(lines) < 5:
    failures.append("only %d status lines in 2.5 s" % len(lines))
elif not all(matches):
    failures.append("malformed status line %r" % next(l for l, m in zip(lines, matches) if not m))
else:
    seconds = [int(m.group(1)) * 60 + int(m.group(2)) for m in matches]
    print("status lines: %d, first %r, last %r" % (len(lines), lines[0].strip(), lines[-1].strip()))
    if seconds != sorted(seconds) or seconds[-1] - seconds[0] < 1:
        failures.append("elapsed time did not advance: %s" % seconds)
if code != 0 or taken is None or taken > 1.0:
    failures.append("Enter: exit %s after %s s" % (code, taken))

# Every other way of ending, after a short run.
for how in ("q", "end of input", "SIGINT", "SIGTERM"):
    pid, fd = start()
    read_for(fd, 0.6)
    code, taken, _ = finish(pid, fd, how)
    print("%s: exit %s after %.2f s" % (how, code, taken if taken is not None else -1))
    if code != 0 or taken is None or taken > 1.0:
        failures.append("%s: exit %s after %s s" % (how, code, taken))

# Keys reach canto whenever its input is a terminal, wherever its output goes (canto | cat).
for key in ("q", "Enter"):
    piped = Piped()
    shown = read_for(piped.out, 0.6)
    began = time.monotonic()
    os.write(piped.fd, b"q" if key == "q" else b"\r")
    try:
        code = piped.process.wait(timeout=3)
    except subprocess.TimeoutExpired:
        piped.process.kill()
        code = piped.process.wait()
        code = "none (killed)"
    taken = time.monotonic() - began
    text = (shown + piped.process.stdout.read()).decode("utf-8", "replace")
    os.close(piped.fd)
    print("%s with the output piped: exit %s after %.2f s" % (key, code, taken))
    if code != 0 or taken > 1.0:
        failures.append("%s with the output piped: exit %s after %.2f s" % (key, code, taken))
    if "Canto" not in text or not elapsed(text):
        failures.append("%s with the output piped: no title or status line in %r" % (key, text[:200]))

# A closed input is an input at its end, whatever SDL opens meanwhile.
began = time.monotonic()
closed = subprocess.Popen([canto], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, pass_fds=(), preexec_fn=lambda: os.close(0))
try:
    code = closed.wait(timeout=3)
except subprocess.TimeoutExpired:
    closed.kill()
    code = "none (killed)"
    closed.wait()
taken = time.monotonic() - began
print("input closed: exit %s after %.2f s" % (code, taken))
if code != 0 or taken > 1.0:
    failures.append("input closed: exit %s after %.2f s" % (code, taken))

# No sound device: SDL's ALSA driver with a configuration that names no device. One line
# says so, however much the sound libraries report, and the clock goes on with the song.
with tempfile.NamedTemporaryFile(suffix=".conf") as no_devices:
    piped = Piped({"SDL_AUDIODRIVER": "alsa", "ALSA_CONFIG_PATH": no_devices.name}, piped_errors=True)
    os.set_blocking(piped.out, False)
    shown = b""
    end = time.monotonic() + 10
    while time.monotonic() < end and max(elapsed(shown.decode("utf-8", "replace")) or [0]) < 2:
        shown += read_for(piped.out, 0.1)
    os.write(piped.fd, b"q")
    try:
        code = piped.process.wait(timeout=3)
    except subprocess.TimeoutExpired:
        piped.process.kill()
        code = "none (killed)"
        piped.process.wait()
    errors = piped.process.stderr.read().decode("utf-8", "replace").splitlines()
    os.close(piped.fd)
    seconds = elapsed(shown.decode("utf-8", "replace"))
    print("no sound device: %r, clock reached %s s, exit %s" % (errors, max(seconds or [None]), code))
    if len(errors) != 1 or not re.fullmatch(r"no sound device: .+; playing silently", errors[0]):
        failures.append("no sound device: standard error was %r" % errors)
    if max(seconds or [0]) < 2:
        failures.append("no sound device: the clock did not advance (%s)" % seconds)
    if code != 0:
        failures.append("no sound device: exit %s" % code)

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
PY
