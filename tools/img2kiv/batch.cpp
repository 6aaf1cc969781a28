#include "tools/img2kiv/batch.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "system/exit_status.hpp"
#include "system/shown_name.hpp"
#include "system/temporary_files.hpp"
#include "tools/img2kiv/options.hpp"
#include "tools/img2kiv/output_plan.hpp"
#include "tools/img2kiv/picture_pipeline.hpp"

namespace linpal7::img2kiv {

namespace {

// A write that found its reader gone (img2kiv --psnr *.jpg | head -1) ends
// the run as SIGPIPE would: the signal itself stays pending, blocked, on the
// thread that wrote, where the signal thread cannot take it.
void stopIfReaderGone(std::FILE* stream, StopRequest& stop) {
    if (std::ferror(stream) == 0) return;
    if (errno == EPIPE) {
        int none = 0;
        stop.signal.compare_exchange_strong(none, SIGPIPE);
    }
    std::clearerr(stream);
}

// The lines on standard error while a run goes on a terminal: the progress
// of a batch, then how it ended.
class Progress {
public:
    Progress(std::FILE* err, std::size_t total, bool terminal, StopRequest& stop)
        : err_(err),
          total_(total),
          terminal_(terminal),
          stop_(stop),
          start_(std::chrono::steady_clock::now()) {}

    // Prints a message line (an error), then the progress line again.
    void message(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (drawn_) std::fputs("\r\033[K", err_);
        std::fputs(oneLine(line).c_str(), err_);
        draw();
    }
    void finished(bool written, bool skipped = false) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++(skipped ? skipped_ : written ? written_ : failed_);
        draw();
    }
    // "N written, M failed in T s", in place of the progress line; after a
    // signal a user sent, "interrupted by SIGINT: " first, and then even
    // when no progress is shown (the run ended early: a log says so too).
    void end(int signal) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const bool interrupted = signal != 0 && sentByAUser(signal);
        if (!terminal_ && !interrupted) return;
        if (drawn_) std::fputs("\r\033[K", err_);
        std::fputs("img2kiv: ", err_);
        if (signal != 0) std::fprintf(err_, "%s: ", interruptedBy(signal).c_str());
        std::fprintf(err_, "%zu written, %zu failed", written_, failed_);
        if (skipped_ > 0) std::fprintf(err_, ", %zu skipped", skipped_);
        if (const std::size_t left = total_ - written_ - failed_ - skipped_; left > 0) {
            std::fprintf(err_, ", %zu not converted", left);
        }
        std::fprintf(err_, " in %.1f s\n", seconds());
        std::fflush(err_);
        stopIfReaderGone(err_, stop_);
    }

private:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void draw() {
        if (!terminal_ || total_ < 2) {
            std::fflush(err_);
            stopIfReaderGone(err_, stop_);
            return;
        }
        const std::size_t done = written_ + failed_ + skipped_;
        const double s = seconds();
        const double rate = s > 0 ? static_cast<double>(done) / s : 0;
        const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
        std::fprintf(err_, "\r\033[Kimg2kiv: %zu/%zu files, %.1f files/s, %.0f s left", done,
                     total_, rate, left);
        std::fflush(err_);
        stopIfReaderGone(err_, stop_);
        drawn_ = true;
    }

    std::FILE* err_;
    std::size_t total_;
    bool terminal_;
    StopRequest& stop_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::size_t written_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
    bool drawn_ = false;
};

// The --psnr lines in argument order, whatever order the pictures finish
// in: a picture's lines wait until every earlier picture is done.
class InOrder {
public:
    InOrder(std::FILE* out, std::size_t total, StopRequest& stop)
        : out_(out), texts_(total), stop_(stop) {}

    // Picture i is done, with text to print (empty for none).
    void done(std::size_t i, std::string text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        texts_[i] = std::move(text);
        while (next_ < texts_.size() && texts_[next_]) print(next_++);
    }
    // What waits behind pictures that were never done (the run was stopped).
    void flush() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (; next_ < texts_.size(); ++next_) {
            if (texts_[next_]) print(next_);
        }
    }

private:
    void print(std::size_t i) {
        if (texts_[i]->empty()) return;
        std::fputs(texts_[i]->c_str(), out_);
        std::fflush(out_);
        stopIfReaderGone(out_, stop_);
    }

    std::FILE* out_;
    std::vector<std::optional<std::string>> texts_;
    StopRequest& stop_;
    std::mutex mutex_;
    std::size_t next_ = 0;
};

