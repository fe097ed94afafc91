/*
 * Runs one import on a job thread and answers with events. spawn_video_site_import starts the job,
 * whose body calls run_video_site_import and then either posts the staged files or deletes them.
 * That function resolves the streams and downloads one or two files named by a shared stamp; for
 * music it also converts the audio. download_stream does each transfer and replaces the caller's
 * `streams` when it retries, so later steps see the renewed ones. Two flags run through all of it:
 * `cancel` stops the work, while `abandoned` only silences the reports and discards the result.
 */
#include "app/video_site_import.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/events.hpp"
#include "app/answer.hpp"
#include "app/import_jobs.hpp"
#include "api/files.hpp"
#include "api/imports/opus_file.hpp"
#include "innertube/download.hpp"

namespace app::imports {
namespace {

namespace fs = std::filesystem;
using innertube::streams::ResolvedStreams;

// Counts the first try as well: failures of attempts 1 and 2 may be retried, that of attempt 3 is
// returned.
constexpr int download_attempts = 3;

// A null flag reads as not set, so callers that use the default arguments can't be cancelled.
bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// The error code is ignored because callers name files that may never have been made; a missing
// file is no failure here.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::uint64_t now_stamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge unsigned number; it gives 0 instead.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Every report names the import it is of, so that only that import's job takes it.
void post(app::Jobs* jobs, const app::Request& asked, app::SiteImportEvent event) {
  app::Answer(jobs, asked, 0).post(app::AppEvent::VideoSiteImport{std::move(event)});
}

base::Result<void> convert_to_opus(const fs::path& audio, const fs::path& opus, const std::atomic<bool>* cancel) {
  auto written = api::imports::write_ogg_opus(audio, opus, cancel);
  if (!written) return base::fail("{}", written.error().text());
  return {};
}

}  // namespace

// The division rounds down: 199 of 200 gives 99, and 300 of 200 gives 150, cut to 100. Multiplying
// before dividing keeps the fraction, hence the overflow check.
std::uint8_t import_percent(std::uint64_t done, std::uint64_t total) noexcept {
  if (total == 0) return 0;
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(done, std::uint64_t{100}, &scaled)) return 0;
  std::uint64_t p = scaled / total;
  return static_cast<std::uint8_t>(p > 100 ? 100 : p);
}

// Posts only when the whole percent changes, so frequent byte counts don't flood the application.
// With base 300 and total 400, 20 bytes give 80, and 22 bytes give 80 again and post nothing. A
// lower percent counts as a change too, as when a download starts over.
void ImportProgress::report(std::uint64_t bytes_in_file) {
  if (is_set(cancel) || is_set(abandoned)) return;
  std::uint64_t done = 0;
  std::uint8_t percent = __builtin_add_overflow(base, bytes_in_file, &done) ? 0 : import_percent(done, total);
  if (percent == last_percent) return;
  last_percent = percent;
  post(jobs, asked, app::SiteImportEvent{app::SiteImportEvent::Progress{percent}});
}

// Stamp 7 gives yt-7-video.mp4, yt-7-audio.mp4 and yt-7.opus. An import that finds a single stream
// for a video stores it under this name as well.
fs::path staged_video_path(const fs::path& staging, std::uint64_t stamp) {
  return staging / fmt::format("yt-{}-video.mp4", stamp);
}
fs::path staged_audio_path(const fs::path& staging, std::uint64_t stamp) {
  return staging / fmt::format("yt-{}-audio.mp4", stamp);
}
fs::path staged_opus_path(const fs::path& staging, std::uint64_t stamp) {
  return staging / fmt::format("yt-{}.opus", stamp);
}

// `total` and `base` stay as passed even when a retry brings streams of other lengths; the
// percentage is then approximate but still capped. On failure a partial file may remain at
// `destination`, and removing it is the caller's task.
base::Result<void> download_stream(app::Jobs* jobs, const std::string& video_id, ResolvedStreams& streams,
                                   bool use_audio, const fs::path& destination, std::uint64_t total,
                                   std::uint64_t base, std::uint64_t limit, bool enforce_budget,
                                   const std::atomic<bool>* cancel, const std::atomic<bool>* abandoned,
                                   const app::Request& asked) {
  // Made once, outside the loop, so that a retry doesn't repeat a percent already posted.
  ImportProgress progress{jobs, base, total, 255, cancel, abandoned, asked};
  for (int attempt = 1;; ++attempt) {
    // Looked up anew on each pass, since a retry replaces `streams` and the new set may lack this
    // stream.
    const auto& chosen = use_audio ? streams.audio : streams.video;
    if (!chosen) return base::fail("no downloadable stream");
    auto done = api::download_to_file(
        *chosen, destination, limit, [&](std::uint64_t bytes) { progress.report(bytes); }, cancel);
    if (done) return {};
    // Checked before the kind of error, so a cancelled download is neither retried nor reported as
    // a network failure.
    if (is_set(cancel)) return base::fail("{}", api::cancelled_text);
    auto kind = done.error().kind();
    bool retriable = kind == innertube::Error::Kind::Network || kind == innertube::Error::Kind::HttpStatus;
    if (!retriable || attempt == download_attempts) return base::fail("{}", done.error().text());

    // Copied now because `chosen` refers into `streams`, which is overwritten below; read later,
    // it would give the new length and the comparison would always match.
    std::optional<std::uint64_t> old_length = chosen->content_length;
    auto fresh = innertube::streams::resolve_streams(video_id, enforce_budget, video_byte_limit);
    // A failed resolution ends the download at once, even with attempts left.
    if (!fresh) return base::fail("{}", fresh.error().text());
    streams = std::move(*fresh);
    const auto& next = use_audio ? streams.audio : streams.video;
    // Only a stream of the same known length can continue the bytes already here.
    bool resumable = next && old_length && next->content_length && *old_length == *next->content_length;
    // A length unknown on either side counts as different, so the next attempt starts without the
    // old bytes.
    if (!resumable) remove_quietly(destination);
  }
}

