#include "tools/img2kiv/picture_pipeline.hpp"

#include <functional>
#include <memory>

#include "engine/classic/convert_picture.hpp"
#include "formats/file_io.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/screen_model.hpp"
#include "tools/img2kiv/preview_writer.hpp"

namespace linpal7::img2kiv {

PictureOutcome convertOnePicture(const std::string& picture, const PictureOutputs& outputs,
                                 const Options& options, const StopRequest& stop,
                                 Temporaries& temporaries) {
    PictureOutcome outcome;
    ScreenPicture screen;
    if (std::string why = loadScreenPicture(picture, options.shape, screen, &stop.signal);
        !why.empty()) {
        outcome.interrupted = stop.requested();
        outcome.failure = why;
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
    // With a preview, the KIV file is put in place only once the preview is:
    // both or neither.
    int previewError = 0;
    const std::function<int()> previewFirst = [&] {
        previewError = replaceFile(outputs.preview, png, temporaries);
        return previewError;
    };
    const int e = options.preview ? replaceFile(outputs.kiv, *container, temporaries, previewFirst)
                                  : replaceFile(outputs.kiv, *container, temporaries);
    if (e != 0 && previewError != 0) {
        outcome.failure = "cannot write " + outputs.preview + ": " + describeWriteError(e) + " (" +
                          outputs.kiv + " not written either)";
        return outcome;
    }
    if (e != 0) {
        outcome.failure = "cannot write " + outputs.kiv + ": " + describeWriteError(e);
        return outcome;
    }
    if (options.psnr) outcome.figures = figureLines(measureScreen(shown, bitmap), picture + ": ");
    return outcome;
}

}  // namespace linpal7::img2kiv