// Plans every picture's outputs (output_plan.hpp) and says the plan's
// warnings. Outcome::argumentsRefused when the arguments cannot be carried
// out at all.
Result planRun(const Options& options, OutputPlan& plan, std::FILE* err) {
    // Another run holds an output folder (--msx-names): said, unless
    // quiet, so that a run that waits is not taken for one that hangs.
    const auto waiting = [&](const std::string& folder) {
        if (options.quiet) return;
        std::fputs(oneLine("img2kiv: waiting for another img2kiv to finish with " +
                           shownName(folder.empty() ? "." : folder) + "\n")
                       .c_str(),
                   err);
        std::fflush(err);
    };
    if (Result why = planOutputs(options, plan, waiting); !why.ok()) return why;
    for (const std::string& line : plan.warnings)
        std::fputs(oneLine("img2kiv: warning: " + line + "\n").c_str(), err);
    return {};
}

// Pictures converted at once: -j's, else one per core, never more than
// there are pictures.
int jobCount(const Options& options, std::size_t total, int cores) {
    return static_cast<int>(std::min<std::size_t>(options.jobs > 0 ? options.jobs : cores, total));
}

// The lines that say what became of one picture, beside the progress line:
// a damaged picture taken anyway, a failure, a picture skipped (-n).
void sayOutcome(const std::string& picture, const PictureOutcome& outcome, Progress& progress) {
    if (!outcome.damage.empty() && outcome.failure.ok()) {
        progress.message("img2kiv: " + shownName(picture) +
                         ": damaged, converted anyway: " + outcome.damage + "\n");
    }
    if (!outcome.failure.ok()) {
        progress.message("img2kiv: " + shownName(picture) + ": " + describe(outcome.failure) +
                         "\n");
    }
    if (!outcome.skipped.empty() && outcome.failure.ok()) {
        progress.message("img2kiv: " + shownName(picture) + ": skipped: " + outcome.skipped + "\n");
    }
}

}  // namespace

int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    Options options;
    if (const Result parsed = parseOptions(arguments, options, out); !parsed.ok()) {
        return exitStatusOf(parsed, err);
    }
    OutputPlan plan;
    if (const Result planned = planRun(options, plan, err); !planned.ok()) {
        return usageError(err, describe(planned));
    }
    const std::size_t total = options.pictures.size();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int jobs = jobCount(options, total, cores);
    // The cores the pictures side by side leave: each picture's engine
    // shares its work with that many threads (of its own pool, kept for
    // the worker's every picture), so that one picture alone uses every
    // core and a batch of many runs one thread per picture, never more
    // threads than cores. libvips runs one thread per picture.
    const int threadsPerPicture = std::max(1, cores / std::max(jobs, 1));
    // Each worker holds at most three temporary files at once: the KIV
    // file's, the preview's, and the old preview kept until the pair is in
    // place (with -n, in its place, the name reserved for one of them on a
    // file system without hard links).
    StopRequest stop;
    Temporaries temporaries(static_cast<std::size_t>(jobs) * 3);
    // Before any thread starts, so that every thread has the signals blocked.
    EndingSignals signals(temporaries, &stop.signal, "img2kiv");
    signals.start();
    Progress progress(err, total, !options.quiet && ::isatty(::fileno(err)) != 0, stop);
    InOrder figures(out, total, stop);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false}, anySkipped{false};
    // Per picture, 1 once this run has written its KIV file (and preview):
    // it neither failed nor was skipped, for a file found there is not
    // recorded as ours. One element per worker's picture: no race.
    std::vector<std::uint8_t> madeByThisRun(total, 0);
    auto work = [&] {
        EngineWork engine(options.conversion.engine == Engine::fidelity ? threadsPerPicture : 1);
        for (std::size_t i = next++; i < total && !stop.requested(); i = next++) {
            const std::string& picture = options.pictures[i];
            PictureOutcome outcome;
            if (plan.refusals[i].ok()) {
                outcome =
                    convertOnePicture(picture, {plan.kivs[i], plan.previews[i], options.msxNames},
                                      options, stop, temporaries, engine);
            } else {
                outcome.failure = plan.refusals[i];
            }
            if (outcome.interrupted()) break;
            sayOutcome(picture, outcome, progress);
            if (!outcome.failure.ok()) anyFailed = true;
            if (!outcome.skipped.empty() && outcome.failure.ok()) anySkipped = true;
            madeByThisRun[i] = outcome.failure.ok() && outcome.skipped.empty() ? 1 : 0;
            progress.finished(outcome.failure.ok(), !outcome.skipped.empty());
            figures.done(i, std::move(outcome.figures));
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    figures.flush();
    if (options.msxNames) {
        for (const std::string& line : recordMsxNames(plan, madeByThisRun, temporaries))
            progress.message("img2kiv: warning: " + line + "\n");
    }
    signals.finish();
    progress.end(stop.signal.load());

    if (const int s = stop.signal.load(); s != 0) return EXIT_SIGNALLED + s;
    return anyFailed ? EXIT_FAILED : anySkipped ? EXIT_SKIPPED : EXIT_WRITTEN;
}

}  // namespace linpal7::img2kiv
