// The administration page: users, media, the upload form with its encode and
// queue, the import section (built by the shell), and the title cache with
// its sync.
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/msg.hpp"
#include "app/pages/admin/page.hpp"
#include "app/uploads/uploads.hpp"
#include "views/admin_parts.hpp"
#include "views/helpers.hpp"
#include "views/shared.hpp"

namespace views {

namespace {

using namespace admin_parts;
namespace am = app::admin_msg;

// Builds a one-line field that shows the value it is given and reports typing through the
// callback, so the text itself lives in the page state. The element is returned unfinished enough
// for callers to chain more onto it, as the password field does with its mask and Enter key.
El input(FrameArena& arena, std::string_view id, std::string_view value, std::string_view placeholder,
         ui::element::TextChangeCallback<app::Msg> cb, float width) {
  return El::text_input(arena, value, std::move(cb))
      .id(id)
      .placeholder(placeholder)
      .width(Length::fixed(width))
      .height(Length::fixed(1));
}

// A button on a form card keeps its own width instead of spanning the card.
El button_row(FrameArena& arena, El button) {
  auto row = El::row(arena);
  row.append_child(std::move(button));
  return row;
}

// Makes the empty frame of a row for both the user and the media list; the caller appends the
// cells. The cursor row differs by its border colour and by asking to be scrolled into view.
El list_item(FrameArena& arena, const Theme& theme, bool cursor) {
  return El::row(arena).height(Length::fixed(1.5f)).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 1;
    e.cross_align = ui::element::align_center;
    e.background = theme.card;
    e.radius = theme.control_radius;
    if (cursor) {
      e.border_color = theme.accent;
      e.reveal = true;  // the list follows the arrow keys
    }
  });
}

// Stacks the new-user form above the account list. The form is added before the list's state is
// looked at, so it can be used while the list is loading or has failed.
El users_section(FrameArena& arena, const app::AdminPage& page, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto add = card(arena, theme);
  add.append_child(line(arena, "add user", std::nullopt, true));
  auto row = El::row(arena).with([](El& e) { e.gap = 1; });
  // Enter in either field sends the same AddUser message as the button, so all three ways pass
  // through the one check for an empty name or password.
  row.append_child(input(arena, "admin-new-user", page.new_user_name, "username", on_new_user_name(), 26)
                       .on_named_key(ui::element::key::enter, 0, admin(am::AddUser{})));
  // The mask changes what is drawn; the value behind it is still the real text in
  // new_user_password.
  row.append_child(input(arena, "admin-new-pass", page.new_user_password, "password", on_new_user_password(), 26)
                       .mask(U'*')
                       .on_named_key(ui::element::key::enter, 0, admin(am::AddUser{})));
  row.append_child(text_button(arena, theme, "admin-add-user", "add user", admin(am::AddUser{})));
  add.append_child(std::move(row));
  col.append_child(std::move(add));
  col.append_child(line(arena, "users", std::nullopt, true));
  // An error is tested before a value, and having neither means the list is still on its way.
  if (auto* error = page.users.error()) {
    col.append_child(retry_row(arena, theme, "users", *error));
  } else if (auto* users = page.users.value()) {
    auto list = El::column(arena).with([](El& e) { e.gap = 0.5f; });
    // The position n serves both as the cursor comparison and as the index carried by the row's
    // messages. Rows must therefore be drawn in the list's own order, without sorting or
    // filtering, or a button would act on a different user.
    for (std::size_t n = 0; n < users->size(); ++n) {
      const api::UserEntry& u = (*users)[n];
      auto r = list_item(arena, theme, n == page.admin_selection);
      r.append_child(line(arena, ellipsize(u.username, 24), std::nullopt, true).width(Length::fixed(26)));
      r.append_child(status_row(arena, theme, u.is_admin ? "admin" : "user", u.is_admin ? 4 : 3)
                         .width(Length::fixed(9)));
      // The limit of 19 cuts a long timestamp, while the 15 letters and spaces of the fallback
      // text fit whole.
      r.append_child(line(arena, fmt::format("last login: {}", ellipsize(u.last_login.value_or("never logged in"), 19)),
                          theme.muted_text)
                         .width(Length::fill(1)));
      // The message names the user by position, but the element id uses the user's own id, so a
      // button keeps its identity when rows above it come or go.
      r.append_child(El::button(arena, u.is_admin ? "revoke admin" : "make admin", admin(am::ToggleAdmin{n}))
                         .id("user-admin", u.id));
      r.append_child(El::button(arena, "delete", admin(am::DeleteUser{n})).id("user-del", u.id));
      list.append_child(std::move(r));
    }
    col.append_child(std::move(list));
  } else {
    col.append_child(status_line(arena, theme, "loading users"));
  }
  return col;
}

