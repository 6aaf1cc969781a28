// What a conversion takes besides the picture: the engine, the fidelity
// engine's choices and the picture controls, under the words a user types
// (img2kiv's options, the page's menus) and with the range of every number.
// img2kiv's command line and the page both read these tables, and
// checkOptions() is the one place a value is held to its range.
#pragma once

#include <cstddef>
#include <string>

#include "engine/fidelity/fidelity_picture.hpp"
#include "formats/outcome.hpp"
#include "formats/picture_controls.hpp"
#include "formats/picture_fit.hpp"

namespace linpal7 {

enum class Engine { fidelity, classic };

struct ConversionOptions {
    Engine engine = Engine::fidelity;
    fidelity::FidelityOptions fidelity;  // the dither, its strength and the effort
    PictureControls controls;            // applied to the fitted picture first
};

// A value one of a few words.
template <class T>
struct Word {
    const char* word;
    T value;
};

inline constexpr Word<Engine> ENGINE_WORDS[] = {{"fidelity", Engine::fidelity},
                                                {"classic", Engine::classic}};
inline constexpr Word<fidelity::Dither> DITHER_WORDS[] = {{"diffuse", fidelity::Dither::diffuse},
                                                          {"none", fidelity::Dither::none}};
inline constexpr Word<Fit> FIT_WORDS[] = {
    {"crop", Fit::crop}, {"pad", Fit::pad}, {"stretch", Fit::stretch}};
inline constexpr Word<CropAt> CROP_PLACE_WORDS[] = {
    {"centre", CropAt::centre}, {"attention", CropAt::attention}, {"entropy", CropAt::entropy},
    {"top", CropAt::top},       {"bottom", CropAt::bottom},       {"left", CropAt::left},
    {"right", CropAt::right}};
// The kinds of picture the fit tells apart by their first bytes (a JPEG and
// a WebP shrink while they decode; a picture already decoded is no file's).
inline constexpr Word<PictureKind> PICTURE_KIND_WORDS[] = {
    {"other", PictureKind::other}, {"jpeg", PictureKind::jpeg}, {"webp", PictureKind::webp}};

// The range a number takes, and the words for it ("a percentage from 0 to
// 100"), which follow "is not" when a value falls outside.
struct NumberRange {
    const char* name;  // what the number is, in a sentence ("the dither strength")
    double lowest;
    double highest;
    const char* what;

    bool holds(double value) const { return value >= lowest && value <= highest; }
};

inline constexpr NumberRange DITHER_STRENGTH_RANGE{"the dither strength", 0, 100,
                                                   "a percentage from 0 to 100"};
inline constexpr NumberRange EFFORT_RANGE{"the effort", 0, fidelity::MAX_EFFORT,
                                          "a whole number from 0 to 4"};
static_assert(fidelity::MAX_EFFORT == 4, "EFFORT_RANGE's words name the highest effort");
inline constexpr NumberRange BRIGHTNESS_RANGE{"the brightness", -100, 100,
                                              "a percentage from -100 to 100"};
inline constexpr NumberRange CONTRAST_RANGE{"the contrast", 0, 400, "a percentage from 0 to 400"};
inline constexpr NumberRange GAMMA_RANGE{"the gamma", 0.1, 10, "a gamma from 0.1 to 10"};
inline constexpr NumberRange SATURATION_RANGE{"the saturation", 0, 400,
                                              "a percentage from 0 to 400"};

// Every value in its range: ok, or Outcome::optionOutOfRange for the first
// that is not, its detail naming it, its value and its range.
Result checkOptions(const ConversionOptions& options);

// The table's words, ", " between them ("crop, pad, stretch").
template <class T, std::size_t N>
std::string wordsOf(const Word<T> (&words)[N]) {
    std::string text;
    for (const Word<T>& w : words) {
        if (!text.empty()) text += ", ";
        text += w.word;
    }
    return text;
}

}  // namespace linpal7
