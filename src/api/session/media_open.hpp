#pragma once
// Media opened from the server: a movie or episode with its audio, a music
// track, a track's waveform and a video's subtitles. Each waits on the
// network, so the program runs them as background jobs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/requests.hpp"
#include "base/error.hpp"
#include "base/jobs.hpp"
#include "state/music.hpp"

namespace media::audio {
class AudioPlayer;
struct PeakEnvelope;
}  // namespace media::audio
namespace media::video {
class VideoSession;
}  // namespace media::video

namespace api {

// The opened video of a playback session.
struct OpenedVideo {
  std::shared_ptr<media::video::VideoSession> session;
  std::shared_ptr<media::audio::AudioPlayer> audio;  // null without a playable sound track
  // Why a sound track the media has could not be played (no output device,
  // a decoder error); none when it plays or the media has no sound track.
  std::optional<std::string> audio_error;
  std::optional<std::string> decoder_name;
};

// Opens a movie or episode: the video session, the audio from a second
// stream (absent, with the reason when there is a sound track, when it
// cannot be opened) and the decoder's name. Calls
// `stage` with 0, 1 and 2 as the open passes its stages.
// The decode thread and the stream's prefetches are jobs of `jobs`.
base::Result<OpenedVideo> open_video(const ServerAuth& server, base::JobOwner& jobs, std::string_view media_path,
                                     const std::function<void(std::uint8_t)>& stage);
// Opens a music track for playback; the player is started.
base::Result<std::shared_ptr<media::audio::AudioPlayer>> open_track_stream(const ServerAuth& server,
                                                                           base::JobOwner& jobs,
                                                                           std::string_view media_path);
// The peak envelope of a music track: 4 points per second over at most its first 30 minutes.
base::Result<std::shared_ptr<const media::audio::PeakEnvelope>> track_waveform(const ServerAuth& server,
                                                                               base::JobOwner& jobs,
                                                                               std::string_view media_path);
base::Result<std::vector<state::music::SubtitleCue>> fetch_subtitles(const ServerAuth& server,
                                                                     std::string_view media_path);

}  // namespace api
