// The identify dialog: the search field and its candidates with pictures, the
// "applying match" line, and the form that moves a movie under a show.
#include <algorithm>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "api/session/images.hpp"
#include "app/pages/identify/page.hpp"
#include "ui-components/widgets.hpp"
#include "ui/element/composite.hpp"
#include "views/dialog_card.hpp"
#include "views/shared.hpp"

namespace views {

namespace {

// Builds the identify dialog's element tree anew from the state passed in and keeps nothing
// between calls. identify_dialog picks the body: a status line while a match is applied, the
// season and episode form, or the search form with results_area under its field. No state changes
// here: fields, keys, rows and buttons carry app::Msg values for the App to act on. The rows, the
// list's height and the scroll offset all use the row height below, so they stay in step.
constexpr float row_height = 4.5f;

// The candidates' pictures: the image cache and the film database's image address.
struct Pictures {
  const api::ImageCache& images;
  std::string_view base;
};

std::string_view title_prefix(app::IdentifyKind kind) {
  switch (kind) {
    case app::IdentifyKind::movie: return "fix match — ";
    case app::IdentifyKind::show: return "fix show match — ";
    case app::IdentifyKind::album: return "fix album match — ";
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can warn
  // when a kind is added without a prefix.
  return "fix match — ";
}

// The fixed label width lines up the inputs of both callers. The text goes out through make as
// typed, with no check that it is a number. make is a plain function pointer, so a lambda passed
// for it cannot capture anything.
El number_field(FrameArena& arena, const Theme& theme, std::string_view label, std::string_view text,
                std::string_view id, app::IdentifyMsg (*make)(std::string)) {
  auto row = El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
  row.append_child(line(arena, label, theme.muted_text, false).width(Length::fixed(9)));
  // Enter in either field sends the same Reassign as the button.
  row.append_child(El::text_input(arena, text, on_identify_field(make))
                       .id(id)
                       .placeholder("1")
                       .width(Length::fixed(10))
                       .on_named_key(ui::element::key::enter, 0, app::Msg(app::identify_msg::Reassign{})));
  return row;
}

El reassign_form(FrameArena& arena, const Theme& theme, const state::identify::ReassignForm& form) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(El::wrapped_text(arena, fmt::format("\"{}\" is a TV show — the file moves under it as an episode.",
                                                       form.text)));
  col.append_child(number_field(arena, theme, "season", form.season, "identify-season", [](std::string s) {
    return app::IdentifyMsg(app::identify_msg::SeasonText{std::move(s)});
  }));
  col.append_child(number_field(arena, theme, "episode", form.episode, "identify-episode", [](std::string s) {
    return app::IdentifyMsg(app::identify_msg::EpisodeText{std::move(s)});
  }));
  auto buttons = El::row(arena).with([](El& e) { e.gap = 1; });
  buttons.append_child(text_button(arena, theme, "identify-reassign", "reassign as episode",
                                   app::Msg(app::identify_msg::Reassign{})));
  buttons.append_child(
      El::button(arena, "back", app::Msg(app::identify_msg::Back{})).id(std::string_view("identify-back")));
  col.append_child(std::move(buttons));
  return col;
}

// The three lines, the picture's address and the row's key text of a candidate.
struct RowText {
  std::string title, second, third, key;
  std::optional<std::string> image;
};

// The services fill the lines differently: TMDb gives type and year, then the overview;
// MusicBrainz gives kind and year, then the artist. image stays empty when the candidate has no
// picture.
RowText row_text(std::string_view image_base, const app::IdentifyCandidate& c) {
  RowText r;
  if (const auto* t = std::get_if<api::TmdbSearchResult>(&c)) {
    const std::string_view label = t->media_type == "tv" ? "TV show" : "movie";
    r.title = ellipsize(t->title, 46);
    r.second = fmt::format("{} · {}", label, t->year ? *t->year : std::string("unknown year"));
    r.third = ellipsize(t->overview, 100);
    if (t->poster_path) r.image = api::tmdb_image_url(image_base, api::PosterWidth::w92, *t->poster_path);
    // TMDb numbers films and shows separately, so the id alone could name two rows. With the
    // label, movie 95 and show 95 become "tmdb-95-movie" and "tmdb-95-TV show".
    r.key = fmt::format("tmdb-{}-{}", t->tmdb_id, label);
  } else {
    const auto& m = std::get<api::MbSearchResult>(c);
    r.title = ellipsize(m.title, 46);
    r.second = fmt::format("{} · {}", m.kind.empty() ? std::string_view("album") : std::string_view(m.kind),
                           m.year ? fmt::format("{}", *m.year) : std::string("unknown year"));
    r.third = ellipsize(m.artist, 100);
    if (!m.cover_url.empty()) r.image = m.cover_url;
    r.key = m.mbid;
  }
  return r;
}

// index is the row's place in the list and goes into the click message, while the element id comes
// from the candidate's own key and so follows the candidate, not its position.
El result_row(FrameArena& arena, const Pictures& pictures, const Theme& theme, const app::IdentifyCandidate& c,
              std::size_t index, bool selected) {
  const RowText text = row_text(pictures.base, c);
  auto row = El::row(arena).height(Length::fixed(row_height)).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 1;
    e.cross_align = ui::element::align_center;
    e.radius = theme.control_radius;
    if (selected) {
      e.background = theme.surface;
      e.border_color = theme.accent;
    }
  });
  row.set_id(ui::element::key_id(std::string_view("identify-result"), std::string_view(text.key)));
  const api::ImageState* image = text.image ? pictures.images.get(*text.image) : nullptr;
  // No address, no cache entry and an entry that is not ready all lead to the box below. It has
  // the picture's size, so the text does not shift when the picture arrives.
  if (const auto* bitmap = image ? image->ready() : nullptr) {
    row.append_child(El::image(*bitmap, &arena).width(Length::fixed(3)).height(Length::fixed(row_height)));
  } else {
    row.append_child(El::empty(&arena).width(Length::fixed(3)).height(Length::fixed(row_height)).with([&](El& e) {
      e.background = theme.surface;
    }));
  }
  auto lines = El::column(arena).width(Length::fill(1));
  lines.append_child(line(arena, text.title, std::nullopt, true));
  lines.append_child(line(arena, text.second, theme.muted_text, false));
  lines.append_child(line(arena, text.third, theme.muted_text, false));
  row.append_child(std::move(lines));
  return std::move(row).on_click(app::Msg(app::identify_msg::ConfirmAt{index}));
}

