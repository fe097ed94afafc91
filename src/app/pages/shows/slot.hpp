#pragma once
// The shows page's part of the App: its member and what the App's routes
// call (app/parts.hpp).
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/shows/page.hpp"

namespace app {

struct ShowsSlot {
  ShowsPage shows_page;

  static constexpr Page tab = page::shows;
  static constexpr Hooks hooks = hook::tab | hook::open_item | hook::open_title |
      hook::resume | hook::shown_title | hook::title_changed | hook::image_keys | hook::back | hook::view |
      hook::lists_shown | hook::request_ended | hook::session_started |
      hook::drop_waiting;
  void update(ShowsMsg msg, const PageContext& ctx);
  // Opens the show with this library id, when the list holds it.
  void open_item(RecordId id, const PageContext& ctx);
  // A show chosen outside the page: its tab shows it open; false while the
  // list does not hold it (the list is asked for when it never was).
  bool open_title(RecordId id, const PageContext& ctx);
  // Plays the episode the user is part way through from where it was left,
  // once its show's episodes have arrived.
  bool resume(const api::ContinueWatchingItem& item, const PageContext& ctx);
  [[nodiscard]] std::optional<ShownTitle> shown_title() const;
  // Any other navigation or play: the episode waiting for its show's episodes goes.
  void drop_waiting() { shows_page.pending_episode.reset(); }
  // A show matched again, once the library took it: the open page takes the
  // new record, and its episodes are refreshed from the new match.
  void title_changed(const TitleChange& change, const PageContext& ctx);
  // The posters around the selection, then the open season's thumbnails.
  static constexpr ImagesAt images_at = ImagesAt::lists;
  void image_keys(const Library& library, std::vector<std::string>& keys) const;
  // The list of shows, and while a show is open what the user is part way
  // through, which its Continue reads.
  void lists_shown(std::vector<ShownList>& out) const {
    out.push_back({LibraryList::shows});
    if (shows_page.show_page) out.push_back({LibraryList::continue_watching});
  }
  // A show's episodes that will not come: asked for again while its page is
  // open on them or an episode of it waits to play, unless a refresh of that
  // show is on its way, whose answer asks for them.
  void request_ended(const Request& request, const PageContext& ctx);
  // A session started after a sign-out: the open show's episodes that wait
  // for a sign-in, and those an episode waits for to play, are handed over
  // as requests that ended, and asked again through `request_ended`.
  void session_started(const PageContext& ctx);
  void handle(AppEvent::Episodes& e, const PageContext& ctx);
  void handle(AppEvent::EpisodesRefreshed& e, const PageContext& ctx);
  // Escape on the shows page: closes the open show; false when none is.
  static constexpr BackAt back_at = BackAt::before_panels;
  bool back() { return std::exchange(shows_page.show_page, std::nullopt).has_value(); }
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;

private:
  // Whether the open page or a waiting episode waits for that show's episodes.
  [[nodiscard]] bool waits_for_episodes(RecordId show_id) const;
  // The show whose episodes the page waits for under that request's item.
  [[nodiscard]] std::optional<RecordId> waiting_show(std::string_view item) const;
  void open_show(Index index, const PageContext& ctx);
  void play_episode_at(Index index, const PageContext& ctx);
  void queue_episode_thumbnails(const PageContext& ctx);
};

}  // namespace app
