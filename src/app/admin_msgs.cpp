// The administration page's messages: sections, users, media, the upload
// form and queue, the import form with its suggestion fields, and the library
// sync; and the page's debounce timers.
#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "api/imports/names.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/timers.hpp"
#include "app/import_jobs.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"

namespace app {
namespace {

using base::Overload;

using timers::link_debounce_s;
using timers::suggest_debounce_s;

// A year for the sync form: decimal, an optional "+", 1900 to 2100.
std::optional<std::uint32_t> sync_year_value(std::string_view text) {
  text = trim_unicode(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t year = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), year);
  if (ec != std::errc() || end != text.data() + text.size() || year < 1900 || year > 2100) return std::nullopt;
  return year;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string* ImportFormState::field_text(std::uint8_t field) {
  switch (field) {
    case 0: return &title;
    case 1: return &show;
    case 2: return &artist;
    case 3: return &album;
    default: return nullptr;
  }
}

const std::string* ImportFormState::field_text(std::uint8_t field) const {
  return const_cast<ImportFormState*>(this)->field_text(field);
}

void App::load_admin_section(AdminSection section) {
  if (!session) return;
  if (section == AdminSection::users && users.not_requested()) {
    users.set_loading();
    session->spawn_admin_users_fetch();
  } else if (section == AdminSection::media && admin_media.not_requested()) {
    admin_media.set_loading();
    session->spawn_admin_media_fetch();
  } else if (section == AdminSection::sync && library_stats.not_requested()) {
    library_stats.set_loading();
    session->spawn_library_stats_fetch();
  }
}

void App::admin_timers() {
  ImportFormState& f = import_form;
  if (f.link_armed && now >= f.link_edited_at + link_debounce_s) {
    resolve_import_link(false);
    ++change_counter;
  }
  if (f.suggest_armed && now >= f.suggest_edited_at + suggest_debounce_s) {
    f.suggest_armed = false;
    static constexpr const char* kinds[] = {"movie", "show", "artist", "album"};
    if (const std::string* text = f.field_text(f.focused_field)) {
      const std::string query(trim_unicode(*text));
      if (query.size() > 1 && session) session->spawn_import_titles(kinds[f.focused_field], query);
    }
  }
}

void App::update_admin(AdminMsg msg) {
  namespace m = admin_msg;
  const auto movie_count = [&]() -> std::size_t { return admin_media.value() ? admin_media.value()->movies.size() : 0; };
  const auto show_count = [&]() -> std::size_t { return admin_media.value() ? admin_media.value()->shows.size() : 0; };
  std::visit(
      Overload{
          [&](m::SelectSection& s) {
            admin_section = s.section;
            admin_selection = 0;
            load_admin_section(s.section);
          },
          [&](m::Refresh&) {
            if (admin_section == AdminSection::users) users = {};
            else if (admin_section == AdminSection::media) admin_media = {};
            else if (admin_section == AdminSection::sync) library_stats = {};
            load_admin_section(admin_section);
          },
          [&](m::Move& mv) {
            std::size_t count = 0;
            if (admin_section == AdminSection::users && users.value()) count = users.value()->size();
            if (admin_section == AdminSection::media) count = movie_count() + show_count();
            admin_selection = state::clamp_offset(admin_selection, mv.delta, count);
          },
          [&](m::ToggleAdmin& t) {
            const auto* list = users.value();
            if (list == nullptr || t.index >= list->size() || !session) return;
            const api::UserEntry& user = (*list)[t.index];
            api::UpdateUserRequest changes;
            changes.is_admin = !user.is_admin;
            session->spawn_user_update(user.id, std::move(changes));
          },
          [&](m::DeleteUser& d) {
            const auto* list = users.value();
            if (list == nullptr || d.index >= list->size() || !session) return;
            session->spawn_user_delete((*list)[d.index].id);
          },
          [&](m::AddUser&) {
            const std::string name(trim_unicode(new_user_name));
            if (name.empty() || new_user_password.empty()) {
              push_toast(ToastKind::Error, "username and password are required");
              return;
            }
            if (session) session->spawn_register_user(name, new_user_password);
          },
          [&](m::NewUserName& t) { new_user_name = std::move(t.text); },
          [&](m::NewPassword& t) { new_user_password = std::move(t.text); },
          [&](m::DeleteMedia& d) {
            const auto* media = admin_media.value();
            if (media == nullptr || !session) return;
            if (d.index < media->movies.size()) {
              session->spawn_admin_media_action("movie", media->movies[d.index].id);
            } else if (d.index - media->movies.size() < media->shows.size()) {
              session->spawn_admin_media_action("show", media->shows[d.index - media->movies.size()].id);
            }
          },
          [&](m::Reingest& r) {
            const auto* media = admin_media.value();
            if (media == nullptr || r.index >= media->movies.size() || !session) return;
            session->spawn_reingest(media->movies[r.index].id);
          },
          [&](m::BrowseFile&) { app::imports::spawn_file_pick(*jobs); },
          [&](m::UploadPath& p) { set_upload_path(std::move(p.text)); },
          [&](m::IngestFilename& n) { ingest_filename = std::move(n.text); },
          [&](m::ToggleForce&) { upload_force = !upload_force; },
          [&](m::ToggleEncode&) { upload_encode = !upload_encode; },
          [&](m::StartUpload&) {
            const std::string path(trim_unicode(upload_path));
            const std::string name(trim_unicode(ingest_filename));
            if (path.empty() || name.empty()) {
              push_toast(ToastKind::Error, "pick a file and an ingest filename");
              return;
            }
            if (upload_encode && upload_probe == CodecProbeState::NotAv1) {
              start_encode(path, name, upload_force, false, std::nullopt);
              return;
            }
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
              push_toast(ToastKind::Error, "cannot read " + path);
              return;
            }
            upsert_upload(api::PendingUpload{path, name, upload_force, 0, static_cast<std::uint64_t>(st.st_size),
                                             std::nullopt, false});
            ingest_filename = name;
            pump_uploads();
          },
          [&](m::RetryUpload& r) {
            for (auto& entry : upload_queue) {
              if (entry.filename != r.filename) continue;
              entry.error.reset();
              save_upload_queue();
              break;
            }
            pump_uploads();
          },
          [&](m::CancelUpload& c) {
            std::optional<std::string> temporary;
            for (const auto& entry : upload_queue)
              if (entry.filename == c.filename && entry.encoded) {
                temporary = entry.path;
                break;
              }
            if (current_upload == c.filename) {
              // The worker stops before its next request and posts nothing more.
              if (upload_cancel) upload_cancel->store(true);
              upload_cancel.reset();
              current_upload.reset();
              upload_progress = UploadRate{};
            }
            remove_upload(c.filename);
            if (temporary) remove_quietly(*temporary);
            pump_uploads();
          },
          [&](m::CancelEncode&) {
            if (!encode_job) return;
            EncodeJob job = std::move(*encode_job);
            encode_job.reset();
            if (job.remove_source) {
              remove_quietly(job.source);
              if (job.second) remove_quietly(*job.second);
              if (upload_path == job.source) {
                upload_path.clear();
                upload_probe = CodecProbeState::None;
              }
            }
            push_toast(ToastKind::Info, "encode cancelled — the encoder finishes in the background");
          },
          [&](m::CancelImport&) {
            if (!import_job) return;
            import_job->cancel.cancel();
            import_job.reset();
            push_toast(ToastKind::Info, "import cancelled");
          },
          [&](m::ImportLink& l) {
            import_form.link = std::move(l.text);
            if (trim_unicode(import_form.link).empty()) {
              import_form.preview.v = ImportFormState::Preview::NotRequested{};
              import_form.link_armed = false;
            } else {
              import_form.link_armed = true;
              import_form.link_edited_at = now;
            }
          },
          [&](m::ResolveLink&) { resolve_import_link(true); },
          [&](m::ClearImport&) {
            import_form.link.clear();
            import_form.resolved_link.clear();
            import_form.preview.v = ImportFormState::Preview::NotRequested{};
            import_form.link_armed = false;
            import_form.rights_confirmed = false;
            import_form.suggestions.clear();
          },
          [&](m::ImportKind& k) { import_form.kind = k.kind; },
          [&](m::Suggest& s) {
            ImportFormState& f = import_form;
            std::string* text = f.field_text(s.field);
            if (text == nullptr) return;
            std::visit(Overload{
                           [&](suggest_msg::Text& t) {
                             f.suggestion_selection = 0;
                             f.dismissed = false;
                             *text = std::move(t.text);
                             f.focused_field = s.field;
                             f.suggestions.clear();
                             f.suggest_armed = true;
                             f.suggest_edited_at = now;
                           },
                           [&](suggest_msg::Focus& fo) {
                             f.focused = fo.on;
                             if (fo.on) {
                               f.dismissed = false;
                               f.suggestion_selection = 0;
                               f.focused_field = s.field;
                             }
                           },
                           [&](suggest_msg::Hover& h) { f.suggestion_selection = h.index; },
                           [&](suggest_msg::Accept& a) {
                             f.dismissed = true;
                             if (a.index < f.suggestions.size()) {
                               const api::TitleSuggestion& pick = f.suggestions[a.index];
                               *text = pick.value;
                               if ((s.field == 0 || s.field == 1) && pick.year) f.year = std::to_string(*pick.year);
                             }
                             f.suggestions.clear();
                           },
                           [&](suggest_msg::Dismiss&) { f.dismissed = true; },
                           [&](suggest_msg::Submit&) { submit_import(); },
                       },
                       s.msg.v);
          },
          [&](m::ImportYear& t) { import_form.year = std::move(t.text); },
          [&](m::ImportTrack& t) { import_form.track = std::move(t.text); },
          [&](m::ImportSeason& t) { import_form.season = std::move(t.text); },
          [&](m::ImportEpisode& t) { import_form.episode = std::move(t.text); },
          [&](m::ToggleRights&) { import_form.rights_confirmed = !import_form.rights_confirmed; },
          [&](m::SubmitImport&) { submit_import(); },
          [&](m::SyncKind& k) { sync_form.kind = k.kind; },
          [&](m::SyncYear& y) { sync_year = std::move(y.text); },
          [&](m::SyncLanguages& l) { sync_form.languages = std::move(l.text); },
          [&](m::StartSync&) {
            if (sync_form.running) return;
            auto year = sync_year_value(sync_year);
            if (!year) {
              push_toast(ToastKind::Error, "year must be 1900–2100");
              return;
            }
            std::optional<std::string> languages;
            if (auto l = trim_unicode(sync_form.languages); !l.empty()) languages = std::string(l);
            const bool shows_kind = sync_form.kind == 1;
            sync_form.running = true;
            sync_form.log.clear();
            api::imports::push_log_line(sync_form.log,
                                        fmt::format("syncing {} {}…", shows_kind ? "shows" : "movies", *year));
            if (session) session->spawn_bulk_sync(api::BulkSyncRequest{shows_kind ? "tv" : "movie", *year, languages});
          },
      },
      msg.v);
}

}  // namespace app
