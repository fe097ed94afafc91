#pragma once
// The administration page (administrators only): its users, media, upload
// and sync sections, and the import section the shell shows under its tab.
// The page's state, the handling of its messages and of the server's replies,
// and its view.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records/discover.hpp"
#include "api/records/people.hpp"
#include "app/family.hpp"
#include "app/loadable.hpp"
#include "app/pages/admin/msg.hpp"
#include "app/requests.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
struct JsonValue;
}

namespace app {

struct Msg;
class PageContext;
class Uploads;
struct Session;

// What the upload form knows of the picked file's video codec: nothing (not a
// video), asking, a video to transcode, already AV1, or the probe failed.
enum class CodecProbeState : std::uint8_t { None = 0, Probing = 1, NotAv1 = 2, Av1 = 3, Failed = 4 };

// The upload form's status line, of the upload it names.
struct UploadStatus {
  struct None {};
  struct Progress {
    std::uint64_t sent = 0, total = 0;
  };
  struct Finished {};
  struct Message {
    std::string text;
  };
  std::variant<None, Progress, Finished, Message> v;
};

// The upload form's fields that the queue and the encode move: the file it
// names and its codec, when an import's encode lets go of it; the ingest
// name, which becomes the encode's output's; and the status line of the
// upload the form names.
struct FollowedForm {
  std::string upload_path, ingest_filename;
  CodecProbeState upload_probe = CodecProbeState::None;
  UploadStatus upload_status;
};

// The sync section's form; its year text is `AdminPage::sync_year`.
struct SyncForm {
  std::string languages;
  std::uint8_t kind = 0;  // 0 movies, 1 shows
  bool running = false;
  std::vector<std::string> log;
};

struct AdminPage {
  AdminSection admin_section = AdminSection::users;
  Index admin_selection = 0;
  // The sections' lists: fetched when a section is first shown, again on refresh.
  Loadable<std::vector<api::UserEntry>> users;
  Loadable<api::AdminMediaList> admin_media;
  Loadable<api::DiscoverStats> library_stats;
  std::string new_user_name, new_user_password;
  // The register the new-user form sent last: only its success empties the form.
  std::optional<Request> new_user_sent;
  // The upload form, and the status line of the upload it names, as they
  // stood at the upload module's news `news_seen`.
  std::string upload_path, ingest_filename;
  bool upload_force = false, upload_encode = false;
  CodecProbeState upload_probe = CodecProbeState::None;
  UploadStatus upload_status;
  std::uint64_t news_seen = 0;
  SyncForm sync_form;
  std::string sync_year = "2026";

  // Asks for the section's list when it has not been asked for yet.
  void load_admin_section(AdminSection section, const Session* session);
  void select_section(AdminSection section, const Session* session);
  // Forgets the shown section's list and asks for it again.
  void refresh(const Session* session);
  // Moves the cursor through the users or the media rows.
  void move(Delta delta);
  // Names a file in the upload form; a video's codec is asked for.
  void set_upload_path(std::string path, const PageContext& ctx);
  // The users, media and sync sections' messages. A form that is refused
  // returns the error to show.
  std::optional<std::string> update_users(admin_msg::Users msg, const Session* session);
  void update_media(admin_msg::Media msg, const Session* session);
  std::optional<std::string> update_sync(admin_msg::Sync msg, const Session* session);
  // A line of the sync's stream; "done" returns the text to show.
  std::optional<std::string> sync_event(const std::string& name, const api::JsonValue& data);
  // The upload form's moving fields with the uploads' news since it took
  // them in; taking them in makes them the form's. The page takes them in at
  // each frame it is shown and before each change of the form.
  [[nodiscard]] FollowedForm followed(const Uploads& uploads) const;
  void follow(const Uploads& uploads);
};

}  // namespace app

namespace views {
// The page's heading, its section tabs and the shown section; the import
// section is built by the shell and handed in while its tab is shown.
ui::Element<app::Msg> admin_page(ui::FrameArena& arena, const app::AdminPage& page, const app::Uploads& uploads,
                                 std::optional<ui::Element<app::Msg>> import_section, const ui::runtime::Theme& theme);
}  // namespace views
