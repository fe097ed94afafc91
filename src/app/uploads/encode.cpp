// The encode seen from the UI thread: what starts it, what ends it, and the
// encodes that wait for their turn.
#include <algorithm>

#include <fmt/format.h>

#include "api/imports/names.hpp"
#include "app/uploads/encode_job.hpp"
#include "app/uploads/uploads.hpp"

namespace app {

void Uploads::start_encode(const UploadsEnv& env, std::string source, std::string ingest, bool force,
                           bool remove_source, std::optional<std::string> second, std::optional<std::string> wait_as,
                           std::optional<api::UploadAccount> account) {
  if (encode && !wait_as) {
    env.toast(ToastKind::Error, "an encode is already running");
    return;
  }
  EncodeJob job;
  job.target = api::imports::encoded_ingest_name(ingest);
  job.source = std::move(source);
  job.second = std::move(second);
  job.force = force;
  job.remove_source = remove_source;
  job.label = wait_as.value_or("");
  job.account = std::move(account);
  if (encode) waiting.push_back(std::move(job));
  else run_encode(env, std::move(job));
}

void Uploads::run_encode(const UploadsEnv& env, EncodeJob job) {
  if (env.jobs == nullptr) return;
  if (!gate_) gate_ = std::make_shared<imports::EncodeGate>();
  // Its events name it: those of an encode stopped as it ended are not taken
  // for the next encode of the same file.
  const Request asked = env.requests != nullptr ? env.requests->ask(Ask::encode, job.source) : Request{};
  encode_handle = imports::spawn_av1_transcode(*env.jobs, gate_, job.source, job.second, asked);
  encode = std::move(job);
}

void Uploads::start_next(const UploadsEnv& env) {
  if (encode || waiting.empty()) return;
  EncodeJob next = std::move(waiting.front());
  waiting.erase(waiting.begin());
  run_encode(env, std::move(next));
}

bool Uploads::cancel_encode(const UploadsEnv& env) {
  if (!encode) return false;
  const EncodeJob job = std::move(*encode);
  encode.reset();
  // It stops at its next frame and deletes its output; the next encode waits
  // for that. What it posted before it saw the cancel is dropped; the cancel
  // itself ends what waited for it.
  encode_handle = {};
  if (env.requests != nullptr) (void)env.requests->supersede(Ask::encode);
  discard_sources(job);
  tell(UploadNews::EncodeEnded{job, false});
  start_next(env);
  return true;
}

bool Uploads::cancel_waiting(const UploadsEnv&, std::string_view source) {
  const auto it = std::find_if(waiting.begin(), waiting.end(), [&](const EncodeJob& j) { return j.source == source; });
  if (it == waiting.end()) return false;
  const EncodeJob job = std::move(*it);
  waiting.erase(it);
  discard_sources(job);
  return true;
}

void Uploads::discard_sources(const EncodeJob& job) {
  if (!job.remove_source) return;
  discard(job.source);
  if (job.second) discard(*job.second);
}

void Uploads::enqueue_encoded(const UploadsEnv& env, EncodeJob job, const EncodeOutput& output) {
  const std::uint64_t size = output.size_bytes;
  // Queued for the account that asked for it, whoever is signed in as it ends.
  enqueue(env, api::PendingUpload{output.path, job.target, job.force, 0, size, std::nullopt, true, std::nullopt,
                                  job.account});
  discard_sources(job);
  tell(UploadNews::EncodeEnded{std::move(job), true});
  env.toast(ToastKind::Info, fmt::format("encoded {} frames{} → {} — uploading", output.frames,
                                          output.has_audio ? " + Opus" : "", api::imports::size_text(size)));
  pump(env);
}

void Uploads::handle(const UploadsEnv&, Events::TranscodeProgress& e) {
  if (encode && encode->source == e.label) {
    encode->frames = e.frames;
    encode->total_frames = e.total_frames;
    encode->rate = e.rate;
  }
}

void Uploads::handle(const UploadsEnv& env, Events::TranscodeDone& e) {
  if (!encode || encode->source != e.source) {
    if (e.outcome) discard(std::move(e.outcome->path));
    return;
  }
  EncodeJob job = std::move(*encode);
  encode.reset();
  encode_handle.release();  // it has ended
  if (!e.outcome) env.toast(ToastKind::Error, "encode failed: " + e.outcome.error().text());
  else enqueue_encoded(env, std::move(job), *e.outcome);
  start_next(env);
}

}  // namespace app
