/*
 * Runs whisper on the CPU and cuts its output into timed words. Context::load opens a model, and
 * transcribe makes a fresh whisper_state for each call, runs the full pass, copies token texts,
 * ids and times out of that state and hands them to words_from_segments. transcribe_window first
 * narrows the samples with line_window, then moves the word times back onto the clock of the whole
 * recording. Times arrive in 10 ms units and leave as milliseconds, and 16 samples make one
 * millisecond.
 */
#include "local-stt/transcribe.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include <fmt/format.h>
#include <whisper.h>

#include "ggml.h"

namespace stt {

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// The log callbacks are global to the process, so call_once installs them a single time even when
// several threads load models at once.
void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(discard_log, nullptr);
    ggml_log_set(discard_log, nullptr);
  });
}

const char* const kNoContext = "Failed to create a new whisper context.";

}  // namespace

base::Result<std::shared_ptr<Context>> Context::load(const std::string& model_path) {
  silence_library();
  // c_str() ends at the first NUL, so a path with one inside would open a shorter, different name.
  if (model_path.find('\0') != std::string::npos) return base::fail("{}", kNoContext);
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = false;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = {0, nullptr};
  p.dtw_mem_size = 1024 * 1024 * 128;
  whisper_context* c = whisper_init_from_file_with_params(model_path.c_str(), p);
  if (!c) return base::fail("{}", kNoContext);
  // make_shared can't reach the private constructor, hence the plain new. From here the shared_ptr
  // owns the whisper context, and ~Context frees it.
  return std::shared_ptr<Context>(new Context(c));
}

Context::~Context() { whisper_free(ctx_); }

void PercentFilter::report(int percent) {
  const int p = std::clamp(percent, 0, 100);
  // Reports of -5, 0, 7, 7 and 120 pass on 7 and 100: the first two clamp to the starting 0 and
  // the repeat is dropped.
  if (p == last_) return;
  last_ = p;
  if (out_) out_(p);
}

std::vector<TranscriptWord> words_from_segments(std::span<const Segment> segments, std::int32_t first_special) {
  std::vector<TranscriptWord> words;
  for (const Segment& seg : segments) {
    TranscriptWord pending{{}, seg.t0 * 10};
    for (const Token& tok : seg.tokens) {
      if (tok.id >= first_special || tok.text.empty()) continue;
      // A leading space closes the pending word only when that has text, so a segment's first
      // token keeps the segment's time. In a segment from 0, the tokens " he", "llo", " you" at 5,
      // 20 and 40 give " hello" at 0 ms and " you" at 400 ms.
      if (tok.text.front() == ' ' && !pending.text.empty()) {
        words.push_back(std::move(pending));
        pending = TranscriptWord{{}, tok.t0 * 10};
      }
      pending.text += tok.text;
    }
    // What is pending is closed here, so a word never runs on into the next segment.
    if (!pending.text.empty()) words.push_back(std::move(pending));
  }
  return words;
}

std::string infer_error_text(int code) {
  // Result codes of whisper_full_with_state in the linked release.
  switch (code) {
    case -2: return "Failed to calculate the spectrogram for some reason.";
    case -6: return "Failed to run the encoder.";
    case -8:
    case -9: return "Failed to run the decoder.";
    default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
  }
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length. Bytes 0x80 to 0xc1 and from 0xf5 up get 0, because they are
    // continuation bytes, overlong two-byte forms or beyond U+10FFFF.
    std::size_t n = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xbf;
      // Four lead bytes narrow the range of the second byte: e0 and f0 shut out overlong forms, ed
      // surrogates, and f4 values above U+10FFFF.
      if (k == 1 && c == 0xe0) lo = 0xa0;
      if (k == 1 && c == 0xed) hi = 0x9f;
      if (k == 1 && c == 0xf0) lo = 0x90;
      if (k == 1 && c == 0xf4) hi = 0x8f;
      ok = d >= lo && d <= hi;
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      // Skip the longest prefix of a valid sequence (at least one byte), as decoders do.
      std::size_t k = 1;
      if (n > 1) {
        // For e2 82 41 the scan stops at k = 2, so e2 82 becomes one U+FFFD and 41 is read afresh
        // as 'A'.
        while (k < n && i + k < s.size()) {
          const auto d = static_cast<unsigned char>(s[i + k]);
          unsigned char lo = 0x80, hi = 0xbf;
          if (k == 1 && c == 0xe0) lo = 0xa0;
          if (k == 1 && c == 0xed) hi = 0x9f;
          if (k == 1 && c == 0xf0) lo = 0x90;
          if (k == 1 && c == 0xf4) hi = 0x8f;
          if (d < lo || d > hi) break;
          ++k;
        }
      }
      i += k;
    }
  }
  return out;
}