// With a video of 300 bytes and audio of 100, total is 400: the video runs from 0 to 75 percent
// and the audio, with base 300, from 75 to 100. If the video's retry renewed `streams`, the audio
// comes from the renewed set.
base::Result<void> download_video_and_audio(app::Jobs* jobs, const std::string& video_id,
                                            ResolvedStreams& streams, const fs::path& video_path,
                                            const fs::path& audio_path, std::uint64_t total,
                                            std::uint64_t video_length, std::uint64_t limit,
                                            const std::atomic<bool>* cancel, const std::atomic<bool>* abandoned,
                                            const app::Request& asked) {
  auto video =
      download_stream(jobs, video_id, streams, false, video_path, total, 0, limit, true, cancel, abandoned, asked);
  if (!video) return video;
  return download_stream(jobs, video_id, streams, true, audio_path, total, video_length, limit, true, cancel,
                         abandoned, asked);
}

base::Result<VideoSiteImportOutput> run_video_site_import(app::Jobs* jobs, const std::string& video_id,
                                                          bool is_music, const std::vector<std::string>& keep,
                                                          const VideoSiteImportOptions& options) {
  // These point into `options`, which must outlive every download below; the call blocks, so the
  // caller's object does.
  const std::atomic<bool>* cancel = &options.cancel.flag();
  const std::atomic<bool>* abandoned = &options.abandoned.flag();
  auto staging_text = staging_dir();
  if (!staging_text) return std::unexpected(staging_text.error());
  clean_staging_dir(*staging_text, keep);
  const fs::path staging(*staging_text);
  // Up to here no staged file exists, so these early returns need no clean-up.
  if (auto made = api::make_private_folders(staging.string()); !made) return std::unexpected(made.error());

  const std::uint64_t stamp = now_stamp();
  const fs::path video_path = staged_video_path(staging, stamp);
  const fs::path audio_path = staged_audio_path(staging, stamp);
  const fs::path opus_path = staged_opus_path(staging, stamp);
  // Every failure leaves nothing behind: a later import could not resume
  // these files anyway, since each import takes a new stamp.
  auto fail_clean = [&](base::Error error) -> base::Result<VideoSiteImportOutput> {
    remove_quietly(video_path);
    remove_quietly(audio_path);
    remove_quietly(opus_path);
    // A cancelled import reports the cancellation whatever error came in. This is why callers may
    // pass an empty base::Error when the step itself succeeded.
    if (is_set(cancel)) return base::fail("{}", api::cancelled_text);
    return std::unexpected(std::move(error));
  };
  auto length_or_zero = [](const std::optional<innertube::streams::StreamSource>& s) -> std::uint64_t {
    // An unknown length counts as 0; when that makes the total 0, the percentage stays at 0
    // throughout.
    return s && s->content_length ? *s->content_length : 0;
  };

  if (!is_music) {
    auto resolved = innertube::streams::resolve_streams(video_id, true, video_byte_limit);
    if (!resolved) return fail_clean(base::Error(resolved.error().text()));
    ResolvedStreams streams = std::move(*resolved);
    // Audio is required even when a video stream was found. When `video` is empty, `audio` holds
    // the only stream, and it is stored as the video file.
    if (!streams.audio) return fail_clean(base::Error("no downloadable stream"));
    if (!streams.video) {
      auto done = download_stream(jobs, video_id, streams, true, video_path, length_or_zero(streams.audio), 0,
                                  options.video_limit, false, cancel, abandoned, options.asked);
      // Cancellation can arrive after the last byte, so a finished download is checked too.
      // error() may be read only on a failed result, hence the choice between the two.
      if (!done || is_set(cancel)) return fail_clean(done ? base::Error() : done.error());
      return VideoSiteImportOutput{VideoSiteImportOutput::Video{video_path.string(), std::nullopt}};
    }
    std::uint64_t video_length = length_or_zero(streams.video);
    std::uint64_t total = video_length + length_or_zero(streams.audio);
    auto done = download_video_and_audio(jobs, video_id, streams, video_path, audio_path, total, video_length,
                                         options.video_limit, cancel, abandoned, options.asked);
    if (!done || is_set(cancel)) return fail_clean(done ? base::Error() : done.error());
    return VideoSiteImportOutput{VideoSiteImportOutput::Video{video_path.string(), audio_path.string()}};
  }

  auto resolved = innertube::streams::resolve_streams(video_id, false, video_byte_limit);
  if (!resolved) return fail_clean(base::Error(resolved.error().text()));
  ResolvedStreams streams = std::move(*resolved);
  // No check for a missing audio stream is needed before this: download_stream fails by itself
  // when there is none.
  auto done = download_stream(jobs, video_id, streams, true, audio_path, length_or_zero(streams.audio), 0,
                              options.music_limit, false, cancel, abandoned, options.asked);
  if (!done || is_set(cancel)) return fail_clean(done ? base::Error() : done.error());
  auto converted = convert_to_opus(audio_path, opus_path, cancel);
  // Removed whether or not the conversion worked, since only the .opus file is handed on.
  remove_quietly(audio_path);
  if (!converted || is_set(cancel)) return fail_clean(converted ? base::Error() : converted.error());
  return VideoSiteImportOutput{VideoSiteImportOutput::Music{opus_path.string()}};
}

