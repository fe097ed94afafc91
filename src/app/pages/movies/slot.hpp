#pragma once
// The movies page's part of the App: its member and what the App's routes
// call (app/parts.hpp).
#include <string_view>
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/movies/page.hpp"

namespace app {

struct MoviesSlot {
  MoviesPage movies_page;

  static constexpr Page tab = page::movies;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::shown | hook::open_item | hook::open_title |
      hook::resume | hook::list_loading | hook::shown_title | hook::session_started | hook::reload |
      hook::session_expired | hook::rematched | hook::became_episode | hook::library_changed | hook::image_keys |
      hook::credits_loaded | hook::back | hook::view;
  void update(MoviesMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  // Home or this page shown again: the list, when it failed, is asked for again.
  void shown(Page page, bool signed_in_now, const PageContext& ctx);
  // Opens the movie with this library id, when the list holds it.
  void open_item(RecordId id, const PageContext& ctx);
  // A movie chosen outside the page: its tab shows it open; false while the
  // list does not hold it (the list is asked for when it never was).
  bool open_title(RecordId id, const PageContext& ctx);
  // Plays the movie the user is part way through from where it was left;
  // false as for `open_title`.
  bool resume(const api::ContinueWatchingItem& item, const PageContext& ctx);
  [[nodiscard]] bool list_loading() const { return movies_page.movies.loading(); }
  [[nodiscard]] std::optional<ShownTitle> shown_title() const;
  // The movie list loads from a session's start, and again in the
  // library reload after an upload, shown as loading even while signed out.
  void session_started(const PageContext& ctx) { reload(ctx); }
  void reload(const PageContext& ctx);
  // An expired sign-in: the list, when on its way, fails as expired.
  void session_expired() { expire_if_loading(movies_page.movies); }
  // A movie matched again: the list and its open page take the new record,
  // whose credits are asked for again.
  void rematched(const api::MovieEntry& movie, const PageContext& ctx);
  // A movie moved under a show leaves the list and its page.
  void became_episode(RecordId movie_id);
  // The titles changed on the server: the list is asked for when next shown.
  void library_changed() { movies_page.movies = {}; }
  // The posters around the selection.
  static constexpr ImagesAt images_at = ImagesAt::lists;
  void image_keys(std::vector<std::string>& keys) const;
  void handle(AppEvent::Movies& e, const PageContext& ctx);
  // A movie's credits: the App hands on those of this media type.
  static constexpr std::string_view credits_kind = "movie";
  void credits_loaded(AppEvent::Credits& e, const PageContext& ctx);
  // Escape on the movies page: closes the open movie; false when none is.
  static constexpr BackAt back_at = BackAt::before_panels;
  bool back() { return std::exchange(movies_page.movie_detail, std::nullopt).has_value(); }
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;

private:
  void open_movie_detail(Index index, const PageContext& ctx);
  // The place of that movie in the list, which is asked for when it never was.
  std::optional<Index> listed(RecordId id, const PageContext& ctx);
};

}  // namespace app
