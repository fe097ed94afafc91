/*
 * Asks the player endpoint for a video's formats, picks at most one progressive and one video-only
 * stream, and checks with a small request that the media host answers. resolve_streams hands the
 * client profiles one by one to resolve_streams_with, where a failed post, playability check,
 * choice or probe ends that attempt with an Error. The progressive stream is chosen first, since
 * its length decides how much of the budget is left for video. Each StreamSource carries the user
 * agent of the profile that obtained it, and the probe sends that same agent.
 */
#include "innertube/streams.hpp"

#include <fmt/format.h>

#include <array>

#include "base/numeric.hpp"
#include "loglib/log.hpp"

namespace innertube::streams {
namespace {

// 1 GiB, set aside from the budget when no progressive stream was chosen or its length is unknown.
constexpr std::uint64_t audio_reserve_default = 1'073'741'824;

}  // namespace

std::optional<std::uint64_t> content_length_of(const Json& format) {
  const std::string* t = as_text(member(format, "contentLength"));
  if (t == nullptr) return std::nullopt;
  return base::parse_unsigned(*t);
}

std::optional<StreamSource> stream_from_format(const Json& format, std::string_view user_agent) {
  const std::string* url = as_text(member(format, "url"));
  if (url == nullptr) return std::nullopt;
  return StreamSource{content_length_of(format), *url, std::string(user_agent)};
}

Result<ResolvedStreams> resolve_streams_with(const ClientProfile& profile, std::string_view video_id,
                                             bool enforce_budget, std::uint64_t budget) {
  Json body = Json::object();
  body.set("context", profile.context());
  body.set("videoId", video_id);
  body.set("contentCheckOk", true);
  body.set("racyCheckOk", true);
  auto reply = post_as_client(profile, "player", std::move(body));
  if (!reply) return std::unexpected(reply.error());
  const Json& r = *reply;

  const Json& playability = member(r, "playabilityStatus");
  const std::string* status_p = as_text(member(playability, "status"));
  // Stays "UNKNOWN" for a missing or non-text status, and is also the error text when the reply
  // gives no reason.
  const std::string status = status_p != nullptr ? *status_p : "UNKNOWN";
  if (status != "OK") {
    const std::string* reason = as_text(member(playability, "reason"));
    return std::unexpected(Error::not_playable(reason != nullptr ? *reason : status));
  }
  const std::string* title_p = as_text(member(member(r, "videoDetails"), "title"));
  std::string title = title_p != nullptr ? *title_p : std::string();
  const Json& streaming = member(r, "streamingData");

  ResolvedStreams out;
  // Progressive: greatest bitrate, later wins ties.
  if (const auto* formats = as_array(member(streaming, "formats"))) {
    const Json* best = nullptr;
    std::int64_t best_rate = 0;
    for (const Json& f : *formats) {
      // Without this a format lacking a direct address could win on bitrate and leave no
      // progressive stream at all.
      if (as_text(member(f, "url")) == nullptr) continue;
      std::int64_t rate = int_or_zero(member(f, "bitrate"));
      // The null check lets the first format in even at rate 0, which is what a missing or
      // fractional bitrate reads as.
      if (best == nullptr || rate >= best_rate) {
        best = &f;
        best_rate = rate;
      }
    }
    if (best != nullptr) out.audio = stream_from_format(*best, profile.user_agent);
  }

  std::uint64_t reserve = out.audio && out.audio->content_length ? *out.audio->content_length : audio_reserve_default;
  // Clamped, because the unsigned difference would wrap to a huge budget. With 8 GiB and no known
  // length 7 GiB remain; with a budget of 1000 bytes nothing remains, and only a format of length
  // 0 fits.
  std::uint64_t video_budget = budget > reserve ? budget - reserve : 0;

  if (const auto* adaptive = as_array(member(streaming, "adaptiveFormats"))) {
    std::vector<const Json*> candidates;
    for (const Json& f : *adaptive) {
      const std::string* mime = as_text(member(f, "mimeType"));
      if (mime == nullptr || mime->size() < 6 || !mime->starts_with("video/")) continue;
      if (as_text(member(f, "qualityLabel")) == nullptr) continue;
      candidates.push_back(&f);
    }
    // Codec order outranks width: the first codec with an acceptable candidate ends the search, so
    // a 640 wide av01 beats a 1920 wide avc1. The name is looked for anywhere in the MIME type,
    // since it stands in the codecs parameter.
    for (std::string_view codec : std::array<std::string_view, 3>{"av01", "avc1", "vp9"}) {
      const Json* best = nullptr;
      std::int64_t best_width = 0;
      for (const Json* f : candidates) {
        if (as_text(member(*f, "mimeType"))->find(codec) == std::string::npos) continue;
        if (enforce_budget) {
          auto len = content_length_of(*f);
          // A format of unknown length cannot be shown to fit, so it is passed over while the
          // budget is enforced.
          if (!len || *len > video_budget) continue;
        }
        std::int64_t width = int_or_zero(member(*f, "width"));
        if (best == nullptr || width >= best_width) {
          best = f;
          best_width = width;
        }
      }
      if (best != nullptr) {
        out.video = stream_from_format(*best, profile.user_agent);
        break;
      }
    }
  }

  // Either stream alone is enough for success.
  if (!out.video && !out.audio) return std::unexpected(Error::not_playable("no direct stream URLs"));

  // Prove the media host answers before handing the addresses on.
  const StreamSource& probe = out.audio ? *out.audio : *out.video;
  Agent agent = build_agent();
  std::vector<std::string> headers = {fmt::format("User-Agent: {}", probe.user_agent), "Range: bytes=0-1023"};
  auto head = agent.request("GET", probe.url, headers, nullptr, [](long) { return false; }, {});
  if (!head) return std::unexpected(Error::network(head.error().text));
  // 200 is accepted beside 206, for a host that answers without honouring the range.
  if (head->status != 200 && head->status != 206) {
    return std::unexpected(Error::http_status(static_cast<std::uint16_t>(head->status)));
  }

  LOGLIB_LOG_IN(loglib::LogLevel::info, "innertube::streams", "resolve_streams_with", "YouTube streams resolved",
                loglib::entry("video_id", std::string(video_id)), loglib::entry("title", title),
                loglib::entry("client", std::string(profile.name)));
  return out;
}

Result<ResolvedStreams> resolve_streams(std::string_view video_id, bool enforce_budget, std::uint64_t budget) {
  // Returned only if there are no profiles; otherwise a later error replaces it.
  Error last = Error::not_playable("no client succeeded");
  for (const ClientProfile& profile : client_profiles()) {
    auto r = resolve_streams_with(profile, video_id, enforce_budget, budget);
    if (r) return r;
    LOGLIB_LOG_IN(loglib::LogLevel::warn, "innertube::streams", "resolve_streams", "YouTube client failed, trying next",
                  loglib::entry("video_id", std::string(video_id)),
                  loglib::entry("client", std::string(profile.name)), loglib::entry("error", r.error().text()));
    // Moved from only after the record above has read its text. Earlier errors survive in the log
    // alone.
    last = std::move(r.error());
  }
  return std::unexpected(std::move(last));
}

}  // namespace innertube::streams
