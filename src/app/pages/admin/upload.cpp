// The upload section: a local file picked or typed, its codec probed, an
// optional AV1 + Opus pre-transcode, and the file handed to the App's upload
// queue, whose moves keep the form's status line. An import's finished
// download goes the same way.
#include <utility>
#include <variant>

#include "api/files.hpp"
#include "api/imports/names.hpp"
#include "app/import_jobs.hpp"
#include "app/pages/admin/slot.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"

namespace app {

namespace {

std::string last_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void AdminSlot::update_upload(admin_msg::Upload msg, const PageContext& ctx) {
  namespace m = admin_msg;
  AdminPage& p = admin_page;
  base::route(msg.v,
              base::Overload{
                  [&](m::BrowseFile&) {
                    if (Jobs* jobs = ctx.jobs()) app::imports::spawn_file_pick(*jobs);
                  },
                  [&](m::UploadPath& path) { p.set_upload_path(std::move(path.text), ctx.jobs()); },
                  [&](m::IngestFilename& n) { p.ingest_filename = std::move(n.text); },
                  [&](m::ToggleForce&) { p.upload_force = !p.upload_force; },
                  [&](m::ToggleEncode&) { p.upload_encode = !p.upload_encode; },
                  [&](m::StartUpload&) {
                    const std::string path(trim_unicode(p.upload_path));
                    const std::string name(trim_unicode(p.ingest_filename));
                    if (path.empty() || name.empty()) {
                      ctx.toast(ToastKind::Error, "pick a file and an ingest filename");
                      return;
                    }
                    if (p.upload_encode && p.upload_probe == CodecProbeState::NotAv1) {
                      ctx.emit(effect::StartEncode{path, name, p.upload_force});
                      return;
                    }
                    const auto size = api::regular_file_size(path);
                    if (!size || *size == 0) {
                      ctx.toast(ToastKind::Error, "cannot read " + path);
                      return;
                    }
                    p.ingest_filename = name;
                    ctx.emit(effect::QueueUpload{{path, name, p.upload_force, 0, *size, std::nullopt, false}});
                  },
                  [&](m::RetryUpload& r) { ctx.emit(effect::RetryUpload{std::move(r.filename)}); },
                  [&](m::CancelUpload& c) { ctx.emit(effect::CancelUpload{std::move(c.filename)}); },
                  [&](m::CancelEncode&) {
                    if (!ctx.encoding()) return;
                    ctx.emit(effect::CancelEncode{});
                    ctx.toast(ToastKind::Info, "encode cancelled");
                  },
              });
}

void AdminPage::set_upload_path(std::string path, Jobs* jobs) {
  // The name follows a path typed character by character until the user
  // writes a name of their own; it used to keep the path's first letter.
  if (ingest_filename.empty() || ingest_filename == last_component(upload_path)) {
    std::string name = last_component(path);
    if (!name.empty() || !ingest_filename.empty()) ingest_filename = std::move(name);
  }
  upload_encode = false;
  upload_probe = CodecProbeState::None;
  if (jobs != nullptr && api::imports::is_video_path(path) && api::regular_file_size(path)) {
    upload_probe = CodecProbeState::Probing;
    app::imports::spawn_codec_probe(*jobs, path);
  }
  upload_path = std::move(path);
}

void AdminSlot::upload_moved(std::string_view filename, std::uint64_t sent, std::uint64_t total) {
  if (admin_page.ingest_filename == filename) admin_page.upload_status.v = UploadStatus::Progress{sent, total};
}

void AdminSlot::upload_ended(std::string_view filename, const base::Result<void>& outcome) {
  if (admin_page.ingest_filename != filename) return;
  if (outcome) admin_page.upload_status.v = UploadStatus::Finished{};
  else admin_page.upload_status.v = UploadStatus::Message{outcome.error().text()};
}

void AdminSlot::encode_ended(const EncodeJob& job) {
  if (!job.remove_source) return;
  AdminPage& p = admin_page;
  if (p.upload_path == job.source) {
    p.upload_path.clear();
    p.upload_probe = CodecProbeState::None;
  }
}

void AdminSlot::encode_uploading(const EncodeJob& job) {
  admin_page.ingest_filename = job.target;
  encode_ended(job);
}

void AdminSlot::encode_free(const PageContext& ctx) {
  if (!import_job || !std::holds_alternative<ImportJob::WaitingForEncode>(import_job->stage)) return;
  ImportJob job = std::move(*import_job);
  import_job.reset();
  auto& waiting = std::get<ImportJob::WaitingForEncode>(job.stage);
  ctx.emit(effect::StartEncode{std::move(waiting.path), std::move(waiting.ingest), false, true, std::move(job.second)});
}

void AdminSlot::handle(AppEvent::FilePicked& e, const PageContext& ctx) {
  if (e.path) admin_page.set_upload_path(std::move(*e.path), ctx.jobs());
}

// A verdict for a path the form no longer names is dropped. An import that
// waits for the verdict goes on with it.
void AdminSlot::handle(AppEvent::CodecProbed& e, const PageContext& ctx) {
  AdminPage& p = admin_page;
  if (e.path != p.upload_path) return;
  if (e.outcome) {
    p.upload_probe = *e.outcome == CodecVerdict::NotAv1 ? CodecProbeState::NotAv1 : CodecProbeState::Av1;
    p.upload_encode = p.upload_probe == CodecProbeState::NotAv1;
  } else {
    p.upload_probe = CodecProbeState::Failed;
    p.upload_encode = false;
    ctx.toast(ToastKind::Error, "video probe failed — uploads as-is: " + e.outcome.error().text());
  }
  if (import_job && std::holds_alternative<ImportJob::WaitingForProbe>(import_job->stage)) continue_import(ctx);
}

void AdminSlot::handle(AppEvent::TorrentImport& e, const PageContext& ctx) {
  if (auto files = downloaded(e, ctx)) import_downloaded(std::move(*files), ctx);
}

void AdminSlot::handle(AppEvent::VideoSiteImport& e, const PageContext& ctx) {
  if (auto files = downloaded(e, ctx)) import_downloaded(std::move(*files), ctx);
}

void AdminSlot::import_downloaded(DownloadedFiles files, const PageContext& ctx) {
  if (!import_job) return;
  AdminPage& p = admin_page;
  import_job->stage = ImportJob::WaitingForProbe{};
  import_job->second = std::move(files.second);
  p.ingest_filename = import_job->meta.base + "." + api::imports::lower_extension_or_mkv(files.path);
  p.upload_force = false;
  p.set_upload_path(std::move(files.path), ctx.jobs());
  if (p.upload_probe != CodecProbeState::Probing) continue_import(ctx);
}

void AdminSlot::continue_import(const PageContext& ctx) {
  if (!import_job) return;
  ImportJob job = std::move(*import_job);
  import_job.reset();
  const AdminPage& p = admin_page;
  const std::string path = p.upload_path;
  const std::string ingest = p.ingest_filename;
  if (job.second || (p.upload_encode && p.upload_probe == CodecProbeState::NotAv1)) {
    if (ctx.encoding()) {
      // One encode runs at a time; the download stays on its card until its turn.
      ctx.toast(ToastKind::Info, job.meta.display + ": downloaded — waiting for the running encode");
      job.stage = ImportJob::WaitingForEncode{path, ingest};
      import_job = std::move(job);
      return;
    }
    ctx.toast(ToastKind::Info, job.meta.display + ": downloaded — encoding, then uploading");
    ctx.emit(effect::StartEncode{path, ingest, false, true, job.second});
    return;
  }
  auto size = api::regular_file_size(path);
  if (!size) {
    ctx.toast(ToastKind::Error, "cannot read " + path);
    return;
  }
  ctx.toast(ToastKind::Info, job.meta.display + ": downloaded — uploading");
  ctx.emit(effect::QueueUpload{{path, ingest, false, 0, *size, std::nullopt, true}});
}

}  // namespace app
