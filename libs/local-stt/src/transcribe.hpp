#pragma once
// Speech recognition over the linked recogniser: timed words from 16 kHz mono samples.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

struct whisper_context;

namespace stt {

struct TranscriptWord {
  std::string text;  // token texts joined, normally with a leading space
  std::int64_t start_ms = 0;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

// One loaded model; every transcription makes its own decoding state from it.
class Context {
public:
  // Fails with "Failed to create a new whisper context.".
  static base::Result<std::shared_ptr<Context>> load(const std::string& model_path);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  whisper_context* raw() const { return ctx_; }

private:
  explicit Context(whisper_context* c) : ctx_(c) {}
  whisper_context* ctx_;
};

// Passes on clamped percents that differ from the last one passed (starting at 0).
class PercentFilter {
public:
  explicit PercentFilter(std::function<void(int)> out) : out_(std::move(out)) {}
  void report(int percent);

private:
  std::function<void(int)> out_;
  int last_ = 0;
};

// A recognised token as the word cutter sees it.
struct Token {
  std::string text;
  std::int32_t id = 0;
  std::int64_t t0 = 0;  // 10 ms units
};
struct Segment {
  std::int64_t t0 = 0;  // 10 ms units
  std::vector<Token> tokens;
};

// Cuts segments into words: a token starting with a space starts a new word at its own time;
// the first word of a segment starts at the segment's start. Tokens with ids at or above
// `first_special` (end of text, timestamps and the like) carry no word text and are skipped.
std::vector<TranscriptWord> words_from_segments(std::span<const Segment> segments, std::int32_t first_special);

// The text for a non-zero result of a full transcription.
std::string infer_error_text(int code);

// Invalid UTF-8 sequences become U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The recogniser computes on its default number of threads. Once `stop` is
// set it gives up at the end of an encoder pass or a decoder step (its
// language detection runs to its end), and the call fails.
base::Result<std::vector<TranscriptWord>> transcribe(const Context& ctx, std::span<const float> samples,
                                                     const std::function<void(int)>& progress,
                                                     const std::atomic<bool>* stop = nullptr);

// Sample range [first, last) of the window around a line: 800 ms either side of
// [line_start_ms, next_start_ms], clipped to the audio; empty when the line lies past the audio.
struct Window {
  std::size_t first = 0, last = 0;
  std::int64_t start_ms = 0;
};
Window line_window(std::int64_t line_start_ms, std::int64_t next_start_ms, std::size_t n_samples);

base::Result<std::vector<TranscriptWord>> transcribe_window(const Context& ctx, std::span<const float> samples,
                                                            std::int64_t line_start_ms, std::int64_t next_start_ms,
                                                            const std::atomic<bool>* stop = nullptr);

}  // namespace stt
