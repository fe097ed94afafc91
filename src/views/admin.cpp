// The administration page: users, media, the upload form with its queue, the
// import form with its title suggestions, and the library sync with its log.
#include "views/admin.hpp"

#include <fmt/format.h>

#include "api/imports/names.hpp"
#include "views/import_preview_slot.hpp"

namespace views {
namespace {

namespace am = app::admin_msg;

// Wraps a section message in the app-wide message type that elements carry. It takes the message
// by value and moves it on, so strings inside, such as a queue entry's filename, are not copied a
// second time.
app::Msg admin(app::AdminMsg m) { return app::Msg(std::move(m)); }

// One row of text, height fixed at 1. It returns the element by value, so callers can chain a
// width or an id onto it.
El line(FrameArena& arena, std::string_view text, std::optional<gfx::scene::Color> color = std::nullopt,
        bool bold = false) {
  auto t = El::text(arena, text).height(Length::fixed(1));
  // With no colour given, the element keeps the one El::text gave it, so plain lines need no theme
  // here.
  if (color) t.text_color = *color;
  t.bold = bold;
  return t;
}

El card(FrameArena& arena, const Theme& theme) {
  return El::column(arena).with([&](El& e) {
    e.padding = {1, 2, 1, 2};
    e.gap = 1;
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
}

// The field shows the value handed in when the page is built, and typing comes back through cb as
// a message. An edit therefore shows only once it has reached the app state that value is read
// from.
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

// One row of the users, media or queue list. The cursor row differs by its accent border and by
// asking to be revealed, and its size stays the same.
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

// Builds the add-user card and, below it, the user list. Rows are numbered by their position in
// app.users, and both admin_selection and the row messages use that same numbering.
El users_section(FrameArena& arena, const app::App& app, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto add = card(arena, theme);
  add.append_child(line(arena, "add user", std::nullopt, true));
  auto row = El::row(arena).with([](El& e) { e.gap = 1; });
  // Enter in either field sends the same AddUser as the button. The message carries no text, so
  // the name and password have to be taken from new_user_name and new_user_password in the app.
  row.append_child(input(arena, "admin-new-user", app.new_user_name, "username", on_new_user_name(), 26)
                       .on_named_key(ui::element::key::enter, 0, admin(am::AddUser{})));
  row.append_child(input(arena, "admin-new-pass", app.new_user_password, "password", on_new_user_password(), 26)
                       .mask(U'*')
                       .on_named_key(ui::element::key::enter, 0, admin(am::AddUser{})));
  row.append_child(text_button(arena, theme, "admin-add-user", "add user", admin(am::AddUser{})));
  add.append_child(std::move(row));
  col.append_child(std::move(add));
  col.append_child(line(arena, "users", std::nullopt, true));
  // The error is tested before the value, and having neither means the list is still loading. A
  // failed load gets a retry row in place of the list, while the add-user card above stays usable.
  if (auto* error = app.users.error()) {
    col.append_child(retry_row(arena, theme, "users", *error));
  } else if (auto* users = app.users.value()) {
    auto list = El::column(arena).with([](El& e) { e.gap = 0.5f; });
    // ToggleAdmin and DeleteUser carry the position n, not the user's id, so they must be resolved
    // against the list in the order drawn here. Sorting or filtering in this loop alone would
    // point them at the wrong user.
    for (std::size_t n = 0; n < users->size(); ++n) {
      const api::UserEntry& u = (*users)[n];
      auto r = list_item(arena, theme, n == app.admin_selection);
      // The name is cut to 24 in a column 26 wide, which leaves space before the next column.
      // Fixed widths keep the columns aligned from row to row.
      r.append_child(line(arena, ellipsize(u.username, 24), std::nullopt, true).width(Length::fixed(26)));
      r.append_child(status_row(arena, theme, u.is_admin ? "admin" : "user", u.is_admin ? 4 : 3)
                         .width(Length::fixed(9)));
      // "never logged in" has 15 characters, so it passes the limit of 19 whole. The column fills
      // what the fixed ones leave, which pushes the buttons to the right edge.
      r.append_child(line(arena, fmt::format("last login: {}", ellipsize(u.last_login.value_or("never logged in"), 19)),
                          theme.muted_text)
                         .width(Length::fill(1)));
      // The element id is built from the user's id rather than the row number, so a button keeps
      // its identity when rows above it go away.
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

// Lists movies and then shows under one running number, which admin_selection and the row messages
// share. With 3 movies and 2 shows, the movies are 0 to 2 and the first show is 3.
El media_section(FrameArena& arena, const app::App& app, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  if (auto* error = app.admin_media.error()) {
    col.append_child(retry_row(arena, theme, "media", *error));
    return col;
  }
  const api::AdminMediaList* media = app.admin_media.value();
  // The error case has already returned, so a null value here means the list has not arrived yet.
  if (media == nullptr) {
    col.append_child(status_line(arena, theme, "loading media"));
    return col;
  }
  std::size_t n = 0;
  // Builds one row and then advances n, which it captures by reference. The increment has to come
  // last, because the cursor test and both messages need the number of the row being built.
  auto add = [&](const api::AdminMediaEntry& m, bool movie) {
    auto r = list_item(arena, theme, n == app.admin_selection);
    // The year is joined on before the cut, so it counts toward the 40 characters. A title "Heat"
    // with year 1995 reads "Heat (1995)", and a title without a year stands alone.
    std::string title = m.year ? fmt::format("{} ({})", m.title, *m.year) : m.title;
    r.append_child(line(arena, ellipsize(title, 40), std::nullopt, true).width(Length::fixed(42)));
    r.append_child(line(arena, movie ? "movie" : "show", theme.muted_text).width(Length::fixed(6)));
    r.append_child(line(arena, ellipsize(m.folder_name, 30), theme.muted_text).width(Length::fill(1)));
    // Shows get no re-ingest button. As movies come first, n in this message is also the index
    // into media->movies.
    if (movie) r.append_child(El::button(arena, "re-ingest", admin(am::Reingest{n})).id("media-reingest", m.id));
    // The id prefix differs by kind, so a movie and a show with the same m.id still get separate
    // buttons.
    r.append_child(El::button(arena, "delete", admin(am::DeleteMedia{n})).id(movie ? "movie-del" : "show-del", m.id));
    col.append_child(std::move(r));
    ++n;
  };
  // This order defines the row numbers. Code that turns n back into an entry has to count movies
  // first as well.
  for (const auto& m : media->movies) add(m, true);
  for (const auto& s : media->shows) add(s, false);
  // n is still 0 only if both lists were empty.
  if (n == 0) col.append_child(muted_text(arena, theme, "no media yet"));
  return col;
}

// The upload queue, shown under both the upload and the import section. It reads only app state,
// so the two places show the same entries.
El queue_rows(FrameArena& arena, const app::App& app, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  col.append_child(line(arena, "upload queue", std::nullopt, true));
  if (app.upload_queue.empty()) col.append_child(muted_text(arena, theme, "nothing queued"));
  for (const auto& e : app.upload_queue) {
    // The cursor is off for these rows, as admin_selection numbers users or media and not queue
    // entries.
    auto r = list_item(arena, theme, false);
    r.append_child(line(arena, ellipsize(e.filename, 40), std::nullopt, true).width(Length::fixed(42)));
    // A total of 0 gives an empty bar instead of a division by zero. The division is done in
    // double because large byte counts lose digits as floats; 750 of 3000 bytes gives 0.25.
    const float fraction = e.total ? static_cast<float>(static_cast<double>(e.sent) / static_cast<double>(e.total)) : 0;
    r.append_child(progress_bar(arena, theme, fraction).width(Length::fixed(16)));
    std::string state;
    // The order decides the text: an error wins even for the current upload, then comes the
    // running transfer, and the rest wait. The rate in upload_progress is one value for the whole
    // queue, so only the current entry may show it. Until a rate text is available, it reads
    // "uploading".
    if (e.error) state = "paused: " + ellipsize(*e.error, 40);
    else if (app.current_upload == e.filename)
      state = transfer_rate_text(app.upload_progress.bytes_per_sec, e.sent, e.total).value_or("uploading");
    else state = "waiting";
    r.append_child(line(arena, state, e.error ? theme.error : theme.muted_text).width(Length::fill(1)));
    // Retry appears only on a paused entry, while cancel is offered in any state. Both messages
    // name the file instead of its row, so they still fit after the queue has moved up.
    if (e.error) r.append_child(El::button(arena, "retry", admin(am::RetryUpload{e.filename})).id("upload-retry", e.filename));
    r.append_child(El::button(arena, "cancel", admin(am::CancelUpload{e.filename})).id("upload-cancel", e.filename));
    col.append_child(std::move(r));
  }
  return col;
}

// Stacks the upload form, the running encode if there is one, and the queue. What the form offers
// depends on upload_probe, the state of the codec check on the chosen file.
El upload_section(FrameArena& arena, const app::App& app, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto form = card(arena, theme);
  form.append_child(line(arena, "upload media", std::nullopt, true));
  // Captions stay above the fields once their placeholders are typed over.
  auto pick = El::row(arena).with([](El& e) {
    e.gap = 1;
    // Aligned at the bottom, the browse button sits level with the input and not with the caption
    // above it.
    e.cross_align = ui::element::align_end;
  });
  pick.append_child(form_field(arena, theme, "local file",
                               input(arena, "upload-path", app.upload_path, "/path/to/Title (Year).mkv",
                                     on_upload_path(), 50),
                               2)
                        .width(Length::fill(1)));
  pick.append_child(El::button(arena, "browse…", admin(am::BrowseFile{})).id("upload-browse"));
  form.append_child(std::move(pick));
  form.append_child(form_field(arena, theme, "ingest filename",
                               input(arena, "upload-name", app.ingest_filename, "Title (Year).mkv",
                                     on_ingest_filename(), 50),
                               2));
  form.append_child(
      line(arena, "canonical: Title (Year).ext · Show S01E01.ext · Artist - Album - 01 - Song.ext", theme.muted_text));
  // Indexed by upload_probe, so the order of the texts must match its values. Value 2, "not AV1",
  // is also what the encode option below tests for.
  static constexpr std::string_view probe_text[] = {"", "probing the video codec…", "not AV1: encoding recommended",
                                                    "already AV1", "probe failed: uploads as-is"};
  // State 0 has nothing to say and draws no line. The upper bound keeps a value past the table
  // from being used as an index.
  if (app.upload_probe > 0 && app.upload_probe < 5)
    form.append_child(line(arena, probe_text[app.upload_probe], theme.muted_text));
  form.append_child(El::checkbox(arena, "replace an already-ingested title", app.upload_force, admin(am::ToggleForce{}))
                        .id("upload-force"));
  // Encoding is offered only once the probe has found a codec other than AV1. In the other states
  // the box is left out, whatever upload_encode holds.
  if (app.upload_probe == 2)
    form.append_child(El::checkbox(arena, "encode to AV1 + Opus before upload (recommended)", app.upload_encode,
                                   admin(am::ToggleEncode{}))
                          .id("upload-encode"));
  // upload_encode can be true while its box is hidden, so the probe state is tested again.
  // Otherwise the button could promise an encode for a file that is already AV1.
  const bool encode = app.upload_encode && app.upload_probe == 2;
  form.append_child(button_row(
      arena, text_button(arena, theme, "upload-start", encode ? "encode + upload" : "upload", admin(am::StartUpload{}))));
  col.append_child(std::move(form));
  if (app.encode_job) {
    const app::EncodeJob& job = *app.encode_job;
    auto enc = card(arena, theme);
    enc.append_child(line(arena, "encoding " + ellipsize(job.target, 50), std::nullopt, true));
    // The total may be absent or 0, and either leaves the bar empty. With 450 of 1800 frames the
    // fraction is 0.25.
    const float fraction = job.total_frames && *job.total_frames
                               ? static_cast<float>(static_cast<double>(job.frames) / static_cast<double>(*job.total_frames))
                               : 0;
    // Should the frame count run past the total, the bar stops at full.
    enc.append_child(progress_bar(arena, theme, std::min(fraction, 1.0f)));
    // Without a total the line still shows the frame count and rate, so progress can be seen
    // although the bar stays empty.
    enc.append_child(line(arena,
                          job.total_frames ? fmt::format("{} / {} frames · {:.1f} fps", job.frames, *job.total_frames, job.rate)
                                           : fmt::format("{} frames · {:.1f} fps", job.frames, job.rate),
                          theme.muted_text)
                         .id("encode-progress"));
    enc.append_child(El::button(arena, "cancel encode", admin(am::CancelEncode{})).id("encode-cancel"));
    col.append_child(std::move(enc));
  }
  col.append_child(queue_rows(arena, app, theme));
  return col;
}

// A caption before a form input, so a filled field still says what it holds.
El captioned(FrameArena& arena, const Theme& theme, std::string_view caption, El input) {
  auto row = El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
  // The caption's 9 and the row's gap of 1 put the input 10 in from the left. The suggestion list
  // relies on that sum for its indent.
  row.append_child(line(arena, caption, theme.muted_text).width(Length::fixed(9)));
  row.append_child(std::move(input));
  return row;
}

// A captioned input with a suggestion list under it. The number in field ties them together: 0 is
// the title, 1 the show, 2 the artist and 3 the album, and the messages sent from here carry it.
El suggest_field(FrameArena& arena, const app::App& app, const Theme& theme, app::ImportField field,
                 std::string_view id, std::string_view caption, std::string_view placeholder, const std::string& value) {
  const app::ImportFormState& f = app.import_form;
  auto col = El::column(arena).with([](El& e) { e.gap = 0.25f; });
  // The callback runs after this function has returned, so it captures field by value. Typed text
  // goes out as a Suggest message, which lets one message type serve the four fields.
  auto cb = ui::element::share([field](std::string text) {
    return app::Msg(app::AdminMsg(am::Suggest{field, app::SuggestMsg(app::suggest_msg::Text{std::move(text)})}));
  });
  // Enter submits the import even while suggestions are open, and Escape closes the list. A
  // suggestion is taken by clicking on it, at least as far as this field's own handlers go.
  col.append_child(captioned(arena, theme, caption,
                             input(arena, id, value, placeholder, std::move(cb), 40)
                                 .on_named_key(ui::element::key::enter, 0, admin(am::SubmitImport{}))
                                 .on_named_key(ui::element::key::escape, 0,
                                               admin(am::Suggest{field, app::SuggestMsg(app::suggest_msg::Dismiss{})}))));
  // The form holds one suggestion list for the four fields, so only the focused field may draw it.
  // Dismissed hides the list without emptying it.
  if (f.focused_field == field && !f.dismissed && !f.suggestions.empty()) {
    auto list = El::column(arena).width(Length::fixed(40)).with([&](El& e) {
      e.background = theme.card;
      e.radius = theme.control_radius;
    });
    auto under = El::row(arena);
    // An invisible block 10 wide, the caption's 9 plus the gap of 1, puts the list's left edge
    // under the input's. Both are 40 wide, so a change to either width has to be made in both
    // places.
    under.append_child(El::empty(&arena).width(Length::fixed(10)).height(Length::fixed(1)));
    // At most 8 suggestions are drawn. The loop starts at the first one, so i is also the index
    // into f.suggestions that Accept needs.
    for (std::size_t i = 0; i < f.suggestions.size() && i < 8; ++i) {
      const auto& s = f.suggestions[i];
      auto r = El::row(arena).height(Length::fixed(1)).with([&](El& e) {
        e.padding = {0, 1, 0, 1};
        if (i == f.suggestion_selection) e.background = theme.surface;
      });
      r.append_child(line(arena, s.year ? fmt::format("{} ({})", s.label, *s.year) : s.label));
      list.append_child(std::move(r)
                            .id("import-suggestion", i)
                            .on_click(admin(am::Suggest{field, app::SuggestMsg(app::suggest_msg::Accept{i})})));
    }
    under.append_child(std::move(list));
    col.append_child(std::move(under));
  }
  return col;
}

// Runs from the link to its preview, then the kind and its fields, then the start button. A
// running import and the queue follow in blocks of their own. The width is used only by the
// preview slot.
El import_section(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  const app::ImportFormState& f = app.import_form;
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto form = card(arena, theme);
  form.append_child(line(arena, "import a magnet or video link", std::nullopt, true));
  auto link_row = El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
  link_row.append_child(input(arena, "import-link", f.link, "magnet:?xt=… or a video link", on_import_link(), 60));
  link_row.append_child(text_button(arena, theme, "import-resolve", "resolve", admin(am::ResolveLink{})));
  link_row.append_child(El::button(arena, "clear", admin(am::ClearImport{})).id("import-clear"));
  form.append_child(std::move(link_row));
  // The preview is a variant, so no more than one of the next three blocks draws something. In a
  // state that is neither loading, failed nor loaded, the form goes straight on to the kind tabs.
  if (std::holds_alternative<app::ImportPreviewState::Loading>(f.preview.v))
    form.append_child(line(arena, "resolving…", theme.muted_text));
  if (auto* failed = std::get_if<app::ImportPreviewState::Failed>(&f.preview.v))
    form.append_child(line(arena, "preview failed: " + ellipsize(failed->error, 60), theme.error));
  if (const api::ImportPreview* p = f.loaded_preview()) form.append_child(import_preview_slot(arena, app, theme, *p, width));

  // One kind at a time: tabs, not check boxes that look as if several could be ticked.
  form.append_child(line(arena, "import as", std::nullopt, true));
  std::vector<TabItem> kinds;
  static constexpr std::string_view kind_names[] = {"movie", "music", "episode"};
  // k is both the value sent and the index of the name, so the order of kind_names fixes the
  // meaning of f.kind.
  for (std::uint8_t k = 0; k < 3; ++k) kinds.push_back(TabItem{admin(am::ImportKind{k}), kind_names[k]});
  // A kind above 2 is drawn as the last tab, which agrees with the final else below, where such a
  // kind gets the episode fields.
  form.append_child(pill_tabs(arena, theme, "import-kind", kinds, std::min<std::size_t>(f.kind, 2), 1.5f));
  form.append_child(suggest_field(arena, app, theme, 0, "import-title", "title", "required", f.title));
  // The title field above is common to the three kinds, and this chain adds the rest. Switching
  // kind only changes which fields are drawn; their texts live in the form state.
  if (f.kind == 0) {
    form.append_child(captioned(arena, theme, "year",
                                input(arena, "import-year", f.year, "optional, e.g. 2008",
                                      on_admin_field([](std::string t) { return app::AdminMsg(am::ImportYear{std::move(t)}); }),
                                      26)));
  } else if (f.kind == 1) {
    // The numbers 2 and 3 say which field a suggestion belongs to. They must differ between
    // fields, or two of them would open the list at once.
    form.append_child(suggest_field(arena, app, theme, 2, "import-artist", "artist", "required", f.artist));
    form.append_child(suggest_field(arena, app, theme, 3, "import-album", "album", "optional", f.album));
    form.append_child(captioned(arena, theme, "track #",
                                input(arena, "import-track", f.track, "1",
                                      on_admin_field([](std::string t) { return app::AdminMsg(am::ImportTrack{std::move(t)}); }),
                                      26)));
  } else {
    form.append_child(suggest_field(arena, app, theme, 1, "import-show", "show", "required", f.show));
    form.append_child(captioned(arena, theme, "season",
                                input(arena, "import-season", f.season, "1", on_admin_field([](std::string t) {
                                        return app::AdminMsg(am::ImportSeason{std::move(t)});
                                      }),
                                      26)));
    form.append_child(captioned(arena, theme, "episode",
                                input(arena, "import-episode", f.episode, "1", on_admin_field([](std::string t) {
                                        return app::AdminMsg(am::ImportEpisode{std::move(t)});
                                      }),
                                      26)));
  }
  // The preview's source decides which extra line appears: a magnet gets a note on what will
  // happen, a youtube link the rights check box. Other sources get neither.
  if (const api::ImportPreview* p = f.loaded_preview(); p && p->source == "magnet")
    form.append_child(line(arena, "downloads + encodes on this device, then the resumable upload runs", theme.muted_text));
  if (const api::ImportPreview* p = f.loaded_preview(); p && p->source == "youtube")
    form.append_child(El::checkbox(arena, "I hold the rights to this content", f.rights_confirmed,
                                   admin(am::ToggleRights{}))
                          .id("import-rights"));
  // Without a loaded preview the button has no message and a press does nothing. Enter in a
  // suggestion field sends SubmitImport without this test, so the condition governs the button
  // alone.
  form.append_child(button_row(arena, text_button(arena, theme, "import-start", "import",
                                                 f.loaded_preview() ? std::optional<app::Msg>(admin(am::SubmitImport{}))
                                                                    : std::nullopt)));
  col.append_child(std::move(form));

  if (app.import_job) {
    const app::ImportJob& job = *app.import_job;
    auto st = card(arena, theme);
    st.append_child(line(arena, "importing " + ellipsize(job.meta.display, 50), std::nullopt, true));
    std::string state;
    float fraction = 0;
    // The job's stage picks the text and the fraction. A stage that is neither kind of download
    // counts as probing and leaves the bar empty.
    if (auto* site = std::get_if<app::ImportSiteDownload>(&job.stage)) {
      state = fmt::format("downloading {}%", site->percent);
      // Percent runs to 100 and the bar takes 0 to 1, so 45 becomes 0.45.
      fraction = site->percent / 100.0f;
    } else if (auto* magnet = std::get_if<app::ImportMagnetDownload>(&job.stage)) {
      // A magnet download has no progress at first. Until it does, the number of peers tried is
      // the only sign of life, and a missing number reads as 0.
      if (magnet->progress) {
        const auto& p = *magnet->progress;
        fraction = p.percent / 100.0f;
        state = fmt::format("{}% · {} of {} · {} peers · {}/s", p.percent, api::imports::size_text(p.downloaded_bytes),
                            api::imports::size_text(p.total_bytes), p.peers, api::imports::size_text(p.bytes_per_sec));
      } else {
        state = fmt::format("fetching metadata · {} peers tried", magnet->peers_tried.value_or(0));
      }
    } else {
      state = "probing the download…";
    }
    st.append_child(progress_bar(arena, theme, fraction));
    st.append_child(line(arena, state, theme.muted_text).id("import-progress"));
    st.append_child(El::button(arena, "cancel import", admin(am::CancelImport{})).id("import-cancel"));
    col.append_child(std::move(st));
  }
  col.append_child(queue_rows(arena, app, theme));
  return col;
}

// The sync form, the count of cached titles and the log of the run. The log is drawn whether or
// not a sync is running, so the last lines can be read afterwards.
El sync_section(FrameArena& arena, const app::App& app, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  auto form = card(arena, theme);
  form.append_child(line(arena, "sync the title cache", std::nullopt, true));
  std::vector<TabItem> kinds{{admin(am::SyncKind{0}), "movies"}, {admin(am::SyncKind{1}), "shows"}};
  // A kind above 1 is shown as the last tab, so the tab index stays within the two entries.
  form.append_child(pill_tabs(arena, theme, "sync-kind", kinds, std::min<std::size_t>(app.sync_form.kind, 1), 1.5f));
  form.append_child(captioned(arena, theme, "year", input(arena, "sync-year", app.sync_year, "2026", on_sync_year(), 26)));
  form.append_child(captioned(arena, theme, "languages",
                              input(arena, "sync-languages", app.sync_form.languages, "en, hi, ja — empty = defaults",
                                    on_sync_languages(), 39)));
  // While a sync runs, the label changes and the button carries no message, so a second start
  // cannot be sent from here.
  form.append_child(
      button_row(arena, text_button(arena, theme, "sync-start", app.sync_form.running ? "syncing…" : "start sync",
                                    app.sync_form.running ? std::nullopt : std::optional<app::Msg>(admin(am::StartSync{})))));
  col.append_child(std::move(form));
  // The count is a load of its own, apart from the sync run. If it fails, only this line turns
  // into a retry row, and the form and log are unaffected.
  if (auto* stats = app.library_stats.value())
    col.append_child(line(arena, fmt::format("cached titles: {}", stats->total), theme.muted_text));
  else if (auto* error = app.library_stats.error())
    col.append_child(retry_row(arena, theme, "stats", *error));
  else
    col.append_child(status_line(arena, theme, "loading cache stats"));
  auto log = El::column(arena).with([&](El& e) {
    e.padding = {1, 2, 1, 2};
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
  log.append_child(line(arena, "sync log", std::nullopt, true));
  if (app.sync_form.log.empty()) log.append_child(muted_text(arena, theme, "no sync run yet"));
  // Log lines are told apart by their position, so two with the same text still have different
  // ids.
  for (std::size_t i = 0; i < app.sync_form.log.size(); ++i)
    log.append_child(line(arena, app.sync_form.log[i]).id("sync-log", i));
  col.append_child(std::move(log));
  return col;
}

}  // namespace

// Puts the heading and section tabs above a scrolling body and builds only the section that is
// open. The body is rebuilt from app state on each call and nothing is kept here between calls.
El admin_page(FrameArena& arena, const app::App& app, float width, const Theme& theme) {
  auto page = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([](El& e) { e.gap = 1; });
  page.append_child(section_heading(arena, theme, "Admin"));
  std::vector<TabItem> tabs;
  static constexpr std::string_view names[] = {"users", "media", "upload", "import", "sync"};
  // The value in SelectSection is the position in names, and the switch below reads the same
  // numbers. A new section has to be added to both, and to the limit of 4 in the next statement.
  for (std::uint8_t i = 0; i < 5; ++i) tabs.push_back(TabItem{admin(am::SelectSection{i}), names[i], std::nullopt});
  // A section number above 4 marks the sync tab, matching the default case of the switch, so tab
  // and body agree even then.
  page.append_child(pill_tabs(arena, theme, "admin-sections", tabs, std::min<std::size_t>(app.admin_section, 4), 1.5f));
  El body = El::column(arena);
  switch (app.admin_section) {
    case 0: body = users_section(arena, app, theme); break;
    case 1: body = media_section(arena, app, theme); break;
    case 2: body = upload_section(arena, app, theme); break;
    case 3: body = import_section(arena, app, theme, width); break;
    default: body = sync_section(arena, app, theme); break;
  }
  // Only the body scrolls, so the heading and the tabs stay in place however long a section grows.
  page.append_child(El::scroll(arena, std::move(body)).id("admin-body").height(Length::fill(1)));
  // Up and Down are bound on the page itself, so one pair of handlers serves whichever section is
  // open. Users and media show the result by comparing admin_selection with their row numbers.
  return std::move(page)
      .on_named_key(ui::element::key::up, 0, admin(am::Move{-1}))
      .on_named_key(ui::element::key::down, 0, admin(am::Move{1}));
}

}  // namespace views