// Draws movies and then shows as one numbered list under two headings. An error or a list not yet
// loaded ends the section early with a single line, so the code below can rely on media being
// non-null.
El media_section(FrameArena& arena, const app::AdminPage& page, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  if (auto* error = page.admin_media.error()) {
    col.append_child(retry_row(arena, theme, "media", *error));
    return col;
  }
  const api::AdminMediaList* media = page.admin_media.value();
  if (media == nullptr) {
    col.append_child(status_line(arena, theme, "loading media"));
    return col;
  }
  // Rows count on from the movies into the shows, as the cursor does.
  std::size_t n = 0;
  // The lambda captures n by reference and compares its current value with the cursor, so each
  // loop must build the row and its buttons first and increment n afterwards.
  auto row = [&](const api::AdminMediaEntry& m, const std::string& title) {
    auto r = list_item(arena, theme, n == page.admin_selection);
    r.append_child(line(arena, ellipsize(title, 44)).width(Length::fill(1)));
    r.append_child(line(arena, ellipsize(m.folder_name, 30), theme.muted_text).width(Length::fixed(30)));
    return r;
  };
  col.append_child(line(arena, fmt::format("movies ({})", media->movies.size()), std::nullopt, true));
  for (const auto& m : media->movies) {
    // A movie without a year shows its bare title; with one it reads like Harbor Lights (2019).
    auto r = row(m, m.year ? fmt::format("{} ({})", m.title, *m.year) : m.title);
    r.append_child(El::button(arena, "reingest", admin(am::Reingest{n})).id("media-reingest", m.id));
    r.append_child(El::button(arena, "delete", admin(am::DeleteMedia{n})).id("media-del", n));
    col.append_child(std::move(r));
    ++n;
  }
  auto shows = line(arena, fmt::format("shows ({})", media->shows.size()), std::nullopt, true);
  shows.padding[0] = 0.5f;
  col.append_child(std::move(shows));
  // n is not reset here. With three movies the first show is index 3, and its delete message
  // carries 3, so whoever handles it has to count through the movies first. Shows get no reingest
  // button.
  for (const auto& m : media->shows) {
    auto r = row(m, m.title);
    r.append_child(El::button(arena, "delete", admin(am::DeleteMedia{n})).id("show-del", n));
    col.append_child(std::move(r));
    ++n;
  }
  return col;
}

El panel_card(FrameArena& arena, const Theme& theme) {
  return El::column(arena).with([&](El& x) {
    x.gap = 0.5f;
    x.padding = {1, 1, 1, 1};
    x.background = theme.card;
    x.radius = theme.control_radius;
  });
}

// sent / total, at most 1; a total of 0 counts as 1.
double fraction_of(std::uint64_t sent, std::uint64_t total) {
  // Raising the total to 1 avoids dividing by zero: 0 of 0 gives 0, and 5 of 0 gives 5, which the
  // outer minimum brings down to 1. A count beyond its total, such as 150 of 100, also stays at 1,
  // so the bar and the percentage do not run past the end.
  return std::min(static_cast<double>(sent) / static_cast<double>(std::max<std::uint64_t>(total, 1)), 1.0);
}

