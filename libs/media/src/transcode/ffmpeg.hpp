#pragma once
// The external ffmpeg and ffprobe programs: where they are, which AV1
// encoders the installed ffmpeg really has, and what a video file holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/error.hpp"
#include "media/video/duration.hpp"

namespace media::ffmpeg {

struct VideoProbe {
  std::optional<std::uint64_t> frame_count;
  std::optional<video::Duration> duration;
  double frame_rate = 0;  // 0 when none was found
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The value of `var` when set and not empty; else the first folder of PATH
// (then a few usual install folders) holding `name`; else the bare name.
std::string find_tool(std::string_view name, const char* var);

// Looked up once per process.
std::string ffmpeg_program();
std::string ffprobe_program();
std::optional<std::string> best_av1_encoder();
std::optional<std::string> best_avif_encoder();
bool avif_encoding_available();

bool test_av1_encoder(const std::string& encoder);
bool test_avif_encoder(const std::string& encoder);

Result<VideoProbe> probe_video(const std::filesystem::path& input);

// The rest of the first line of `text` that starts with `key` and "=".
std::optional<std::string> key_value(std::string_view text, std::string_view key);

namespace detail {
// The same steps as above with an explicit program, uncached.
std::optional<std::string> probe_av1_encoders(const std::string& ffmpeg);
std::optional<std::string> probe_avif_encoders(const std::string& ffmpeg);
bool test_av1_encoder(const std::string& ffmpeg, const std::string& encoder);
bool test_avif_encoder(const std::string& ffmpeg, const std::string& encoder);
Result<VideoProbe> probe_video(const std::string& ffprobe, const std::string& ffmpeg, const std::filesystem::path& input);
// ffprobe's key=value output.
VideoProbe parse_ffprobe(std::string_view text);
// The "Video:" stream line of `ffmpeg -i`; nullopt when it holds no size.
std::optional<VideoProbe> parse_video_line(std::string_view line);
}  // namespace detail

}  // namespace media::ffmpeg
