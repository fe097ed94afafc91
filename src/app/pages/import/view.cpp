// The import section of the administration page: a video-site or magnet
// link resolved into a preview, the metadata form with its title
// suggestions, and the import job running on this device.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/session/images.hpp"
#include "app/pages/import/page.hpp"
#include "app/pages/import/preview.hpp"
#include "ui-components/suggest.hpp"
#include "ui-components/widgets.hpp"
#include "ui/element/id.hpp"
#include "views/admin_parts.hpp"
#include "views/helpers.hpp"

namespace views {
namespace {

using namespace admin_parts;
namespace am = app::admin_msg;

// Translates the component's message, told apart by its kind, into the app's own message types.
// Submit leaves the switch and is built at the end, which also gives every path a return value.
app::SuggestMsg from_component(ui::SuggestMsg m) {
  using K = ui::SuggestMsg::Kind;
  switch (m.kind) {
    case K::Text: return app::SuggestMsg(app::suggest_msg::Text{std::move(m.text)});
    case K::Focus: return app::SuggestMsg(app::suggest_msg::Focus{m.flag});
    case K::Hover: return app::SuggestMsg(app::suggest_msg::Hover{m.index});
    case K::Accept: return app::SuggestMsg(app::suggest_msg::Accept{m.index});
    case K::Dismiss: return app::SuggestMsg(app::suggest_msg::Dismiss{});
    case K::Submit: break;
  }
  return app::SuggestMsg(app::suggest_msg::Submit{});
}

// Gives each suggesting field an element id of its own. The value none shares the title's id,
// though form_card builds no field for it.
std::string_view field_id(app::ImportField field) {
  switch (field) {
    case app::ImportField::show: return "yt-show";
    case app::ImportField::artist: return "yt-artist";
    case app::ImportField::album: return "yt-album";
    case app::ImportField::title:
    case app::ImportField::none: break;
  }
  return "yt-title";
}

// What a job card shows of the job's stage: the status text, the filled part of the bar as a
// fraction of 1, and a further line where there is more to tell.
struct Phase {
  std::string status;
  float fraction = 0;
  std::optional<std::string> detail;
};

// Turns the stage into one bar that runs through the whole import: 0.08 while metadata is fetched,
// 0.1 to 0.88 for the download, 0.92 while it waits for the probe or the encode.
Phase job_phase(const app::ImportJob& job) {
  if (const auto* site = std::get_if<app::ImportSiteDownload>(&job.stage)) {
    // The percent is capped at 100, so the bar cannot run past the download's share: 50% gives 0.1
    // + 0.78 × 0.5 = 0.49, and 100% gives 0.88.
    const unsigned p = std::min<unsigned>(site->percent, 100);
    return {fmt::format("downloading {}%", p), 0.1f + 0.78f * static_cast<float>(p) / 100, std::nullopt};
  }
  if (const auto* magnet = std::get_if<app::ImportMagnetDownload>(&job.stage)) {
    // Until the first progress report there is no size or speed to show, only how many peers were
    // tried; an unknown number reads as 0.
    if (!magnet->progress)
      return {"fetching metadata", 0.08f,
              fmt::format("contacting swarm · {} peers tried", magnet->peers_tried.value_or(0))};
    const app::TorrentProgressInfo& s = *magnet->progress;
    const unsigned p = std::min<unsigned>(s.percent, 100);
    std::vector<std::string> parts{fmt::format("{} / {}", format_size(s.downloaded_bytes), format_size(s.total_bytes)),
                                   format_rate(static_cast<double>(s.bytes_per_sec))};
    if (s.eta_secs) parts.push_back(format_duration_secs(static_cast<double>(*s.eta_secs)));
    parts.push_back(fmt::format("{} peers ({} seeds)", s.peers, s.seeds));
    // Both swarm figures are optional, so the text names only what is known: "swarm 5 seed / 2
    // leech", "swarm 5 seed", "swarm 2 leech", or nothing at all.
    if (s.swarm_seeders && s.swarm_leechers)
      parts.push_back(fmt::format("swarm {} seed / {} leech", *s.swarm_seeders, *s.swarm_leechers));
    else if (s.swarm_seeders)
      parts.push_back(fmt::format("swarm {} seed", *s.swarm_seeders));
    else if (s.swarm_leechers)
      parts.push_back(fmt::format("swarm {} leech", *s.swarm_leechers));
    return {fmt::format("downloading {}%", p), 0.1f + 0.78f * static_cast<float>(p) / 100,
            fmt::format("{}", fmt::join(parts, " · "))};
  }
  if (std::holds_alternative<app::ImportWaitingForEncode>(job.stage))
    return {"waiting for encode", 0.92f, "starts when the running encode ends"};
  // Only ImportWaitingForProbe gets this far. A stage added to the variant would also read as
  // probing unless it has a branch above.
  return {"probing codec", 0.92f, std::nullopt};
}

// Keeps no state of its own: the phase is worked out from the job whenever the card is built, so a
// new stage shows with the next build.
El job_card(FrameArena& arena, const Theme& theme, const app::ImportJob& job) {
  const Phase phase = job_phase(job);
  auto c = El::column(arena).with([&](El& e) {
    e.gap = 0.5f;
    e.padding = {0.5f, 1, 0.5f, 1};
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
  auto head = centred_row(arena);
  head.append_child(line(arena, ellipsize(job.meta.display, 40)).width(Length::fill(1)));
  head.append_child(line(arena, "local", theme.muted_text).width(Length::fixed(8)));
  head.append_child(status_row(arena, theme, phase.status, 1).width(Length::fixed(18)));
  head.append_child(El::button(arena, "cancel", admin(am::CancelImport{})).id("import-cancel"));
  c.append_child(std::move(head));
  auto progress = centred_row(arena);
  progress.append_child(ui::spinner::view<app::Msg>(arena, theme, 1));
  progress.append_child(progress_bar(arena, theme, phase.fraction));
  c.append_child(std::move(progress));
  if (phase.detail) c.append_child(line(arena, *phase.detail, theme.muted_text));
  return c;
}

// The page holds at most one import, in an optional, so the section shows either its card or a
// line saying that none runs.
El jobs_section(FrameArena& arena, const std::optional<app::ImportJob>& job, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(line(arena, "import jobs", std::nullopt, true));
  if (!job) {
    col.append_child(line(arena, "no import running", theme.muted_text));
    return col;
  }
  auto jobs = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  jobs.append_child(job_card(arena, theme, *job));
  col.append_child(std::move(jobs));
  return col;
}

// The form under a loaded preview. f.kind decides which fields it shows, but hidden ones keep
// their text in the form state, so switching from episode to movie and back loses nothing.
El form_card(FrameArena& arena, const app::ImportFormState& f, const Theme& theme, const api::ImportPreview& preview) {
  auto form = card(arena, theme);
  form.append_child(line(arena, "import as", std::nullopt, true));
  std::vector<TabItem> kinds;
  // A name's position is the number stored in ImportFormState::kind, so the order here has to
  // match 0 movie, 1 music, 2 episode.
  static constexpr std::string_view kind_names[] = {"movie", "music", "episode"};
  for (std::uint8_t k = 0; k < 3; ++k) kinds.push_back(TabItem{admin(am::ImportKind{k}), kind_names[k]});
  // A kind above 2 lights the episode tab, in step with the last branch below, which shows the
  // episode's fields for it.
  form.append_child(pill_tabs(arena, theme, "yt-kind", kinds, std::min<std::size_t>(f.kind, 2), 1.5f));
  auto fields = El::column(arena).with([](El& e) { e.gap = 1; });
  fields.append_child(import_autocomplete_field(arena, f, theme, app::ImportField::title, "title", "required"));
  // These four fields travel as plain text and are stored as typed; submit_import parses them into
  // numbers.
  auto year = [](std::string t) { return app::AdminMsg(am::ImportYear{std::move(t)}); };
  auto track = [](std::string t) { return app::AdminMsg(am::ImportTrack{std::move(t)}); };
  auto season = [](std::string t) { return app::AdminMsg(am::ImportSeason{std::move(t)}); };
  auto episode = [](std::string t) { return app::AdminMsg(am::ImportEpisode{std::move(t)}); };
  if (f.kind == 0) {
    fields.append_child(labelled_input(arena, theme, "year", f.year, on_admin_field(year), "yt-year",
                                       "optional, e.g. 2008"));
  } else if (f.kind == 1) {
    fields.append_child(import_autocomplete_field(arena, f, theme, app::ImportField::artist, "artist", "required"));
    fields.append_child(import_autocomplete_field(arena, f, theme, app::ImportField::album, "album", "optional"));
    fields.append_child(labelled_input(arena, theme, "track #", f.track, on_admin_field(track), "yt-track", "1"));
  } else {
    fields.append_child(import_autocomplete_field(arena, f, theme, app::ImportField::show, "show", "required"));
    fields.append_child(labelled_input(arena, theme, "season", f.season, on_admin_field(season), "yt-season", "1"));
    fields.append_child(
        labelled_input(arena, theme, "episode", f.episode, on_admin_field(episode), "yt-episode", "1"));
  }
  form.append_child(std::move(fields));
  // Only a youtube preview gets the rights box, in step with submit_import, which refuses that
  // source until the box is ticked.
  if (preview.source == "magnet")
    form.append_child(line(arena, "downloads + encodes on this device, then the resumable upload runs", theme.muted_text));
  else if (preview.source == "youtube")
    form.append_child(El::checkbox(arena, "I hold the rights to this content", f.rights_confirmed,
                                   admin(am::ToggleRights{}))
                          .id("yt-rights"));
  auto buttons = El::row(arena).with([](El& e) { e.gap = 1; });
  // Always active: the form is checked when it is submitted.
  buttons.append_child(text_button(arena, theme, "yt-submit", "import", admin(am::SubmitImport{})));
  buttons.append_child(El::button(arena, "clear", admin(am::ClearImport{})).id("yt-cancel"));
  form.append_child(std::move(buttons));
  return form;
}

}  // namespace

// Draws one field and, where due, its suggestions. The form has a single list, owned by
// focused_field, so any other field passes no labels to the component and returns before the rows.
El import_autocomplete_field(FrameArena& arena, const app::ImportFormState& f, const Theme& theme,
                             app::ImportField field, std::string_view caption_text, std::string_view placeholder) {
  const std::string* text = f.field_text(field);
  const bool active = f.focused_field == field;
  std::vector<std::string_view> labels;
  if (active)
    for (const auto& s : f.suggestions) labels.push_back(s.label);
  const ui::SuggestState state{f.suggestion_selection, f.focused, f.dismissed};
  const ui::SuggestProps props{theme, field_id(field), text ? std::string_view(*text) : std::string_view(), placeholder,
                               labels};
  // Each message of the component is wrapped with the field it came from, so one Suggest message
  // serves all the suggesting fields. Typing and clicking a row both go through here.
  auto wrap = [field](ui::SuggestMsg m) {
    return admin(am::Suggest{field, from_component(std::move(m))});
  };
  auto input = ui::suggestion_rows(arena, state, props).map_msg(wrap).width(Length::fixed(39));

  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  auto row = centred_row(arena);
  row.append_child(caption(arena, theme, caption_text));
  row.append_child(std::move(input));
  col.append_child(std::move(row));
  // Rows need all three: this field owns the list, it has focus, and the list was not dismissed.
  if (!active || !f.focused || f.dismissed) return col;
  for (std::size_t n = 0; n < labels.size(); ++n) {
    const bool lit = n == f.suggestion_selection;
    auto label = line(arena, labels[n]);
    if (lit) {
      label.text_color = theme.accent;
      label.bold = true;
    }
    auto r = El::row(arena).height(Length::fixed(touch_min(1.5f))).with([&](El& e) {
      e.padding = {0, 1, 0, 1};
      e.gap = 1;
      e.cross_align = ui::element::align_center;
      if (lit) {
        e.background = theme.card;
        e.radius = theme.control_radius;
      }
    });
    r.append_child(std::move(label));
    r.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
    // A click sends the row's index as Accept, and update_import checks that index against the
    // list it holds by then.
    col.append_child(std::move(r).id("yt-ac", n).on_click(wrap(ui::SuggestMsg::accept(n))));
  }
  return col;
}

// The preview's state picks the middle of the page: loaded gives the card and the form, failed the
// error, loading a status line, and not requested a hint. The jobs section follows in each case,
// so a running import stays visible and can be cancelled while another link is resolved.
El import_page(FrameArena& arena, const app::ImportFormState& f, const std::optional<app::ImportJob>& job,
               const api::ImageCache& images, float width, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1.5f; });
  // The input takes 0.7 of the page's width, held between 30 and 70: a width of 80 gives 56, 40
  // gives 30 and 120 gives 70.
  col.append_child(El::text_input(arena, f.link, on_import_link())
                       .id("yt-link")
                       .placeholder("paste a YouTube link or magnet link…")
                       .width(Length::fixed(std::clamp(0.7f * width, 30.0f, 70.0f)))
                       .on_named_key(ui::element::key::enter, 0, admin(am::ResolveLink{})));
  if (const api::ImportPreview* p = f.loaded_preview()) {
    // Stays null when the preview names no picture, the cache has no entry for it or the picture
    // is not ready; the card then draws its placeholder.
    const gfx::bitmap::Bitmap* thumbnail = nullptr;
    if (p->thumbnail)
      if (const api::ImageState* s = images.get(*p->thumbnail)) thumbnail = s->ready();
    col.append_child(import_preview_card(arena, theme, *p, thumbnail));
    col.append_child(form_card(arena, f, theme, *p));
  } else if (auto* failed = std::get_if<app::ImportPreviewState::Failed>(&f.preview.v)) {
    col.append_child(line(arena, failed->error, theme.error));
  } else if (std::holds_alternative<app::ImportPreviewState::Loading>(f.preview.v)) {
    col.append_child(status_line(arena, theme, "resolving link"));
  } else {
    col.append_child(line(arena, "links resolve to a metadata preview before anything downloads", theme.muted_text));
  }
  col.append_child(jobs_section(arena, job, theme));
  return col;
}

}  // namespace views
