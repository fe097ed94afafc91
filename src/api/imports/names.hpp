#pragma once
// The pure pieces of imports: which links are worth resolving, the import
// name a form builds, ingest names, the video-file test and the status log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api::imports {

// A magnet link, or a link that names a video of the video site.
bool looks_like_import_link(std::string_view link);

// Every "/" becomes a blank; white space is trimmed from both ends.
std::string sanitize_name_part(std::string_view text);

struct ImportFields {
  std::uint8_t kind = 0;  // 0 movie, 1 music, anything else episode
  std::string title;
  std::optional<std::uint16_t> year;
  std::optional<std::string> artist, album;
  std::optional<std::uint16_t> track;
  std::optional<std::string> show;
  std::optional<std::uint16_t> season, episode;
};

// The import name, or a message for the user.
struct ImportName {
  std::string name;
};
struct FormMessage {
  std::string text;
};
std::variant<ImportName, FormMessage> validate_import_form(const ImportFields& fields);

// A form field as a number: trimmed, decimal, an optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_form_number(std::string_view text);

// The ingest name with its extension set to "mkv".
std::string encoded_ingest_name(std::string_view name);

// Whether the last path component's extension names a video container.
bool is_video_path(std::string_view path);

// The extension of the last component in lower case, "mkv" when there is none.
std::string lower_extension_or_mkv(std::string_view path);

// Appends a line to a log of at most 15, or replaces the last line when it
// starts with `replace_prefix`.
inline constexpr std::size_t log_keep = 15;
void push_log_line(std::vector<std::string>& log, std::string line,
                   std::optional<std::string_view> replace_prefix = std::nullopt);

// Units per second between samples at least 250 ms apart.
class RateSampler {
public:
  std::optional<double> sample(std::uint64_t value, std::chrono::steady_clock::time_point now);
  std::optional<double> sample(std::uint64_t value) { return sample(value, std::chrono::steady_clock::now()); }

private:
  std::uint64_t last_ = 0;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// A byte count for a toast: MiB with one decimal below 1 GiB, else GiB.
std::string size_text(std::uint64_t bytes);

}  // namespace api::imports
