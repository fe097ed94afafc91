#pragma once
// The movies page: the grid of every movie in the library, and one movie's
// detail with its facts, play buttons and cast, over the library's movies
// (app/library/lists.hpp). Its state, the handling of its messages, and its
// view.
#include <cstdint>
#include <optional>
#include <vector>

#include "api/records/library.hpp"
#include "app/pages/movies/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

struct Msg;
struct PlayRequest;
struct ViewFacts;

// The movie open on the page; its cast is the library's.
struct MovieDetail {
  api::MovieEntry movie;
};

struct MoviesPage {
  Index selected_movie = 0;
  std::optional<GridViewport> movies_viewport;  // the grid's last reported scroll
  std::optional<MovieDetail> movie_detail;
};

// Movie: "movies/<folder>/<video>", the first subtitle name ending ".vtt" in the same folder.
PlayRequest movie_play_request(const api::MovieEntry& movie, std::int64_t start_ms);

}  // namespace app

namespace views {
ui::Element<app::Msg> movies_page(ui::FrameArena& arena, const app::MoviesPage& page, const app::ViewFacts& facts,
                                  const ui::runtime::Theme& theme);
}  // namespace views
