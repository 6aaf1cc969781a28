// The half of img2kiv's picture loading that calls libvips, built as a
// module of its own (img2kiv-vips.so) that the program loads the first time
// a picture needs it: converting a bitmap then binds none of libvips' many
// libraries. The program finds it through img2kiv_vips_side().
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_decoder.hpp"
#include "formats/outcome.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::img2kiv {

struct VipsSide {
    // Starts libvips (once).
    void (*start)();
    // The bytes of a file that is not a bitmap, whose first bytes say
    // `signatureKind`; path is the name libvips may put in its words.
    Result (*fromFileBytes)(std::span<const std::uint8_t> bytes, const std::string& path,
                            const char* signatureKind, const ShapeOptions& shape,
                            ScreenPicture& picture, const std::atomic<int>* stop);
    // A decoded bitmap of another shape than the screen's, fitted.
    Result (*fromBitmap)(const DecodedBitmap& decoded, const ShapeOptions& shape,
                         ScreenPicture& picture, const std::atomic<int>* stop);
    // The screen (blue, green, red rows) as a PNG widened by the aspect.
    // Outcome::outputNotWritten when libvips cannot.
    Result (*encodePreviewPng)(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                               std::vector<std::uint8_t>& png);
};

// The module's table, loaded and started on first use; nullptr, with
// Outcome::partNotLoaded in `why`, when the module cannot be loaded.
const VipsSide* vipsSide(Result& why);

}  // namespace linpal7::img2kiv

// The one symbol the module exports.
extern "C" const linpal7::img2kiv::VipsSide* img2kiv_vips_side();
