// Loading and checking song images for the tools.
#include "tools/image_file.h"

#include <cstring>

#include "data/embedded.h"
#include "player/image_check.h"
#include "tools/file_io.h"
#include "tools/midi_import.h"

namespace {

// Sets the name before reading, so that later errors can start with it. data and size are a view
// into image.bytes: whoever replaces bytes must set both again, as loadSongFile does after an
// import.
bool readSource(const std::string& path, ImageFile& image, std::string& error) {
    image.name = inputName(path);
    if (!readWholeFile(path, image.bytes, error)) return false;
    image.data = image.bytes.data();
    image.size = image.bytes.size();
    return true;
}

// The checker's message lacks the file's name, so it is put in front here to give the "<name>:
// <what is wrong>" line the header promises.
bool checkImage(ImageFile& image, std::string& error) {
    ImageProblem problem;
    if (!checkSongImage(image.data, image.size, problem)) {
        error = image.name + ": " + problem.message;
        return false;
    }
    return true;
}

// data points at the embedded array and bytes stays untouched, so nothing is copied and no check
// is run.
bool builtInSong(ImageFile& image) {
    image.name = "built-in song";
    image.data = songImage;
    image.size = songImageSize;
    return true;
}

} // namespace

bool loadImageFile(const std::string& path, ImageFile& image, std::string& error) {
    if (path.empty()) return builtInSong(image);
    return readSource(path, image, error) && checkImage(image, error);
}

bool loadSongFile(const std::string& path, const std::string& bankPath, ImageFile& image,
                  std::vector<std::string>& messages, std::string& error, bool sustainPedal) {
    messages.clear();
    if (path.empty()) return builtInSong(image);
    if (!readSource(path, image, error)) return false;
    // No image starts so: as its time division those bytes lie far above the largest.
    if (!looksLikeMidi(image.data, image.size)) return checkImage(image, error);
    // A MidiError tells only what is wrong inside the song, so it gets the song's name. Other
    // exceptions, such as a BankError that already starts with its bank's path, pass on unchanged.
    try {
        ImportReport report;
        // An empty bankPath doubles as the choice of the General MIDI set; the "" after it means
        // no program map.
        std::vector<uint8_t> song = importMidi(image.bytes, {bankPath, bankPath.empty(), "", sustainPedal}, report);
        messages = importMessages(report);
        // From here data still points at the MIDI file's old bytes, so data and size must be set
        // again before anyone uses them.
        image.bytes = std::move(song);
    } catch (const MidiError& e) {
        error = image.name + ": " + e.what();
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // The import checks the image it writes.
    image.data = image.bytes.data();
    image.size = image.bytes.size();
    image.imported = true;
    image.importedWith = bankPath.empty() ? "the built-in General MIDI set" : inputName(bankPath);
    return true;
}

int loadCommandSong(const std::string& path, const std::string& bankPath, ImageFile& image,
                    std::vector<std::string>& messages, std::string& error, bool sustainPedal) {
    // Standard input can be read once, so the pair is refused before either is opened.
    if (path == "-" && bankPath == "-") {
        error = "only one input can be '-' (standard input)";
        return 2;
    }
    if (!loadSongFile(path, bankPath, image, messages, error, sustainPedal)) return 1;
    // Whether the file was MIDI is known only after loading, hence the late check. The built-in
    // song leaves imported as it was, so in a fresh ImageFile a bank without a song file is
    // refused too.
    if (!bankPath.empty() && !image.imported) {
        error = "--bank goes with a MIDI file, and " + image.name + " is a song image";
        return 2;
    }
    if (sustainPedal && !image.imported) {
        error = "--sustain goes with a MIDI file, and " + image.name + " is a song image";
        return 2;
    }
    return 0;
}
