// How close the screen that a KIV file shows is to the picture it came from:
// four figures, each judging the screen as a CRT shows it or as the eye
// mixes it, and the lines that print them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/bitmap_reader.hpp"
#include "formats/screen_model.hpp"

namespace linpal7 {

// PSNR in dB of the screen against the source picture over the lines the
// converter converts, all three channels; none if there are no such lines,
// infinity if they match exactly.
std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source);

// The same after a Gaussian blur of sigma 1 pixel on both pictures (edges
// repeated): roughly what the eye compares at viewing distance, where
// dithering reads as the colour it mixes.
std::optional<double> blurredPsnr(const Screen& screen, const InputBitmap& source);

// The screen as a CRT shows it: field 0 and field 1 alternately, never the
// merged frame. Each field's lines alone (212 x 512), blurred by sigma 1
// pixel across and 0.5 field line down, against the source's same lines so
// blurred; the mean of the two fields' PSNR.
std::optional<double> fieldPsnr(const Screen& screen, const InputBitmap& source);

// How much the screen flickers at 30 Hz beyond what the picture itself does:
// each field's luma (0.299 R + 0.587 G + 0.114 B) blurred on its own by
// sigma 2 pixels across and 1 field line down, the mean |field 0 - field 1|
// over all pixels, minus the same for the source. Two fields that disagree
// in large patches (one mauve where the other is olive) swap those patches
// 30 times a second; a fine dither that agrees between them does not.
std::optional<double> flicker(const Screen& screen, const InputBitmap& source);

// How true each band of BAND_LINES display lines is in colour: over each
// BAND_BLOCK pixels across the band, the largest of the three channels'
// difference between the screen's mean and the picture's (in 8-bit
// values), averaged over the band's blocks; top band first. A dither that
// mixes to the picture's colour scores near 0 however noisy it is; a band
// of the wrong colours does not.
inline constexpr int BAND_LINES = 4;
inline constexpr int BAND_BLOCK = 32;
std::vector<double> bandColourErrors(const Screen& screen, const InputBitmap& source);

// The first band's colour error less the median band's: how much less true
// the picture's first lines are than its usual lines; none if it has fewer
// than one band.
std::optional<double> firstLinesExcess(const Screen& screen, const InputBitmap& source);

struct ScreenFigures {
    std::optional<double> psnr, blurredPsnr, fieldPsnr, flicker;
};

ScreenFigures measureScreen(const Screen& screen, const InputBitmap& source);

// The four figures, one line each ("psnr 27.08 dB", ..., "flicker 0.21"),
// each line after `prefix`; none for a picture of no lines.
std::string figureLines(const ScreenFigures& figures, const std::string& prefix = {});

}  // namespace linpal7