// Draws one queued upload: a head with name, state and buttons, then the bar, then the error if
// there is one. Which of these appear depends on three separate facts: whether the entry is the
// current upload, whether it waits for another account, and whether it carries an error.
El queue_card(FrameArena& arena, const app::Uploads& uploads, const Theme& theme, const api::PendingUpload& e) {
  const bool active = uploads.is_current(e);
  // An entry of another account uploads once that account signs in again.
  const bool waits = uploads.waits_for_another(e);
  const double f = fraction_of(e.sent, e.total);
  // The cast drops the fraction, so 999 of 1000 bytes shows 99% and not 100%.
  std::string detail =
      fmt::format("{}% · {} / {}", static_cast<unsigned>(100 * f), format_size(e.sent), format_size(e.total));
  // There is one measured rate for the uploads as a whole, so it is shown on the current entry
  // alone. The text is also left out when no rate text can be made.
  if (active)
    if (auto rate = transfer_rate_text(uploads.rate.bytes_per_sec, e.sent, e.total)) detail += " · " + *rate;
  auto c = panel_card(arena, theme);
  auto head = centred_row(arena);
  head.append_child(line(arena, ellipsize(e.filename, 40), std::nullopt, true).width(Length::fill(1)));
  if (e.encoded) head.append_child(status_row(arena, theme, "av1", 0));
  // The first match wins: waiting hides failed, failed hides uploading, and queued is what
  // remains. Reading the account here requires that an entry reported as waiting for another
  // account has one set.
  if (waits)
    head.append_child(status_row(arena, theme, "waiting for " + e.account->user + " at " + e.account->server, 1));
  else if (e.error) head.append_child(status_row(arena, theme, "failed", 2));
  else if (active) head.append_child(status_row(arena, theme, "uploading", 4));
  else head.append_child(status_row(arena, theme, "queued", 3));
  // The buttons of another account's entry name it: the same file name may be queued for this one.
  const auto button = [&](std::string_view label, std::string_view id, app::Msg msg) {
    auto b = El::button(arena, label, std::move(msg));
    return waits ? std::move(b).id(id, e.filename, e.account->server, e.account->user)
                 : std::move(b).id(id, e.filename);
  };
  // Retry depends on the error and not on the state label, so a waiting entry that also failed
  // still offers it. The message carries the account beside the file name, because two accounts
  // may have the same name queued.
  if (e.error) head.append_child(button("retry", "upload-retry", admin(am::RetryUpload{e.filename, e.account})));
  // The current upload gets no cancel button on its card; entries in any other state do.
  if (!active) head.append_child(button("cancel", "upload-cancel", admin(am::CancelUpload{e.filename, e.account})));
  c.append_child(std::move(head));
  auto bar = centred_row(arena);
  bar.append_child(progress_bar(arena, theme, static_cast<float>(f)));
  bar.append_child(line(arena, detail, theme.muted_text));
  c.append_child(std::move(bar));
  if (e.error) c.append_child(line(arena, ellipsize(*e.error, 60), theme.error));
  return c;
}

// Shows the running encode with its cancel button. The total frame count may be unknown: then
// there is no bar, and the text gives the plain frame count and speed instead of a percentage.
El encode_card(FrameArena& arena, const Theme& theme, const app::EncodeJob& job) {
  auto c = panel_card(arena, theme);
  auto head = centred_row(arena);
  head.append_child(line(arena, "encoding to AV1 + Opus", std::nullopt, true).width(Length::fill(1)));
  head.append_child(status_row(arena, theme, "encoding", 4));
  head.append_child(El::button(arena, "cancel", admin(am::CancelEncode{})).id("encode-cancel"));
  c.append_child(std::move(head));
  // The source is cut to its last path component, so /media/in/Title.mkv shows as Title.mkv. The
  // target is printed as it is stored.
  const std::string source = std::filesystem::path(job.source).filename().string();
  c.append_child(line(arena, fmt::format("{} → {}", ellipsize(source, 48), job.target), theme.muted_text));
  std::uint64_t percent = 0;
  if (job.total_frames) {
    // Whole-number division rounds down: 450 of 1200 frames is 45000 / 1200, so 37, and the bar
    // stands at 0.37. A total of zero is raised to 1, and frames beyond the total hold at 100.
    percent = std::min<std::uint64_t>(100 * job.frames / std::max<std::uint64_t>(*job.total_frames, 1), 100);
    c.append_child(progress_bar(arena, theme, static_cast<float>(percent) / 100));
  }
  // No frames yet is tested first, so the starting text appears even when the total is already
  // known, in place of a line reading 0%.
  const std::string frames =
      job.frames == 0    ? std::string("starting encoder…")
      : job.total_frames ? fmt::format("{}% · {} / {} frames · {:.0f} fps", percent, job.frames, *job.total_frames,
                                       job.rate)
                         : fmt::format("{} frames · {:.0f} fps", job.frames, job.rate);
  c.append_child(line(arena, frames, theme.muted_text));
  c.append_child(line(arena, "the upload starts when the encode finishes", theme.muted_text));
  return c;
}

