/*
 * Posts a text query and flattens the renderers found in the reply into SearchItem records.
 * search() lets collect_key find them at whatever depth they sit, then hands each to
 * parse_search_item, which insists on the video id alone and leaves other missing texts empty. The
 * collected pointers lead into the reply, which therefore has to live until the loop ends.
 */
#include "innertube/search.hpp"

namespace innertube::search {

std::optional<SearchItem> parse_search_item(const Json& renderer) {
  const std::string* id = as_text(member(renderer, "videoId"));
  if (id == nullptr) return std::nullopt;
  SearchItem item;
  item.video_id = *id;
  item.title = text_of(member(renderer, "title"));
  item.channel = text_of(member(renderer, "longBylineText"));
  item.length_text = text_of(member(renderer, "lengthText"));
  item.view_count_text = text_of(member(renderer, "shortViewCountText"));
  item.published_text = text_of(member(renderer, "publishedTimeText"));
  // Any missing link in this chain yields null, so no step needs its own check.
  if (const auto* url = as_text(member(element(member(member(renderer, "thumbnail"), "thumbnails"), 0), "url"))) {
    item.thumbnail_url = *url;
  }
  const Json& snippet = member(renderer, "descriptionSnippet");
  if (as_array(member(snippet, "runs")) != nullptr) {
    item.description = runs_text(member(snippet, "runs"));
  } else if (const auto* t = as_text(member(snippet, "simpleText"))) {
    item.description = *t;
  }
  return item;
}

Result<std::vector<SearchItem>> search(std::string_view query) {
  Json body = Json::object();
  body.set("params", "EgIQAQ%3D%3D");
  body.set("query", query);
  auto reply = post_with_default_context("search", std::move(body));
  if (!reply) return std::unexpected(reply.error());
  std::vector<SearchItem> items;
  for (const Json* renderer : collect_key(*reply, "compactVideoRenderer")) {
    // Counts accepted items, so a renderer without an id does not use up a place.
    if (items.size() >= max_results) break;
    if (auto item = parse_search_item(*renderer)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace innertube::search