void video_site_import_thread(app::Jobs* jobs, std::string video_id, bool is_music, std::vector<std::string> keep,
                              VideoSiteImportOptions options) {
  auto outcome = run_video_site_import(jobs, video_id, is_music, keep, options);
  // A failed run has already removed its files, so only a successful outcome needs deleting here.
  // If the import is abandoned just after this check, the event is still posted, and
  // App::drop_result deletes its files once the request no longer counts.
  if (options.cancel.cancelled() || options.abandoned.cancelled()) {
    // Nobody waits for this import any more: what it downloaded goes.
    if (outcome) {
      std::visit(
          [](const auto& out) {
            using O = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<O, VideoSiteImportOutput::Video>) {
              remove_quietly(out.video);
              if (out.audio) remove_quietly(*out.audio);
            } else {
              remove_quietly(out.path);
            }
          },
          outcome->value);
    }
    return;
  }
  if (!outcome) {
    post(jobs, options.asked, app::SiteImportEvent{app::SiteImportEvent::Failed{outcome.error().text()}});
    return;
  }
  // From here the files belong to whoever receives the event; nothing in this job deletes them
  // afterwards.
  std::visit(
      [&](auto& out) {
        using O = std::decay_t<decltype(out)>;
        if constexpr (std::is_same_v<O, VideoSiteImportOutput::Video>) {
          post(jobs, options.asked,
               app::SiteImportEvent{app::SiteImportEvent::Video{std::move(out.video), std::move(out.audio)}});
        } else {
          post(jobs, options.asked, app::SiteImportEvent{app::SiteImportEvent::Music{std::move(out.path)}});
        }
      },
      outcome->value);
}

base::JobHandle spawn_video_site_import(app::Jobs& jobs, std::string video_id, bool is_music,
                                        std::vector<std::string> keep, app::Request asked) {
  VideoSiteImportOptions options;
  // Kept for the refusal answer below, because `asked` is moved into the options.
  const app::Request refused = asked;
  options.asked = std::move(asked);
  // Tied to the `abandoned` token and made before `options` moves into the job, so that dropping
  // it reaches the running import.
  base::JobHandle abandon(options.abandoned);
  auto job = jobs.start_or_fail(
      "video-site-import",
      [&jobs, video_id = std::move(video_id), is_music, keep = std::move(keep),
       options = std::move(options)](const base::CancelToken& token) mutable {
        // The job's own token exists only once the job runs, so it is put in place here, before
        // any download looks at it. The captured values are moved out, so this body can run only
        // once.
        options.cancel = token;
        video_site_import_thread(&jobs, std::move(video_id), is_music, std::move(keep), std::move(options));
      },
      app::Answer(jobs, refused, 0).refused([](std::string error) {
        // A job that can't start is reported as a failed import, so the request still gets its
        // answer; the caller receives an empty handle.
        return app::AppEvent::VideoSiteImport{app::SiteImportEvent{app::SiteImportEvent::Failed{std::move(error)}}};
      }));
  // The job runs to its end whatever becomes of the import; only the program's end stops it.
  if (!job) return {};
  // Without the release, this handle's end at the return would cancel the job just started.
  job.release();
  return abandon;
}

}  // namespace app::imports
