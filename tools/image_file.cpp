// Loading and checking song images for the tools.
#include "tools/image_file.h"

#include "data/embedded.h"
#include "player/image_check.h"
#include "tools/file_io.h"

bool loadImageFile(const std::string& path, ImageFile& image, std::string& error) {
    if (path.empty()) {
        image.name = "built-in song";
        image.data = songImage;
        image.size = songImageSize;
        return true;
    }
    image.name = path == "-" ? "stdin" : path;
    if (!readWholeFile(path, image.bytes, error)) return false;
    image.data = image.bytes.data();
    image.size = image.bytes.size();
    ImageProblem problem;
    if (!checkSongImage(image.data, image.size, problem)) {
        error = image.name + ": " + problem.message;
        return false;
    }
    return true;
}
