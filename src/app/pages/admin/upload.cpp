// The upload section: a local file picked or typed, its codec probed, an
// optional AV1 + Opus pre-transcode, and the file handed to the shell's
// upload queue, whose news keep the form's status line. An import's finished
// download goes the same way.
#include <algorithm>
#include <utility>
#include <variant>

#include "api/files.hpp"
#include "api/imports/names.hpp"
#include "app/import_jobs.hpp"
#include "app/pages/admin/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "app/uploads/uploads.hpp"
#include "base/overload.hpp"

namespace app {

namespace {

std::string last_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The account a file the form queues is for: the one signed in.
std::optional<api::UploadAccount> signed_in_account(const PageContext& ctx) {
  const Session* session = ctx.session();
  return session != nullptr ? session->upload_account() : std::nullopt;
}

}  // namespace

void AdminSlot::update_upload(admin_msg::Upload msg, const PageContext& ctx) {
  namespace m = admin_msg;
  AdminPage& p = admin_page;
  base::route(msg.v,
              base::Overload{
                  [&](m::BrowseFile&) {
                    Jobs* jobs = ctx.jobs();
                    if (jobs == nullptr) return;
                    // Nothing waits for a dialog: a refused one only says so. The
                    // form's path comes from the newest dialog, of this sign-in.
                    if (auto shown = app::imports::spawn_file_pick(*jobs, ctx.answer(Ask::file_pick, {})); !shown)
                      ctx.toast(ToastKind::Error, shown.error().text());
                  },
                  [&](m::UploadPath& path) { p.set_upload_path(std::move(path.text), ctx); },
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
                      ctx.emit(effect::StartEncode{path, name, p.upload_force, false, std::nullopt, std::nullopt,
                                                   signed_in_account(ctx)});
                      return;
                    }
                    // Any path whose metadata reads is queued: a folder or a
                    // pipe then pauses with its own error.
                    const auto size = api::metadata_length(path);
                    if (!size || *size == 0) {
                      ctx.toast(ToastKind::Error, "cannot read " + path);
                      return;
                    }
                    p.ingest_filename = name;
                    ctx.emit(effect::QueueUpload{{path, name, p.upload_force, 0, *size, std::nullopt, false,
                                                  std::nullopt, signed_in_account(ctx)}});
                  },
                  [&](m::RetryUpload& r) {
                    ctx.emit(effect::RetryUpload{std::move(r.filename), std::move(r.account)});
                  },
                  [&](m::CancelUpload& c) {
                    ctx.emit(effect::CancelUpload{std::move(c.filename), std::move(c.account)});
                  },
                  [&](m::CancelEncode&) {
                    if (!ctx.uploads().encoding()) return;
                    ctx.emit(effect::CancelEncode{});
                    ctx.toast(ToastKind::Info, "encode cancelled");
                  },
              });
}

void AdminPage::set_upload_path(std::string path, const PageContext& ctx) {
  // The name follows a path typed character by character until the user
  // writes a name of their own; it used to keep the path's first letter.
  if (ingest_filename.empty() || ingest_filename == last_component(upload_path)) {
    std::string name = last_component(path);
    if (!name.empty() || !ingest_filename.empty()) ingest_filename = std::move(name);
  }
  upload_encode = false;
  upload_probe = CodecProbeState::None;
  if (Jobs* jobs = ctx.jobs(); jobs != nullptr && api::imports::is_video_path(path) && api::regular_file_size(path)) {
    upload_probe = CodecProbeState::Probing;
    // The verdict names the file it is of: an import that waits for its own
    // file's takes it whatever the form names by then.
    app::imports::spawn_codec_probe(*jobs, path, ctx.ask(Ask::codec_probe, path));
  }
  upload_path = std::move(path);
}

FollowedForm AdminPage::followed(const Uploads& uploads) const {
  FollowedForm form{upload_path, ingest_filename, upload_probe, upload_status};
  // News it had not read were dropped: its line may be of an upload long
  // ended, so it goes back to ready; the file and the name stay the user's.
  if (news_seen < uploads.news_dropped) form.upload_status.v = UploadStatus::None{};
  const auto unseen = std::partition_point(uploads.news.begin(), uploads.news.end(),
                                           [&](const UploadNews& n) { return n.number <= news_seen; });
  for (auto it = unseen; it != uploads.news.end(); ++it)
    std::visit(base::Overload{
                    // The line is of the upload the form names.
                    [&](const UploadNews::Moved& m) {
                      if (form.ingest_filename == m.filename)
                        form.upload_status.v = UploadStatus::Progress{m.sent, m.total};
                    },
                    [&](const UploadNews::Ended& e) {
                      if (form.ingest_filename != e.filename) return;
                      if (e.error) form.upload_status.v = UploadStatus::Message{*e.error};
                      else form.upload_status.v = UploadStatus::Finished{};
                    },
                    // Its upload is gone: the form is ready for another.
                    [&](const UploadNews::Cancelled& c) {
                      if (form.ingest_filename == c.filename) form.upload_status.v = UploadStatus::None{};
                    },
                    // What it told was of the earlier account's upload, at its server.
                    [&](const UploadNews::AnotherAccount&) { form.upload_status.v = UploadStatus::None{}; },
                    // The form names the encode's output once it is queued; an
                    // import's downloads are gone with their encode.
                    [&](const UploadNews::EncodeEnded& e) {
                      if (e.queued) form.ingest_filename = e.job.target;
                      if (e.job.remove_source && form.upload_path == e.job.source) {
                        form.upload_path.clear();
                        form.upload_probe = CodecProbeState::None;
                      }
                    },
               },
               it->what);
  return form;
}