// What the form says about the picked file's codec.
void probe_lines(FrameArena& arena, const app::AdminPage& page, app::CodecProbeState probe, const Theme& theme,
                 El& form) {
  using P = app::CodecProbeState;
  // NotAv1 is the one state that offers a choice; the others add a single line, or nothing for
  // None. A value outside the listed ones falls in with Probing.
  switch (probe) {
    case P::None: return;
    case P::NotAv1:
      // The box shows page.upload_encode, which is separate from the probe result. The start
      // button's label needs both, so a ticked box has no effect on the label for a file in
      // another probe state.
      form.append_child(El::checkbox(arena, "encode to AV1 + Opus before upload (recommended)", page.upload_encode,
                                     admin(am::ToggleEncode{}))
                            .id("upload-encode"));
      form.append_child(line(arena, "the server stores canonical AV1/Opus — uncheck to upload as-is", theme.muted_text));
      return;
    case P::Av1: form.append_child(line(arena, "already AV1 — uploads as-is", theme.muted_text)); return;
    // A failed probe does not block the upload: the start condition further down does not look at
    // the probe state.
    case P::Failed: form.append_child(line(arena, "codec probe unavailable — uploads as-is", theme.muted_text)); return;
    case P::Probing:
    default: form.append_child(line(arena, "probing video codec…", theme.muted_text)); return;
  }
}

