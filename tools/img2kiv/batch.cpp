#include "tools/img2kiv/batch.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tools/img2kiv/picture_pipeline.hpp"

namespace linpal7::img2kiv {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The line on standard error while a batch runs on a terminal.
class Progress {
public:
    Progress(std::FILE* err, std::size_t total, bool shown)
        : err_(err), total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}

    // Prints a message line (an error), then the progress line again.
    void message(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", err_);
        std::fputs(line.c_str(), err_);
        draw();
    }
    void done() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        draw();
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shown_ && drawn_) std::fputs("\n", err_);
    }

private:
    void draw() {
        if (!shown_) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
        const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
        std::fprintf(err_, "\r\033[Kimg2kiv: %zu/%zu files, %.1f files/s, %.0f s left", done_,
                     total_, rate, left);
        std::fflush(err_);
        drawn_ = true;
    }

    std::FILE* err_;
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::size_t done_ = 0;
    bool drawn_ = false;
};

}  // namespace

std::string kivNameFor(const std::string& picture, const std::string& folder) {
    std::filesystem::path name(picture);
    name.replace_extension(".KIV");
    if (folder.empty()) return name.string();
    return (std::filesystem::path(folder) / name.filename()).string();
}

std::string planOutputs(const Options& options, OutputPlan& plan) {
    const std::size_t total = options.pictures.size();
    const bool intoFolder = !options.output.empty() && isFolder(options.output);
    if (total > 1 && !options.output.empty() && !intoFolder) {
        return "-o " + options.output + ": with several pictures, -o names a folder that exists";
    }
    // Two pictures that would write the same file (photo.jpg and photo.png)
    // must not overwrite each other, so the later one is refused.
    plan.outputs.assign(total, {});
    plan.clashes.assign(total, {});
    std::map<std::string, std::size_t> firstWith;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& picture = options.pictures[i];
        plan.outputs[i] = options.output.empty() ? kivNameFor(picture)
                          : intoFolder           ? kivNameFor(picture, options.output)
                                                 : options.output;
        const auto [at, isNew] = firstWith.emplace(
            std::filesystem::path(plan.outputs[i]).lexically_normal().string(), i);
        if (!isNew) {
            plan.clashes[i] = "its output " + plan.outputs[i] + " is also " +
                              options.pictures[at->second] + "'s; give one of them another name";
        }
    }
    return {};
}

int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // Every thread, libvips' too, starts with SIGINT and SIGTERM blocked;
    // one thread takes them and asks the workers to stop between steps, so
    // that no file is ever left half written.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Options options;
    if (const auto status = parseOptions(arguments, options, out, err)) return *status;
    OutputPlan plan;
    if (const std::string why = planOutputs(options, plan); !why.empty()) {
        return usageError(err, why);
    }
    const std::size_t total = options.pictures.size();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int jobs =
        static_cast<int>(std::min<std::size_t>(options.jobs > 0 ? options.jobs : cores, total));
    setVipsThreads(jobs > 1 ? 1 : cores);

    StopRequest stop;
    std::atomic<bool> finished{false};
    std::thread signalThread([&] {
        const timespec wait{0, 50'000'000};
        while (!finished.load()) {
            const int s = sigtimedwait(&stopSignals, nullptr, &wait);
            if (s > 0) stop.signal.store(s);
        }
    });

    Progress progress(err, total, total > 1 && !options.quiet && ::isatty(::fileno(err)) != 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::mutex outMutex;
    auto work = [&] {
        for (std::size_t i = next++; i < total && !stop.requested(); i = next++) {
            const std::string& picture = options.pictures[i];
            PictureOutcome outcome;
            if (plan.clashes[i].empty()) {
                outcome = convertOnePicture(picture, plan.outputs[i], options, stop);
            } else {
                outcome.failure = plan.clashes[i];
            }
            if (outcome.interrupted) break;
            if (!outcome.failure.empty()) {
                anyFailed = true;
                progress.message("img2kiv: " + picture + ": " + outcome.failure + "\n");
            } else if (!outcome.figures.empty()) {
                const std::lock_guard<std::mutex> lock(outMutex);
                std::fputs(outcome.figures.c_str(), out);
                std::fflush(out);
            }
            progress.done();
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    progress.end();
    finished = true;
    signalThread.join();

    if (const int s = stop.signal.load(); s != 0) return EXIT_SIGNALLED + s;
    return anyFailed ? EXIT_FAILED : EXIT_WRITTEN;
}

}  // namespace linpal7::img2kiv
