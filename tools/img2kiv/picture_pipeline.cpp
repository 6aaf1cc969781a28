#include "tools/img2kiv/picture_pipeline.hpp"

#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/classic/convert_picture.hpp"
#include "formats/file_io.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/screen_model.hpp"
#include "tools/img2kiv/preview_writer.hpp"

namespace linpal7::img2kiv {

PictureOutcome convertOnePicture(const std::string& picture, const std::string& output,
                                 const Options& options, const StopRequest& stop) {
    PictureOutcome outcome;
    ScreenPicture screen;
    if (std::string why = loadScreenPicture(picture, options.shape, screen, &stop.signal);
        !why.empty()) {
        outcome.interrupted = stop.requested();
        outcome.failure = why;
        return outcome;
    }
    if (isSameFile(picture, output)) {
        outcome.failure = "its output " + output + " is the picture itself";
        return outcome;
    }
    if (stop.requested()) {
        outcome.interrupted = true;
        return outcome;
    }
    const InputBitmap& bitmap = screen.bitmap;
    const KivFile* container = nullptr;
    std::unique_ptr<Conversion> classic;
    std::unique_ptr<fidelity::FidelityConversion> best;
    if (options.engine == Engine::classic) {
        classic = std::make_unique<Conversion>();
        if (convertPicture(bitmap, *classic) != EngineStop::none) {
            outcome.failure = "an internal check of the classic engine failed; please report it";
            return outcome;
        }
        container = &classic->container;
    } else {
        best = std::make_unique<fidelity::FidelityConversion>();
        fidelity::convertFidelity(bitmap, options.fidelity, *best);
        container = &best->container;
    }

    std::vector<std::uint8_t> png;
    Screen shown;
    if (options.preview || options.psnr) shown = drawScreen(*container);
    if (options.preview) {
        if (std::string why = encodePreviewPng(shown, options.shape.pixelAspect, png);
            !why.empty()) {
            outcome.failure = "cannot draw the preview: " + why;
            return outcome;
        }
    }
    if (stop.requested()) {
        outcome.interrupted = true;
        return outcome;
    }
    if (const int e = replaceFile(output, *container); e != 0) {
        outcome.failure = "cannot write " + output + ": " + std::strerror(e);
        return outcome;
    }
    if (options.preview) {
        const std::string name = previewNameFor(output);
        if (const int e = replaceFile(name, png); e != 0) {
            outcome.failure = "cannot write " + name + ": " + std::strerror(e);
            return outcome;
        }
    }
    if (options.psnr) outcome.figures = figureLines(measureScreen(shown, bitmap), picture + ": ");
    return outcome;
}

std::string previewNameFor(const std::string& kiv) {
    std::filesystem::path name(kiv);
    name.replace_extension();
    return name.string() + "-preview.png";
}

}  // namespace linpal7::img2kiv
