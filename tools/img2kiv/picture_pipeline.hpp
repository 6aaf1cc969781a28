// One picture through img2kiv: load, convert by the chosen engine, write
// the KIV file (and the preview), measure the figures. Nothing here knows
// of the other pictures of the batch, of threads or of the terminal.
#pragma once

#include <atomic>
#include <string>

#include "tools/img2kiv/options.hpp"

namespace linpal7::img2kiv {

// Set by whoever takes the stop signals (the number of the signal), read
// between the steps of a picture.
struct StopRequest {
    std::atomic<int> signal{0};
    bool requested() const { return signal.load() != 0; }
};

// What became of one picture.
struct PictureOutcome {
    std::string failure;  // the reason, for "img2kiv: PICTURE: REASON"; empty when written
    std::string figures;  // with --psnr: the figure lines to print, each ending in '\n'
    bool interrupted = false;  // stopped before anything was written
};

// Converts `picture` into the KIV file `output` (and with --preview its
// preview beside it). An output is only ever replaced whole; on a stop
// request nothing more is written.
PictureOutcome convertOnePicture(const std::string& picture, const std::string& output,
                                 const Options& options, const StopRequest& stop);

// The preview beside a KIV file: "photo.KIV" -> "photo-preview.png".
std::string previewNameFor(const std::string& kiv);

}  // namespace linpal7::img2kiv