base::Result<std::vector<TranscriptWord>> transcribe(const Context& ctx, std::span<const float> samples,
                                                     const std::function<void(int)>& progress,
                                                     const std::atomic<bool>* stop) {
  whisper_state* state = whisper_init_state(ctx.raw());
  if (!state) return base::fail("state: {}", kNoContext);
  // Frees the state on each return below, the early failures included.
  const std::unique_ptr<whisper_state, void (*)(whisper_state*)> owned(state, whisper_free_state);
  if (samples.empty()) return base::fail("infer: Input sample buffer was empty.");
  // whisper gets the address of this local object, so it must stay alive until
  // whisper_full_with_state has returned.
  PercentFilter filter(progress);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  // Without this whisper computes no token times, and words_from_segments needs them for each word
  // after a segment's first.
  p.token_timestamps = true;
  // A null language makes whisper detect it from the audio.
  p.language = nullptr;
  p.no_speech_thold = 0.6f;
  p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* user) {
    static_cast<PercentFilter*>(user)->report(percent);
  };
  p.progress_callback_user_data = &filter;
  // The library looks at the stop after each encoder pass and each decoder step.
  if (stop != nullptr) {
    p.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    // The field is a plain void*, so const is cast away; the callback only loads the flag.
    p.abort_callback_user_data = const_cast<std::atomic<bool>*>(stop);
  }
  const int rc = whisper_full_with_state(ctx.raw(), state, p, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return base::fail("infer: {}", infer_error_text(rc));
  std::vector<Segment> segments(static_cast<std::size_t>(std::max(0, whisper_full_n_segments_from_state(state))));
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const int si = static_cast<int>(s);
    segments[s].t0 = whisper_full_get_segment_t0_from_state(state, si);
    const int n = whisper_full_n_tokens_from_state(state, si);
    for (int t = 0; t < n; ++t) {
      const char* text = whisper_full_get_token_text_from_state(ctx.raw(), state, si, t);
      if (!text) return base::fail("token: Whisper returned a null pointer.");
      const whisper_token_data d = whisper_full_get_token_data_from_state(state, si, t);
      segments[s].tokens.push_back(Token{sanitize_utf8(text), d.id, d.t0});
    }
  }
  return words_from_segments(segments, whisper_token_eot(ctx.raw()));
}

Window line_window(std::int64_t line_start_ms, std::int64_t next_start_ms, std::size_t n_samples) {
  // Whole milliseconds only: a rest of fewer than 16 samples is dropped, which keeps end * 16
  // within n_samples.
  const auto duration = static_cast<std::int64_t>(n_samples / 16);
  const std::int64_t start = std::max<std::int64_t>(line_start_ms - 800, 0);
  const std::int64_t end = std::min(next_start_ms + 800, duration);
  // A line from 1000 to 3000 ms in 10 s of audio gives 200 to 3800 ms, samples 3200 to 60800. A
  // line starting more than 800 ms after the audio ends comes out here as empty.
  if (end <= start) return {0, 0, start};
  return {static_cast<std::size_t>(start) * 16, static_cast<std::size_t>(end) * 16, start};
}

base::Result<std::vector<TranscriptWord>> transcribe_window(const Context& ctx, std::span<const float> samples,
                                                            std::int64_t line_start_ms, std::int64_t next_start_ms,
                                                            const std::atomic<bool>* stop) {
  const Window w = line_window(line_start_ms, next_start_ms, samples.size());
  if (w.last <= w.first) return base::fail("infer: Input sample buffer was empty.");
  auto words = transcribe(ctx, samples.subspan(w.first, w.last - w.first), {}, stop);
  if (!words) return words;
  // transcribe counts from the window's first sample: with a window starting at 200 ms, a word at
  // 900 becomes 1100.
  for (auto& word : *words) word.start_ms += w.start_ms;
  return words;
}

}  // namespace stt
