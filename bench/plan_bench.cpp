// How long img2kiv takes over a run's outputs before it converts anything:
// the real program on n camera-named pictures in one folder (a disk of
// holiday photos), without and with MSX-DOS names. Every name shares its
// first eight characters with every other's, the hardest case for MSX-DOS
// names. The pictures are empty files, each refused at once when its turn
// comes ("the file is empty"), so the time is the plan's and little else:
// the run ends before any picture would be converted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh folder holding `count` empty pictures and an empty disk/ folder,
// removed when done.
class Pictures {
public:
    explicit Pictures(std::size_t count) {
        std::string pattern = (fs::temp_directory_path() / "plan-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        fs::create_directory(folder_ / "disk");
        for (std::size_t i = 0; i < count; ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "IMG_20240812_%06zu.jpg", i);
            std::ofstream(folder_ / name);
            names_.emplace_back(name);
        }
    }
    ~Pictures() { fs::remove_all(folder_); }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;
    const std::vector<std::string>& names() const { return names_; }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
    std::vector<std::string> names_;
};

// Runs img2kiv in the pictures' folder, its messages to /dev/null; returns
// its exit status (1: every picture refused, as they are empty).
int runImg2kiv(const Pictures& pictures, const std::vector<std::string>& options) {
    std::vector<std::string> words = {IMG2KIV_BINARY, "-q", "-o", "disk/"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), pictures.names().begin(), pictures.names().end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, pictures.folder().c_str());
    pid_t pid = 0;
    const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void plan(benchmark::State& state, const std::vector<std::string>& options) {
    const Pictures pictures(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (runImg2kiv(pictures, options) != 1) {
            state.SkipWithError("img2kiv did not refuse the empty pictures");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlanOutputs(benchmark::State& state) {
    plan(state, {"--preview"});
}
void BM_PlanOutputsMsxNames(benchmark::State& state) {
    plan(state, {"--preview", "--msx-names"});
}
BENCHMARK(BM_PlanOutputs)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanOutputsMsxNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
