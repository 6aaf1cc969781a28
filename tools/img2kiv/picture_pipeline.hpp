// One picture through img2kiv: load, convert by the chosen engine, write
// the KIV file (and the preview), measure the figures. Nothing here knows
// of the other pictures of the batch, of threads or of the terminal.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/fidelity/worker_pool.hpp"
#include "system/temporary_files.hpp"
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
    // Why nothing was written, for "img2kiv: PICTURE: REASON" (its describe);
    // ok when written or skipped, Outcome::interrupted when a stop came first.
    Result failure;
    std::string figures;  // with --psnr: the figure lines to print, each ending in '\n'
    std::string damage;   // with --fail-on none: the decoder's words for a damaged picture taken
    std::string skipped;  // with -n: why nothing was written ("a.KIV already exists")

    bool interrupted() const { return failure.outcome == Outcome::interrupted; }
};

// What a worker keeps from one picture to the next: the fidelity engine's
// pool of threads (none for one), and its conversion, some 20 MB whose
// pages are mapped once, not once a picture.
struct EngineWork {
    explicit EngineWork(int threads);
    ~EngineWork();
    std::unique_ptr<fidelity::WorkerPool> pool;
    struct Release {
        void operator()(fidelity::FidelityConversion* conversion) const;
    };
    std::unique_ptr<fidelity::FidelityConversion, Release> fidelity;
};

// Where one picture writes: its KIV file, and with --preview the preview.
struct PictureOutputs {
    std::string kiv;
    std::string preview;  // empty without --preview
    // The run holds the KIV file's folder locked already (--msx-names):
    // the pair is put in place without taking the lock again.
    bool folderLocked = false;
};

// Converts `picture` into its outputs. An output is only ever replaced
// whole, and the KIV file and the preview are written both or neither; on a
// stop request nothing more is written. The temporary files are registered
// in temporaries while they exist (with a preview, two at once). The
// fidelity engine works in `work` (its pool's threads sharing the work: the
// same bytes either way).
PictureOutcome convertOnePicture(const std::string& picture, const PictureOutputs& outputs,
                                 const Options& options, const StopRequest& stop,
                                 Temporaries& temporaries, EngineWork& work);

}  // namespace linpal7::img2kiv
