// Loading and checking song images for the tools.
#include "tools/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/embedded.h"
#include "player/image_check.h"

namespace {

bool readAll(std::FILE* file, std::vector<uint8_t>& bytes) {
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return !std::ferror(file);
}

} // namespace

bool loadImageFile(const std::string& path, ImageFile& image, std::string& error) {
    if (path.empty()) {
        image.name = "built-in song";
        image.data = songImage;
        image.size = songImageSize;
        return true;
    }
    image.name = path == "-" ? "stdin" : path;
    if (path == "-") {
        if (!readAll(stdin, image.bytes)) {
            error = "stdin: cannot read: " + std::string(std::strerror(errno));
            return false;
        }
    } else {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        bool ok = readAll(file, image.bytes);
        int savedErrno = errno;
        std::fclose(file);
        if (!ok) {
            error = path + ": cannot read: " + std::strerror(savedErrno);
            return false;
        }
    }
    image.data = image.bytes.data();
    image.size = image.bytes.size();
    ImageProblem problem;
    if (!checkSongImage(image.data, image.size, problem)) {
        error = image.name + ": " + problem.message;
        return false;
    }
    return true;
}
