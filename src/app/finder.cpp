// The finder modal over the library screen: it looks for tracks of the open
// album and entries of the play queue, and plays the row that is opened.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "app/app.hpp"
#include "views/finder.hpp"
#include "views/helpers.hpp"

namespace app {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string duration_note(const std::optional<std::uint64_t>& ms) {
  return ms ? views::format_clock_ms(static_cast<std::int64_t>(*ms)) : std::string();
}

}  // namespace

App::FinderList App::finder_list() const {
  FinderList out;
  const std::string q = lower(trimmed(finder.query));
  if (q.empty()) return out;
  const auto matches = [&](std::string_view a, std::string_view b) {
    return lower(a).find(q) != std::string::npos || lower(b).find(q) != std::string::npos;
  };

  views::FinderSection::Results tracks{"tracks", {}};
  if (album_page)
    if (const auto* album = album_page->detail.value())
      for (std::size_t i = 0; i < album->tracks.size(); ++i) {
        const auto& t = album->tracks[i];
        if (!matches(t.title, album->album.artist)) continue;
        tracks.rows.push_back({t.title, fmt::format("{} \u00b7 {}", album->album.artist, album->album.title),
                               duration_note(t.duration_ms)});
        out.actions.emplace_back(music_msg::PlayTrack{i});
      }
  views::FinderSection::Results queued{"queue", {}};
  for (std::size_t i = 0; i < music_queue.size(); ++i) {
    const auto& e = music_queue[i];
    if (!matches(e.title, e.artist)) continue;
    queued.rows.push_back({e.title, fmt::format("{} \u00b7 #{}", e.artist, i + 1), duration_note(e.duration_ms)});
    out.actions.emplace_back(music_msg::PlayQueueAt{i});
  }
  out.sections.push_back({std::move(tracks)});
  out.sections.push_back({std::move(queued)});
  return out;
}

void App::open_finder() { finder = views::FinderState{{}, 0, true}; }

void App::update_finder(views::FinderMsg msg) {
  const auto outcome = views::finder_update(finder, std::move(msg));
  // The sources are local: every frame lists them afresh for the query, so a search needs no request.
  if (const auto* opened = std::get_if<views::FinderOutcome::Opened>(&outcome.v)) {
    auto list = finder_list();
    if (opened->index < list.actions.size()) update_music(std::move(list.actions[opened->index]));
  }
}

}  // namespace app
