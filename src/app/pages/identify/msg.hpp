#pragma once
// The identify dialog's messages: open it on the movie, show or album shown,
// type a query, move through the candidates and confirm one, or fill in the
// season and episode of a movie that becomes an episode.
#include <string>

#include "app/family.hpp"

namespace app {

struct IdentifySlot;
struct IdentifyEvents;

namespace identify_msg {
struct FixMovie {};
struct FixShow {};
struct FixAlbum {};
struct Close {};
struct Query { std::string text; };
struct Move { Delta delta = 0; };
struct ConfirmSelected {};
struct ConfirmAt { Index index = 0; };
struct SeasonText { std::string text; };
struct EpisodeText { std::string text; };
struct Reassign {};
struct Back {};
}  // namespace identify_msg
struct IdentifyMsg : Family<identify_msg::FixMovie, identify_msg::FixShow, identify_msg::FixAlbum,
                            identify_msg::Close, identify_msg::Query, identify_msg::Move,
                            identify_msg::ConfirmSelected, identify_msg::ConfirmAt, identify_msg::SeasonText,
                            identify_msg::EpisodeText, identify_msg::Reassign, identify_msg::Back> {
  using Family::Family;
  using Slot = IdentifySlot;
  using Events = IdentifyEvents;
};

}  // namespace app
