// How long img2kiv takes to plan a run's outputs (names, collisions)
// before it converts anything: camera-named pictures in one folder, as a
// disk of holiday photos, without and with MSX-DOS names. Each picture's
// name shares its first eight characters with every other's, the hardest
// case for MSX-DOS names. The pictures are empty files: planning never
// reads them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/img2kiv/options.hpp"
#include "tools/img2kiv/output_plan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace linpal7;

// A fresh folder holding `count` pictures and an empty disk/ folder, removed
// when done.
class Pictures {
public:
    explicit Pictures(std::size_t count) {
        std::string pattern = (fs::temp_directory_path() / "plan-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        fs::create_directory(folder_ / "disk");
        for (std::size_t i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "IMG_20240812_%06zu.jpg", i);
            std::ofstream(folder_ / name).put('x');
            paths_.push_back((folder_ / name).string());
        }
    }
    ~Pictures() { fs::remove_all(folder_); }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;
    const std::vector<std::string>& paths() const { return paths_; }
    std::string disk() const { return (folder_ / "disk").string() + "/"; }

private:
    fs::path folder_;
    std::vector<std::string> paths_;
};

void plan(benchmark::State& state, bool msxNames) {
    const Pictures pictures(static_cast<std::size_t>(state.range(0)));
    img2kiv::Options options;
    options.pictures = pictures.paths();
    options.output = pictures.disk();
    options.msxNames = msxNames;
    options.preview = true;
    for (auto _ : state) {
        img2kiv::OutputPlan outputs;
        if (!img2kiv::planOutputs(options, outputs).empty()) {
            state.SkipWithError("the plan was refused");
            return;
        }
        benchmark::DoNotOptimize(outputs.kivs.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlanOutputs(benchmark::State& state) {
    plan(state, false);
}
void BM_PlanOutputsMsxNames(benchmark::State& state) {
    plan(state, true);
}
BENCHMARK(BM_PlanOutputs)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanOutputsMsxNames)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
