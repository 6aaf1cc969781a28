// img2kiv's run over many pictures: where each one's KIV file goes, the
// worker threads, the stop signals and the progress line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/img2kiv/options.hpp"

namespace linpal7::img2kiv {

// The KIV name of a picture: its last extension replaced by ".KIV"
// ("photo.bmp" -> "photo.KIV", "pic" -> "pic.KIV"), in the picture's folder,
// or in `folder` if given.
std::string kivNameFor(const std::string& picture, const std::string& folder = {});

// Every picture's output, worked out before any is converted.
struct OutputPlan {
    std::vector<std::string> outputs;  // one per picture, in order
    // Why a picture may not be written (its output is an earlier picture's),
    // or empty.
    std::vector<std::string> clashes;
};

// Plans the outputs of options.pictures under -o. Returns the reason when
// the arguments cannot be carried out at all (a usage error), else empty.
std::string planOutputs(const Options& options, OutputPlan& plan);

// The whole program: returns the exit status. SIGINT and SIGTERM end it
// between files: what was written stays whole, nothing is half written.
int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace linpal7::img2kiv
