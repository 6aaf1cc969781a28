// img2kiv's command line and its run over many pictures.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/fidelity/fidelity_picture.hpp"
#include "tools/img2kiv/picture_source.hpp"
#include "formats/exit_status.hpp"

namespace linpal7::img2kiv {


enum class Engine { fidelity, classic };

struct Options {
    Engine engine = Engine::fidelity;
    fidelity::Dither dither = fidelity::Dither::diffuse;
    ShapeOptions shape;
    std::string output;  // -o: the file (one picture) or a folder (several)
    int jobs = 0;        // -j: pictures converted at once; 0 for one per core
    bool quiet = false;
    bool preview = false;
    bool psnr = false;
    std::vector<std::string> pictures;
};

extern const char* const USAGE;
extern const char* const HELP;

// The options, or the status to exit with at once (after printing help,
// version or the usage line).
std::optional<int> parseOptions(const std::vector<std::string>& arguments, Options& options,
                                std::FILE* out, std::FILE* err);

// The KIV name of a picture: its last extension replaced by ".KIV"
// ("photo.bmp" -> "photo.KIV", "pic" -> "pic.KIV"), in the picture's folder,
// or in `folder` if given.
std::string kivNameFor(const std::string& picture, const std::string& folder = {});
// The preview beside a KIV file: "photo.KIV" -> "photo-preview.png".
std::string previewNameFor(const std::string& kiv);

// The whole program: returns the exit status. SIGINT and SIGTERM end it
// between files: what was written stays whole, nothing is half written.
int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace linpal7::img2kiv