void AdminPage::follow(const Uploads& uploads) {
  // Nothing new (dropped news are older than the latest): the form is as it
  // was, and the page's frame step copies nothing.
  if (news_seen == uploads.latest_news()) return;
  FollowedForm form = followed(uploads);
  upload_path = std::move(form.upload_path);
  ingest_filename = std::move(form.ingest_filename);
  upload_probe = form.upload_probe;
  upload_status = std::move(form.upload_status);
  news_seen = uploads.latest_news();
}

bool AdminSlot::tick(base::Instant, const PageContext& ctx) {
  const bool news = admin_page.news_seen != ctx.uploads().latest_news();
  admin_page.follow(ctx.uploads());
  const bool resolved = import_timers(ctx);
  return news || resolved;
}

void AdminSlot::handle(AppEvent::FilePicked& e, const PageContext& ctx) {
  admin_page.follow(ctx.uploads());
  if (e.path) admin_page.set_upload_path(std::move(*e.path), ctx);
}

// The form takes a verdict for the path it names; one for a path it no longer
// names is dropped there. An import that waits for the verdict on its own
// file goes on with it, whatever the form names.
void AdminSlot::handle(AppEvent::CodecProbed& e, const PageContext& ctx) {
  AdminPage& p = admin_page;
  p.follow(ctx.uploads());
  if (e.path == p.upload_path) {
    if (e.outcome) {
      p.upload_probe = *e.outcome == CodecVerdict::NotAv1 ? CodecProbeState::NotAv1 : CodecProbeState::Av1;
      p.upload_encode = p.upload_probe == CodecProbeState::NotAv1;
    } else {
      p.upload_probe = CodecProbeState::Failed;
      p.upload_encode = false;
      ctx.toast(ToastKind::Error, "video probe failed — uploads as-is: " + e.outcome.error().text());
    }
  }
  if (import_job && std::holds_alternative<ImportJob::WaitingForProbe>(import_job->stage) && import_job->file == e.path)
    continue_import(e.outcome && *e.outcome == CodecVerdict::NotAv1, ctx);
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
  p.follow(ctx.uploads());
  import_job->stage = ImportJob::WaitingForProbe{};
  import_job->second = std::move(files.second);
  import_job->file = files.path;
  import_job->ingest = import_job->meta.base + "." + api::imports::lower_extension_or_mkv(files.path);
  p.ingest_filename = import_job->ingest;
  p.upload_force = false;
  p.set_upload_path(std::move(files.path), ctx);
  if (p.upload_probe != CodecProbeState::Probing) continue_import(false, ctx);
}

void AdminSlot::continue_import(bool video_to_encode, const PageContext& ctx) {
  if (!import_job) return;
  ImportJob job = std::move(*import_job);
  import_job.reset();
  const AdminPage& p = admin_page;
  // The import's own file, under the name the form gives it while it still names it.
  const std::string path = job.file;
  const std::string ingest = p.upload_path == path ? p.ingest_filename : job.ingest;
  if (job.second || video_to_encode) {
    // One encode runs at a time: while another runs the download waits for
    // its turn with the upload module, which the import's card shows.
    ctx.toast(ToastKind::Info, job.meta.display + (ctx.uploads().encoding()
                                                       ? ": downloaded — waiting for the running encode"
                                                       : ": downloaded — encoding, then uploading"));
    ctx.emit(effect::StartEncode{path, ingest, false, true, job.second, job.meta.display, job.account});
    return;
  }
  auto size = api::metadata_length(path);
  if (!size) {
    ctx.toast(ToastKind::Error, "cannot read " + path);
    return;
  }
  ctx.toast(ToastKind::Info, job.meta.display + ": downloaded — uploading");
  // Queued for the account that started the import, whoever is signed in now.
  ctx.emit(effect::QueueUpload{{path, ingest, false, 0, *size, std::nullopt, true, std::nullopt, job.account}});
}

}  // namespace app