El results_area(FrameArena& arena, const Pictures& pictures, const Theme& theme, const app::IdentifyDialog& d,
                float height) {
  const std::string_view service = d.kind == app::IdentifyKind::album ? "MusicBrainz" : "TMDb";
  const auto& candidates = d.candidates;
  // The order matters: an error comes first, then a missing value counts as a search under way,
  // and only a list that exists can be tested for being empty.
  if (const auto* error = candidates.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "search failed", *error);
  const auto* list = candidates.value();
  if (!list) return status_line_owned(arena, theme, fmt::format("searching {}", service));
  if (list->empty()) return ui::element::two_line_text<app::Msg>(arena, theme, "no results", "try another title or year");
  auto rows = El::column(arena);
  for (std::size_t i = 0; i < list->size(); ++i)
    rows.append_child(result_row(arena, pictures, theme, (*list)[i], i, i == d.selection));
  // The scroll target is the top of the selected row, so selection 3 gives 13.5. This holds only
  // while the rows share one height and their column has no gap.
  return El::scroll(arena, std::move(rows))
      .id(std::string_view("identify-results"))
      .height(Length::fixed(identify_list_height(list->size(), height)))
      .scroll_to(ui::element::ScrollRequest{2, 0, static_cast<float>(d.selection) * row_height, 1.0f, row_height});
}

El search_form(FrameArena& arena, const Pictures& pictures, const Theme& theme, const app::IdentifyDialog& d,
               float height) {
  using namespace ui::element::key;
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  // Up, Down and Enter act on the list from inside the query field, so the user can type and
  // choose without moving the focus.
  col.append_child(El::text_input(arena, d.query, on_identify_query())
                       .id(std::string_view("identify-query"))
                       .placeholder(d.kind == app::IdentifyKind::album ? "search MusicBrainz…" : "search TMDb…")
                       .autofocus()
                       .width(Length::fill(1))
                       .height(Length::fixed(2))
                       .on_named_key(up, 0, app::Msg(app::identify_msg::Move{-1}))
                       .on_named_key(down, 0, app::Msg(app::identify_msg::Move{1}))
                       .on_named_key(enter, 0, app::Msg(app::identify_msg::ConfirmSelected{})));
  col.append_child(results_area(arena, pictures, theme, d, height));
  return col;
}

}  // namespace

float identify_list_height(std::size_t n, float window_height) {
  // The height of all rows, capped at the window less 14, with the cap itself at least 9, or two
  // rows. At window height 40, two rows give 9 and ten give 26 instead of 45; at height 20, ten
  // give 9. No rows give 0.
  return std::min(static_cast<float>(n) * row_height, std::max(window_height - 14.0f, 9.0f));
}

El identify_dialog(FrameArena& arena, const app::IdentifyDialog& d, const api::ImageCache& images,
                   std::string_view image_base, const Theme& theme, float width, float height) {
  const app::Msg close(app::identify_msg::Close{});
  // Eight less than the window, held between 36 and 72: 60 gives 52, 100 gives 72, and 30 still
  // gives 36.
  auto card = El::column(arena).width(Length::fixed(std::clamp(width - 8.0f, 36.0f, 72.0f)));
  dialog_card_frame(card, theme, theme.surface);
  card.append_child(line(arena, fmt::format("{}{}", title_prefix(d.kind), d.title), std::nullopt, true));
  // busy is tested first, so while a match is applied neither form is there to send another, even
  // if episode_step is set.
  if (d.busy)
    card.append_child(status_line(arena, theme, "applying match"));
  else if (d.episode_step)
    card.append_child(reassign_form(arena, theme, *d.episode_step));
  else
    card.append_child(search_form(arena, Pictures{images, image_base}, theme, d, height));
  card.append_child(line(arena, "↑↓ move · enter select · esc close", theme.muted_text, false));
  // Set on the card and not on a body, so closing works in all three states.
  card = std::move(card).on_click_outside(close).on_named_key(ui::element::key::escape, 0, close);
  return ui::modal::build<app::Msg>(arena, theme, "identify", 3.0f, std::move(card));
}

}  // namespace views