// Draws the form, then the running encode, then the queue. Path, file name, probe state and status
// come from the followed form, while the encode and replace boxes are read from the page itself.
El upload_section(FrameArena& arena, const app::AdminPage& page, const app::Uploads& uploads, const Theme& theme) {
  // Held in a local for the whole function, because the status reference and the progress and
  // failure pointers taken below point into it.
  const app::FollowedForm followed = page.followed(uploads);
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto form = card(arena, theme);
  form.append_child(line(arena, "upload media", std::nullopt, true));
  auto pick = El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_end;
  });
  pick.append_child(form_field(arena, theme, "local file",
                               input(arena, "upload-path", followed.upload_path, "/path/to/Title (Year).mkv",
                                     on_upload_path(), 50),
                               2)
                        .width(Length::fill(1)));
  pick.append_child(El::button(arena, "browse…", admin(am::BrowseFile{})).id("upload-browse"));
  form.append_child(std::move(pick));
  form.append_child(form_field(arena, theme, "ingest filename",
                               input(arena, "upload-name", followed.ingest_filename, "Title (Year).mkv",
                                     on_ingest_filename(), 50),
                               2));
  form.append_child(
      line(arena, "canonical: Title (Year).ext · Show S01E01.ext · Artist - Album - 01 - Song.ext", theme.muted_text));
  form.append_child(El::checkbox(arena, "replace an already-ingested title", page.upload_force, admin(am::ToggleForce{}))
                        .id("upload-force"));
  probe_lines(arena, page, followed.upload_probe, theme, form);

  const app::UploadStatus& status = followed.upload_status;
  // Null unless the status is Progress, so this pointer doubles as the test for an upload under
  // way.
  const auto* progress = std::get_if<app::UploadStatus::Progress>(&status.v);
  // Starting needs a path, a file name, no upload in progress and no encode running. The ingest
  // name can be empty with a path present, as when the path so far ends in a folder, and the
  // button then stays without an action.
  const bool can_start =
      !followed.upload_path.empty() && !followed.ingest_filename.empty() && !progress && !uploads.encode;
  // The order matters: a running encode names the button even if an upload is in progress too.
  // With neither, the label promises an encode just when the box is ticked and the probe found a
  // file that is not AV1.
  const std::string_view label = uploads.encode                                 ? "encoding…"
                                 : progress                                    ? "uploading…"
                                 : page.upload_encode && followed.upload_probe == app::CodecProbeState::NotAv1 ? "encode + upload"
                                                                               : "upload";
  // Without a message the button is still drawn with its label, but pressing it has nothing to
  // send.
  form.append_child(button_row(arena, text_button(arena, theme, "upload-start", label,
                                                 can_start ? std::optional<app::Msg>(admin(am::StartUpload{}))
                                                           : std::nullopt)));
  if (progress) {
    const double f = fraction_of(progress->sent, progress->total);
    std::string text = fmt::format("{} / {} ({}%)", format_size(progress->sent), format_size(progress->total),
                                   static_cast<unsigned>(100 * f));
    if (auto rate = transfer_rate_text(uploads.rate.bytes_per_sec, progress->sent, progress->total))
      text += " · " + *rate;
    // This column hides the outer status inside this branch; the branches below test the upload
    // status again.
    auto status = El::column(arena).with([](El& e) { e.gap = 0.5f; });
    status.append_child(progress_bar(arena, theme, static_cast<float>(f)));
    status.append_child(line(arena, text, theme.muted_text));
    form.append_child(std::move(status));
  } else if (std::holds_alternative<app::UploadStatus::Finished>(status.v)) {
    form.append_child(line(arena, "✓ upload complete — ingestion queued", theme.success));
  } else if (const auto* failed = std::get_if<app::UploadStatus::Message>(&status.v)) {
    form.append_child(line(arena, failed->text, theme.error));
  }
  col.append_child(std::move(form));

  // The encode card and the queue sit outside the form and do not depend on each other, so an
  // encode can show above files already queued.
  if (uploads.encode) col.append_child(encode_card(arena, theme, *uploads.encode));
  if (!uploads.queue.empty()) {
    col.append_child(line(arena, fmt::format("queue ({})", uploads.queue.size()), std::nullopt, true));
    auto queue = El::column(arena).with([](El& e) { e.gap = 1; });
    // Cards follow the order of the queue, and each one works out its own state from uploads.
    for (const auto& e : uploads.queue) queue.append_child(queue_card(arena, uploads, theme, e));
    col.append_child(std::move(queue));
  }
  return col;
}

// Shows the title cache's figures, or one line inside the same card while they are loading or have
// failed. Both of those return early, so stats is non-null from there on.
El cache_card(FrameArena& arena, const app::AdminPage& page, const Theme& theme) {
  auto c = card(arena, theme);
  if (auto* error = page.library_stats.error()) {
    c.append_child(retry_row(arena, theme, "stats", *error));
    return c;
  }
  const api::DiscoverStats* stats = page.library_stats.value();
  if (stats == nullptr) {
    c.append_child(status_line(arena, theme, "loading cache stats"));
    return c;
  }
  c.append_child(line(arena, "tmdb cache", std::nullopt, true));
  auto facts = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  facts.append_child(line(arena, fmt::format("{} titles cached", stats->total), std::nullopt, true));
  // The server counts each year's titles as one number.
  for (std::size_t i = 0; i < stats->by_year.size() && i < 8; ++i) {
    const api::DiscoverYearStat& y = stats->by_year[i];
    auto r = El::row(arena).with([](El& e) { e.gap = 1; });
    r.append_child(line(arena, y.year).width(Length::fixed(6)));
    r.append_child(line(arena, fmt::format("{} titles", y.count), theme.muted_text));
    facts.append_child(std::move(r));
  }
  // With no languages the line is left out, so no blank padded row remains.
  if (!stats->by_language.empty()) {
    std::vector<std::string> parts;
    for (const auto& l : stats->by_language) parts.push_back(fmt::format("{}: {}", l.code, l.total));
    // The join refers to parts without copying it, so parts has to live until the format call has
    // built the string. Two entries read like en: 120   hi: 40.
    auto languages = line(arena, fmt::format("{}", fmt::join(parts, "   ")), theme.muted_text);
    languages.padding[0] = 0.5f;
    facts.append_child(std::move(languages));
  }
  c.append_child(std::move(facts));
  return c;
}

