#include "tools/img2kiv/picture_pipeline.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <memory>
#include <thread>

#include "conversion/picture_conversion.hpp"
#include "formats/screen_model.hpp"
#include "system/file_output.hpp"
#include "system/shown_name.hpp"
#include "tools/img2kiv/preview_writer.hpp"

namespace linpal7::img2kiv {

namespace {

// Writes the KIV file and, with a preview, the preview: both or neither. Both
// are made ready first (written and flushed beside their names); then, while
// the KIV file's folder is locked against another img2kiv putting the same
// pair in place, the preview replaces its old file, kept aside, and the KIV
// file follows. If the KIV file cannot be put in place, the old preview
// comes back. The reason on failure names the files it concerns.
Result writeOutputs(const PictureOutputs& outputs, std::span<const std::uint8_t> kivBytes,
                    std::span<const std::uint8_t> png, bool noClobber, Temporaries& temporaries,
                    std::string& skipped) {
    const std::string kivName = shownName(outputs.kiv), previewName = shownName(outputs.preview);
    const WriteOptions options{.temporaries = &temporaries, .noClobber = noClobber};
    const auto notWritten = [](std::string words) {
        return Result{Outcome::outputNotWritten, 0, std::move(words)};
    };
    // With -n, a file found there (or made meanwhile) is kept: skipped.
    const auto exists = [&](const Result& r, const std::string& name) {
        if (r.outcome == Outcome::outputExists) skipped = name + " already exists";
        return r.outcome == Outcome::outputExists;
    };
    PendingOutput kiv;
    if (const Result ready = kiv.prepare(outputs.kiv, kivBytes, options); !ready.ok()) {
        if (exists(ready, kivName)) return {};
        return notWritten("cannot write " + kivName + ": " + describe(ready));
    }
    if (outputs.preview.empty()) {
        const Result put = kiv.commit();
        if (exists(put, kivName)) return {};
        return put.ok() ? Result{} : notWritten("cannot write " + kivName + ": " + describe(put));
    }
    const std::string neither = " (" + kivName + " not written either)";
    PendingOutput preview;
    if (const Result ready = preview.prepare(outputs.preview, png, options); !ready.ok()) {
        if (exists(ready, previewName)) return {};
        return notWritten("cannot write " + previewName + ": " + describe(ready) + neither);
    }
    std::optional<FolderLock> lock;
    if (const std::optional<std::string> folder = kiv.folder(); folder && !outputs.folderLocked) {
        lock.emplace(*folder);
    }
    if (const Result put = preview.commit(true); !put.ok()) {
        if (exists(put, previewName)) return {};
        return notWritten("cannot write " + previewName + ": " + describe(put) + neither);
    }
    if (const Result put = kiv.commit(); !put.ok()) {
        if (exists(put, kivName)) {
            preview.restore();
            return {};
        }
        const bool wasThere = preview.replacedAFile();
        const Result back = preview.restore();
        return notWritten("cannot write " + kivName + ": " + describe(put) + "; " + previewName +
                          (!back.ok() ? " not put back: " + describe(back)
                           : wasThere ? " left as it was"
                                      : " not written either"));
    }
    return {};
}

// The fidelity engine's conversion on memory of its own, in huge pages
// where the kernel gives them: its first use then faults in a handful of
// pages, not five thousand. Made (and so every page touched) whole.
fidelity::FidelityConversion* newFidelityConversion() {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const std::size_t size = (sizeof(fidelity::FidelityConversion) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* memory = std::aligned_alloc(HUGE_PAGE, size);
    if (memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(memory, size, MADV_HUGEPAGE);  // a hint: without, small pages
#endif
    return new (memory) fidelity::FidelityConversion();
}

}  // namespace

EngineWork::EngineWork(int threads) {
    if (threads > 1) pool = std::make_unique<fidelity::WorkerPool>(threads);
}

EngineWork::~EngineWork() = default;

void EngineWork::Release::operator()(fidelity::FidelityConversion* conversion) const {
    conversion->~FidelityConversion();
    std::free(conversion);
}

PictureOutcome convertOnePicture(const std::string& picture, const PictureOutputs& outputs,
                                 const Options& options, const StopRequest& stop,
                                 Temporaries& temporaries, EngineWork& work) {
    PictureOutcome outcome;
    // With -n, a picture whose KIV file or preview is there already is not
    // even decoded (the write itself still refuses one made meanwhile).
    if (options.noClobber) {
        for (const std::string* path : {&outputs.kiv, &outputs.preview}) {
            std::string target = *path;
            struct stat st {};
            bool exists = false;
            if (!path->empty() && followLinks(target, st, exists).ok() && exists &&
                S_ISREG(st.st_mode)) {
                outcome.skipped = shownName(*path) + " already exists";
                return outcome;
            }
        }
    }
    // The fidelity engine's first conversion is made while the picture
    // decodes, on a thread of its own; a jthread, so that a decode that
    // throws (out of memory) still waits for it rather than ending the
    // process with a thread left joinable.
    std::jthread making;
    if (options.conversion.engine == Engine::fidelity && !work.fidelity) {
        making = std::jthread([&work] { work.fidelity.reset(newFidelityConversion()); });
    }
    ScreenPicture screen;
    Result loaded = loadScreenPicture(picture, options.shape, screen, &stop.signal);
    if (making.joinable()) making.join();
    if (!loaded.ok()) {
        outcome.failure = stop.requested() ? Result{Outcome::interrupted} : std::move(loaded);
        return outcome;
    }
    outcome.damage = screen.damage;
    if (stop.requested()) {
        outcome.failure = {Outcome::interrupted};
        return outcome;
    }
    const InputBitmap& bitmap = screen.bitmap;
    const auto kiv = std::make_unique<KivFile>();
    if (const Result converted = convertScreenPicture(screen.rows, bitmap, options.conversion,
                                                      *kiv, {work.fidelity.get(), work.pool.get()});
        !converted.ok()) {
        outcome.failure = converted;
        return outcome;
    }
    const KivFile* container = kiv.get();

    std::vector<std::uint8_t> png;
    Screen shown;
    if (options.preview || options.psnr) shown = drawScreen(*container);
    if (options.preview) {
        if (const Result drawn = encodePreviewPng(shown, options.shape.pixelAspect, png);
            !drawn.ok()) {
            outcome.failure = {Outcome::outputNotWritten, 0,
                               "cannot draw the preview: " + describe(drawn)};
            return outcome;
        }
    }
    if (stop.requested()) {
        outcome.failure = {Outcome::interrupted};
        return outcome;
    }
    outcome.failure =
        writeOutputs(outputs, *container, png, options.noClobber, temporaries, outcome.skipped);
    if (!outcome.failure.ok()) return outcome;
    if (options.psnr) outcome.figures = conversionFigures(shown, bitmap, shownName(picture) + ": ");
    return outcome;
}

}  // namespace linpal7::img2kiv
