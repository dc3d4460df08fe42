// The web player's C interface to the engine, exported from canto.wasm and called by
// canto.js on the page and in the audio worklet. Frame counts and positions are doubles so
// that JavaScript reads them as plain numbers (all below 2^53). Everything the player, the
// engine and this interface keep is in static storage and holds no address outside it, so
// canto.js takes snapshots for seeking by copying the module's static data.
#pragma once
#include <cstdint>

extern "C" {

// Room for a dropped image of size bytes (null when larger than the area), and the area's size.
uint8_t* canto_image_area(uint32_t size);
uint32_t canto_image_area_bytes();

// 1 when the first size bytes of the image area are a playable image; otherwise 0, and the
// problem's byte offset and one-line message (zero-terminated) are set.
int32_t canto_check_image(uint32_t size);
double canto_problem_offset();
const char* canto_problem_message();

// The built-in title and credits, Windows Latin-1, not zero-terminated by the sizes.
const unsigned char* canto_title();
uint32_t canto_title_size();
const unsigned char* canto_credits();
uint32_t canto_credits_size();

// Opens the built-in song (fromImageArea 0) or the checked image in the image area and plays
// it from the start; 0 when it does not parse. With withSeed the noise follows seed as under
// `canto-tool render --seed`, from every start again.
int32_t canto_open(int32_t fromImageArea, int32_t withSeed, uint32_t seed);
void canto_restart();   // from the start again; with a seed the same bits as before

double canto_song_end();   // frames: where the song's last event is consumed
double canto_position();   // frames rendered since the start

// Renders frames (at most canto_render_area_frames()) interleaved stereo frames into the
// render area and returns it.
int32_t canto_render_area_frames();
float* canto_render(int32_t frames);

// The render area for the page to fill, and its first frames as the ring's 16-bit samples,
// converted exactly as the sound output converts them at full volume.
float* canto_render_area();
int16_t* canto_convert(int32_t frames);

} // extern "C"
