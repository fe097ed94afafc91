#pragma once
// The movies page's part of the App: its member and what the App's routes
// call (app/parts.hpp).
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/movies/page.hpp"

namespace app {

struct MoviesSlot {
  MoviesPage movies_page;

  static constexpr Page tab = page::movies;
  static constexpr Hooks hooks = hook::tab | hook::open_item | hook::open_title |
      hook::resume | hook::shown_title | hook::title_changed | hook::image_keys | hook::back | hook::view |
      hook::lists_shown;
  void update(MoviesMsg msg, const PageContext& ctx);
  // The list of movies, and while a movie is open what the user is part way
  // through, which its Resume reads.
  void lists_shown(std::vector<ShownList>& out) const {
    out.push_back({LibraryList::movies});
    if (movies_page.movie_detail) out.push_back({LibraryList::continue_watching});
  }
  // Opens the movie with this library id, when the list holds it.
  void open_item(RecordId id, const PageContext& ctx);
  // A movie chosen outside the page: its tab shows it open; false while the
  // list does not hold it (the list is asked for when it never was).
  bool open_title(RecordId id, const PageContext& ctx);
  // Plays the movie the user is part way through from where it was left;
  // false as for `open_title`.
  bool resume(const api::ContinueWatchingItem& item, const PageContext& ctx);
  [[nodiscard]] std::optional<ShownTitle> shown_title() const;
  // Once the library took it: a movie matched again is the open page's new
  // record; a movie moved under a show leaves its page, and the selection
  // stays within the shorter list.
  void title_changed(const TitleChange& change, const PageContext& ctx);
  // The posters around the selection.
  static constexpr ImagesAt images_at = ImagesAt::lists;
  void image_keys(const Library& library, std::vector<std::string>& keys) const;
  // Escape on the movies page: closes the open movie; false when none is.
  static constexpr BackAt back_at = BackAt::before_panels;
  bool back() { return std::exchange(movies_page.movie_detail, std::nullopt).has_value(); }
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;

private:
  void open_movie_detail(Index index, const PageContext& ctx);
  // The place of that movie in the library's list, which is asked for when it never was.
  std::optional<Index> listed(RecordId id, const PageContext& ctx);
};

}  // namespace app
