#pragma once
// The shows page: the grid of every show in the library, and one show with
// its facts, cast, season tabs and episodes, over the library's shows
// (app/library/lists.hpp). Its state, the handling of its messages and of
// a show's episodes, and its view.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "app/loadable.hpp"
#include "app/pages/shows/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

struct Msg;
struct ViewFacts;
using api::RecordId;

// The show open on the page; its cast is the library's.
struct ShowPage {
  api::ShowEntry show;
  RecordId show_id = 0;
  Loadable<std::vector<api::EpisodeEntry>> episodes;
  Index season = 0;   // index into the season runs
  Index episode = 0;  // index within the selected season's episodes
};
// An episode to play as soon as its show's episodes are known.
struct PendingEpisode {
  RecordId show_id = 0;
  RecordId episode_id = 0;
  std::int64_t position_ms = 0;
};

struct ShowsPage {
  Index selected_show = 0;
  std::optional<GridViewport> shows_viewport;  // the grid's last reported scroll
  std::optional<ShowPage> show_page;
  // Set by a continue entry (here or on the home page) while its show's episodes load.
  std::optional<PendingEpisode> pending_episode;
};

// The thumbnails of the open show's selected season around its selected episode.
std::vector<std::string> season_thumbs(const ShowPage& page);

}  // namespace app

namespace views {
ui::Element<app::Msg> shows_page(ui::FrameArena& arena, const app::ShowsPage& page, const app::ViewFacts& facts,
                                 const ui::runtime::Theme& theme);
}  // namespace views
