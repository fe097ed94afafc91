// Media open jobs: a movie or episode with its audio, a music track, and the
// subtitle file of a video.
#include <chrono>

#include "api/session/media_open.hpp"

#include "api/range/media_source.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/player.hpp"
#include "media/video/session.hpp"
#include "base/utf8.hpp"
#include "state/music.hpp"

namespace api {

namespace {

// The largest subtitle reply accepted, 4 MiB.
constexpr std::size_t subtitles_cap = 4'194'304;

// The text after the last "." of the path, or the whole path.
std::string container_hint(std::string_view path) {
  // Only the last dot counts: "songs/a.b.flac" gives "flac".
  const auto dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

// Opens a decoder on the stream, starts a player from it and copies the tags and duration onto the
// player. A failure in either step is returned as the media error itself, so callers can tell its
// kind.
media::Result<std::shared_ptr<media::audio::AudioPlayer>> open_player(range::RangeReader reader, std::string hint,
                                                                       media::audio::StartOptions options = {}) {
  auto decoder = media::audio::open_reader(std::make_unique<range::RangeSource>(std::move(reader)), std::move(hint));
  if (!decoder) return media::fail(std::move(decoder.error()));
  // These are read out now because starting the player moves the decoder away.
  auto title = decoder->title;
  auto artist = decoder->artist;
  auto album = decoder->album;
  auto duration = decoder->duration;
  auto player = media::audio::AudioPlayer::start(std::move(*decoder), options);
  if (!player) return media::fail(std::move(player.error()));
  auto shared = std::make_shared<media::audio::AudioPlayer>(std::move(*player));
  shared->title = std::move(title);
  shared->artist = std::move(artist);
  shared->album = std::move(album);
  shared->duration = duration;
  return shared;
}

// Bytes as text, each malformed sequence replaced by U+FFFD.
std::string utf8_lossy(const std::vector<std::uint8_t>& bytes) {
  const std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(in.size());
  for (std::size_t pos = 0; pos < in.size();) {
    std::size_t len = 1;
    const char32_t c = base::utf8::decode_at(in, pos, len);
    // A genuine U+FFFD in the input also lands here, with the same output, so the two cases need
    // no telling apart.
    if (c == U'\uFFFD') base::utf8::append(out, c);
    else out.append(in.substr(pos, len));
    // Moves on by at least one byte even if the length comes back as 0; otherwise the loop would
    // never end.
    pos += len == 0 ? 1 : len;
  }
  return out;
}

}  // namespace

// A failure of the first stream or of the video session fails the whole open. From stage 2 on
// nothing does: trouble with the sound is noted in `audio_error` and the video is returned without
// it.
base::Result<OpenedVideo> open_video(const ServerAuth& server, base::JobOwner& jobs, std::string_view media_path,
                                     const std::function<void(std::uint8_t)>& stage) {
  stage(0);
  auto stream = range::open(server, media_path, &jobs);
  if (!stream) return std::unexpected(stream.error());
  stage(1);
  auto session = media::video::VideoSession::open(std::make_unique<range::RangeSource>(std::move(*stream)), jobs);
  if (!session) return base::fail("video open failed: {}", session.error().text());
  OpenedVideo out;
  out.session = std::make_shared<media::video::VideoSession>(std::move(*session));
  // The name is optional: when none is given, `decoder_name` stays empty and the open carries on.
  if (auto name = out.session->decoder_name(std::chrono::milliseconds(500))) out.decoder_name = std::string(*name);
  stage(2);
  // The audio reads the file through a stream of its own.
  auto second = range::open(server, media_path, &jobs);
  if (!second) {
    out.audio_error = second.error().text();
    return out;
  }
  // Silent until the player has its first picture; seeks land while it waits for the next one.
  auto audio = open_player(std::move(*second), "mp4", {.paused = true, .prompt_seeks = true});
  if (audio) out.audio = std::move(*audio);
  else if (!audio.error().is<media::MediaError::NoAudioTrack>())
    out.audio_error = audio.error().text();
  return out;
}

base::Result<std::shared_ptr<media::audio::AudioPlayer>> open_track_stream(const ServerAuth& server,
                                                                           base::JobOwner& jobs,
                                                                           std::string_view media_path) {
  auto stream = range::open(server, media_path, &jobs);
  if (!stream) return std::unexpected(stream.error());
  // The hint comes from the path's ending, unlike the fixed "mp4" for videos, and the default
  // start options are used. Here a missing sound track is an error like any other, since there is
  // nothing else to play.
  auto player = open_player(std::move(*stream), container_hint(media_path));
  if (!player) return base::fail("audio open failed: {}", player.error().text());
  return std::move(*player);
}

base::Result<std::vector<state::music::SubtitleCue>> fetch_subtitles(const ServerAuth& server,
                                                                     std::string_view media_path) {
  auto bytes = get_bytes_limited(media_url(server, media_path), server.auth, subtitles_cap);
  if (!bytes) return std::unexpected(bytes.error());
  // Malformed bytes do not fail the fetch: they become U+FFFD and the rest of the file still
  // reaches the parser.
  const std::string text = utf8_lossy(*bytes);
  return state::music::parse_timed_text(text);
}

}  // namespace api