// Puts the cache figures above the form that fills the cache. The form is drawn whatever state the
// figures are in.
El sync_section(FrameArena& arena, const app::AdminPage& page, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  col.append_child(cache_card(arena, page, theme));
  auto form = card(arena, theme);
  form.append_child(line(arena, "sync a year into the cache", std::nullopt, true));
  std::vector<TabItem> kinds{{admin(am::SyncKind{0}), "movies"}, {admin(am::SyncKind{1}), "shows"}};
  // The numbers in the two tab messages equal the tabs' positions, which lets kind pick the
  // highlighted tab directly. The minimum keeps that position inside the two tabs: a kind of 5
  // would highlight shows.
  form.append_child(pill_tabs(arena, theme, "sync-kind", kinds, std::min<std::size_t>(page.sync_form.kind, 1), 1.5f));
  form.append_child(labelled_input(arena, theme, "year", page.sync_year, on_sync_year(), "sync-year", "2026"));
  form.append_child(labelled_input(arena, theme, "languages", page.sync_form.languages, on_sync_languages(),
                                   "sync-languages", "en, hi, ja — empty = defaults", 39));
  // While a sync runs the button changes its label and carries no message, so pressing it cannot
  // start a second one.
  form.append_child(
      button_row(arena, text_button(arena, theme, "sync-start", page.sync_form.running ? "syncing…" : "start sync",
                                    page.sync_form.running ? std::nullopt : std::optional<app::Msg>(admin(am::StartSync{})))));
  // The log depends on having lines and not on a running sync, so the lines stay visible after it
  // ends for as long as the page keeps them.
  if (!page.sync_form.log.empty()) {
    auto log = El::column(arena);
    for (const auto& l : page.sync_form.log) log.append_child(line(arena, l, theme.muted_text));
    form.append_child(std::move(log));
  }
  col.append_child(std::move(form));
  return col;
}

}  // namespace

// Builds the whole page: heading, section tabs, and the chosen section in a scrolling body. The
// sections are rebuilt from the page and upload state passed in, and changes go out as messages.
// The import section arrives ready made and is moved into place.
El admin_page(FrameArena& arena, const app::AdminPage& page, const app::Uploads& uploads,
               std::optional<El> import_section, const Theme& theme) {
  auto root = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([](El& e) { e.gap = 1; });
  root.append_child(section_heading(arena, theme, "Admin"));
  std::vector<TabItem> tabs;
  // The order must match the numeric values of AdminSection, since the loop casts each position to
  // a section and the highlighted tab is found by casting back. A new section needs its name here,
  // a higher loop limit and a case in the switch.
  static constexpr std::string_view names[] = {"users", "media", "upload", "import", "sync"};
  for (std::uint8_t i = 0; i < 5; ++i)
    tabs.push_back(TabItem{admin(am::SelectSection{static_cast<app::AdminSection>(i)}), names[i], std::nullopt});
  root.append_child(pill_tabs(arena, theme, "admin-sections", tabs, static_cast<std::size_t>(page.admin_section), 1.5f));
  using S = app::AdminSection;
  // The body starts as an empty column, which is what the import tab shows when no import section
  // was passed.
  El body = El::column(arena);
  switch (page.admin_section) {
    case S::users: body = users_section(arena, page, theme); break;
    case S::media: body = media_section(arena, page, theme); break;
    case S::upload: body = upload_section(arena, page, uploads, theme); break;
    case S::import:
      if (import_section) body = std::move(*import_section);
      break;
    case S::sync: body = sync_section(arena, page, theme); break;
  }
  // Just the body scrolls; the heading and tabs are siblings outside it and stay in place.
  root.append_child(El::scroll(arena, std::move(body)).id("admin-body").height(Length::fill(1)));
  // The arrow keys are bound on the root, so they work the same way for each section. They send a
  // step of -1 or 1, and the user and media rows show the result by comparing their position with
  // admin_selection.
  return std::move(root)
      .on_named_key(ui::element::key::up, 0, admin(am::Move{-1}))
      .on_named_key(ui::element::key::down, 0, admin(am::Move{1}));
}

}  // namespace views
