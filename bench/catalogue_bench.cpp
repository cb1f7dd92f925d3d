// CPU per catalogue call: the kept answer against a fresh fontconfig load per call, at each
// catalogue size that run_bench.py prepared.
//
//     catalogue_bench [benchmark flags] LABEL=ROOT...
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>

#include <string>
#include <thread>
#include <vector>

#include "bench_environment.h"
#include "platform/linux/catalogue/catalogue_load.h"
#include "platform/linux/catalogue/fontconfig_handles.h"
#include "platform/platform.h"

namespace fontpulse::bench {
namespace {

// What the catalogue did at every call before it kept its answer: a new configuration, every
// family name of every font, and the configuration destroyed.
std::vector<std::string> freshlyLoadedNames() {
  const platform::FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  return platform::familyNamesOf(config.get()).value_or(std::vector<std::string>{});
}

// The number of places the catalogue stats at each call: configuration files and directories,
// font directories and cache directories, as a fresh configuration lists them.
double readPlaces() {
  FcConfig* config = FcInitLoadConfig();
  FcConfigBuildFonts(config);
  double count = 0;
  for (FcStrList* list : {FcConfigGetConfigFiles(config), FcConfigGetFontDirs(config),
                          FcConfigGetCacheDirs(config)}) {
    while (FcStrListNext(list) != nullptr) ++count;
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return count;
}

void keptCatalogue(benchmark::State& state, const std::string& root) {
  adoptCatalogue(root);
  // The first calls load: the environment changed, and the first load of a configuration read
  // places that the previous one's fingerprint did not cover.
  for (int i = 0; i < 3; ++i) platform::availableFontFamilyNames();
  std::size_t families = 0;
  for (auto _ : state) {
    auto names = platform::availableFontFamilyNames();
    families = names ? names->size() : 0;
    benchmark::DoNotOptimize(names);
  }
  state.counters["families"] = static_cast<double>(families);
  state.counters["places"] = readPlaces();
}

// The part of a kept call that grows with the number of fonts: copying the answer out.
void answerCopy(benchmark::State& state, const std::string& root) {
  adoptCatalogue(root);
  const auto listed = platform::availableFontFamilyNames();
  const std::vector<std::string> names = listed ? *listed : std::vector<std::string>{};
  for (auto _ : state) {
    std::vector<std::string> copy = names;
    benchmark::DoNotOptimize(copy);
  }
}

void freshLoad(benchmark::State& state, const std::string& root) {
  adoptCatalogue(root);
  freshlyLoadedNames();
  std::size_t families = 0;
  for (auto _ : state) {
    auto names = freshlyLoadedNames();
    families = names.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["families"] = static_cast<double>(families);
}

}  // namespace
}  // namespace fontpulse::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) continue;
    const std::string label = argument.substr(0, equals);
    const std::string root = argument.substr(equals + 1);
    benchmark::RegisterBenchmark(("kept/" + label).c_str(), fontpulse::bench::keptCatalogue, root)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("copy/" + label).c_str(), fontpulse::bench::answerCopy, root)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("fresh/" + label).c_str(), fontpulse::bench::freshLoad, root)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
