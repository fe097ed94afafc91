// Real-time factor of transcribing 30 s of audio with a model of the base model's
// shape (random weights: a real model of that shape costs the same), on the
// recogniser's default number of threads as the word alignment runs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "local-stt/transcribe.hpp"
#include "testkit/process.hpp"

namespace {
namespace fs = std::filesystem;

fs::path base_model() {
  const fs::path out = fs::path(LOCAL_STT_MODEL_DIR) / "whisper-base.bin";
  if (fs::exists(out)) return out;
  fs::create_directories(out.parent_path());
  const fs::path tmp = out.string() + ".bench";
  auto r = testkit::run({"/usr/bin/python3", LOCAL_STT_MODEL_SCRIPT, "base", tmp.string()}, std::chrono::minutes(5));
  if (!r || r->status != 0) return {};
  fs::rename(tmp, out);
  return out;
}

// Voiced-like audio: a gliding harmonic tone in syllable-sized bursts over low noise.
std::vector<float> thirty_seconds() {
  std::vector<float> s(30 * 16000);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double f0 = 120.0 + 40.0 * std::sin(2 * M_PI * 0.3 * t);
    const double gate = std::sin(M_PI * std::fmod(t * 4.0, 1.0));
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    s[i] = static_cast<float>(0.2 * gate * v) + noise(rng);
  }
  return s;
}

void BM_TranscribeBase30s(benchmark::State& state) {
  const fs::path model = base_model();
  if (model.empty()) {
    state.SkipWithError("cannot write the base test model (needs python3-numpy)");
    return;
  }
  auto ctx = stt::Context::load(model.string());
  if (!ctx) {
    state.SkipWithError(ctx.error().c_str());
    return;
  }
  const auto audio = thirty_seconds();
  double seconds = 0;
  std::size_t words = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = stt::transcribe(**ctx, audio, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    words = r->size();
  }
  state.counters["rtf"] = seconds / static_cast<double>(state.iterations()) / 30.0;
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_TranscribeBase30s)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
