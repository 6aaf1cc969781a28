// Any picture file into the picture both engines take: 512 pixels wide, at
// most 424 lines, in the shape the MSX2 screen shows it.
//
// Screen 7 pixels are wider than tall: 512 of them span the width that 585
// square pixels would (pixel aspect 8:7, the 10.74 MHz dot clock on an
// NTSC-timed line). A picture is therefore fitted, in square pixels, to
// round(512 * aspect) x 424, then narrowed to 512 columns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_reader.hpp"
#include "formats/outcome.hpp"
#include "formats/picture_fit.hpp"

namespace linpal7::img2kiv {

// The fit's choices, formats/picture_fit's, under img2kiv's names.
using ::linpal7::CropAt;
using ::linpal7::Fit;

// What a decoder's warning does to a picture.
enum class FailOn {
    damage,   // a warning that its pixels are damaged refuses it; one about metadata only does not
    warning,  // every warning refuses it (libvips' fail_on=warning)
    none,     // a damaged picture is converted as far as it could be read, and said so
};

struct ShapeOptions {
    Fit fit = Fit::crop;
    // Whether --fit was given: without it a picture already 512 pixels wide
    // and at most 424 high is taken pixel for pixel, as linpal7 takes it;
    // with it, that picture is fitted like any other.
    bool fitGiven = false;
    CropAt cropAt = CropAt::centre;
    double pixelAspect = 8.0 / 7.0;
    std::array<std::uint8_t, 3> background{0, 0, 0};  // red, green, blue under alpha
    FailOn failOn = FailOn::damage;  // --fail-on
};

// The picture as the engines take it, with the rows it views. `bitmap`
// views `rows`, so a copy would view the original's rows and dangle once
// the original goes: it cannot be copied or moved, only filled in place.
struct ScreenPicture {
    ScreenPicture() = default;
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    std::vector<std::uint8_t> rows;  // blue, green, red, top line first
    InputBitmap bitmap;
    // With --fail-on none: what the decoder found damaged, in its words, when
    // the picture was taken all the same.
    std::string damage;
};

// Loads a picture, read whole from the one file it opens (so that a file
// changed or replaced meanwhile gives the old picture, the new one or a
// refusal, never a mix): Windows bitmaps through the project's reader (linpal7's
// bitmaps and 24- or 32-bit ones of any size), everything else through
// libvips, which starts only then. A picture already 512 wide and at most
// 424 high is taken pixel for pixel unless a fit was asked for; the picture
// controls are the conversion's (conversion/picture_conversion). On failure
// the file's own outcome (systemError, notRegularFile, fileEmpty...), or
// Outcome::pictureRefused with the reason: the same for the same file
// whatever else runs at the time.
//
// What it decodes is bounded, whatever a header declares: JPEG and WebP
// are shrunk while they are decoded, a crop is cut before it is scaled,
// and a picture that would need more pixels, memory or magnification than
// the limits below allow is refused with the reason. When `stop` is given
// and becomes non-zero, a decode under way ends at its next strip with
// Outcome::interrupted.
Result loadScreenPicture(const std::string& path, const ShapeOptions& shape, ScreenPicture& picture,
                         const std::atomic<int>* stop = nullptr);

// Loads img2kiv's libvips module and starts libvips, as the first picture
// that needs them does. libvips starts only when a picture needs it (binding its libraries and
// its start-up cost more than converting a bitmap): then once, from
// img2kiv's libvips module, with the loaders not meant for untrusted files
// blocked, no operation cache (each picture is read once) and one libvips
// thread per picture. With several, a strip that fails to decode may reach
// the result as a black strip or as an error depending on which thread gets
// to it first, so the same file would be refused in one run and converted
// in the next; pictures run side by side instead.
void loadVipsModule();


}  // namespace linpal7::img2kiv
