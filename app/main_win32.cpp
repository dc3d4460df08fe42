// The piece on Windows: plays the built-in song while the title and credits box is shown,
// then stops, releases the device and ends the process. This is the process entry point:
// no language runtime start-up runs before it.
#include <windows.h>

#include "app/packed_image.h"
#include "app/piece_start.h"
#include "data/embedded.h"

namespace {

SongPlayer player;   // zeroed static storage: no constructor has to run

// MB_OK | MB_ICONINFORMATION | MB_TOPMOST: one OK button, the information icon, always on top.
constexpr UINT boxStyle = 0x40040;
static_assert(boxStyle == (MB_OK | MB_ICONINFORMATION | MB_TOPMOST));

} // namespace

// Windows enters a process with a stack aligned to 4 bytes only; realign it for SSE spills.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void start() {
    // The song is carried packed; it is unpacked once into its static buffer.
    PackedImage::unpack(packedSongImage, packedSongImageSize, songImageBuffer, songImageBufferSize);
    // The program has no window of its own: the one in front owns the sound device.
    HWND window = GetForegroundWindow();
    startPiece(player, songImageBuffer, window);
    // Any way of closing the box counts as OK; its result is not needed.
    MessageBoxA(nullptr, reinterpret_cast<const char*>(creditsText),
                reinterpret_cast<const char*>(titleText), boxStyle);
    player.stop();
    SoundOutput::close();
    ExitProcess(0);
}
