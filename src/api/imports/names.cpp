/*
 * Checks links, builds import names out of form fields, reworks file names by extension, and
 * formats the log lines, rates and sizes that report on an import. The functions touch no files
 * and work on their arguments alone; push_log_line edits the log it is handed, and RateSampler is
 * the one piece that keeps state between calls. Form text goes through sanitize_name_part before
 * it enters a name, so a "/" typed into a title cannot act as a path separator later. The
 * extension helpers share extension_of, so they agree on what counts as having none.
 */
#include "api/imports/names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/text.hpp"
#include "base/numeric.hpp"

namespace api::imports {
namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_id_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), id_char); }

// Two is a minimum width, not a limit: 7 gives "07" and 123 stays "123".
std::string two_digits(unsigned n) { return fmt::format("{:02}", n); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The extension of the last component: none when it has no dot or its only dot leads.
std::optional<std::string_view> extension_of(std::string_view path) {
  // Cutting to the last component first keeps a dot in a folder name from counting: "a.b/file" has
  // no extension. A trailing dot, as in "file.", gives an extension that is present but empty.
  const auto slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace

bool looks_like_import_link(std::string_view link) {
  if (link.size() >= 11 && link.starts_with("magnet:?xt=")) return true;
  // A bare id passes without any link around it, so any 11 characters of the id alphabet are
  // accepted.
  if (link.size() == 11 && all_id_chars(link)) return true;
  if (auto q = link.find('?'); q != std::string_view::npos) {
    std::string_view rest = link.substr(q + 1);
    while (true) {
      const auto amp = rest.find('&');
      std::string_view piece = rest.substr(0, amp);
      // The first "v=" piece decides: 2 characters for "v=" and 11 for the id make 13. In
      // "?list=x&v=abcdefghijk" the first piece is skipped and the second accepted. A piece of
      // another length ends the query search, but the path markers below are still tried.
      if (piece.starts_with("v=")) {
        if (piece.size() == 13 && all_id_chars(piece.substr(2))) return true;
        break;
      }
      if (amp == std::string_view::npos) break;
      rest = rest.substr(amp + 1);
    }
  }
  for (std::string_view marker : {"youtu.be/", "/shorts/", "/embed/", "/live/"}) {
    const auto at = link.find(marker);
    if (at == std::string_view::npos) continue;
    std::size_t n = 0;
    const std::size_t start = at + marker.size();
    while (start + n < link.size() && id_char(link[start + n])) ++n;
    // The whole run of id characters must be 11 long; a run of 12 is refused, while "?" or "/"
    // after the eleventh ends the run and is fine.
    if (n == 11) return true;
  }
  return false;
}

std::string sanitize_name_part(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '/', ' ');
  return std::string(trim_white_space(s));
}

std::variant<ImportName, FormMessage> validate_import_form(const ImportFields& f) {
  const std::string title = sanitize_name_part(f.title);
  // A field holding only blanks or slashes counts as missing, just like one that was never set.
  auto present = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    std::string t = sanitize_name_part(*s);
    if (t.empty()) return std::nullopt;
    return t;
  };
  if (f.kind == 0) {
    if (title.empty()) return FormMessage{"a movie import needs a title"};
    if (f.year) return ImportName{fmt::format("{} ({})", title, *f.year)};
    return ImportName{title};
  }
  if (f.kind == 1) {
    const auto artist = present(f.artist);
    if (!artist || !f.track) return FormMessage{"a music import needs an artist and a track number"};
    if (title.empty()) return FormMessage{"a music import needs a title"};
    if (const auto album = present(f.album))
      return ImportName{fmt::format("{} - {} - {} - {}", *artist, *album, two_digits(*f.track), title)};
    return ImportName{fmt::format("{} - {} - {}", *artist, two_digits(*f.track), title)};
  }
  const auto show = present(f.show);
  if (!show || !f.season || !f.episode) return FormMessage{"an episode import needs a show, season, and episode"};
  // The title may be empty for an episode. The name then ends in a blank, as in "Show S01E02 ",
  // which the trim below takes off.
  std::string name = fmt::format("{} S{}E{} {}", *show, two_digits(*f.season), two_digits(*f.episode), title);
  return ImportName{std::string(trim_white_space(name))};
}

std::optional<std::uint16_t> parse_form_number(std::string_view text) {
  // The limit given to the parser is the largest 16-bit value, so the cast below cannot lose bits.
  const auto value = base::parse_unsigned(trim_white_space(text), 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Only a dot inside the last component is taken as the start of an extension: "a.b/film.mp4"
// becomes "a.b/film.mkv", "a.b/film" becomes "a.b/film.mkv" and ".film" becomes ".film.mkv". A
// name that is empty or ends in "/" or ".." names no file and comes back unchanged.
std::string encoded_ingest_name(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view last = name.substr(start);
  if (last.empty() || last == "..") return std::string(name);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".mkv";
  return std::string(name.substr(0, start + dot)) + ".mkv";
}

bool is_video_path(std::string_view path) {
  static constexpr std::string_view video[] = {"mkv", "mp4", "webm", "m4v", "mov", "avi",
                                               "ts",  "m2ts", "mpg", "mpeg", "wmv", "flv"};
  auto ext = extension_of(path);
  if (!ext) return false;
  const std::string lower = ascii_lower(*ext);
  return std::find(std::begin(video), std::end(video), lower) != std::end(video);
}

std::string lower_extension_or_mkv(std::string_view path) {
  auto ext = extension_of(path);
  // Covers both "file" (no extension) and "file." (an empty one).
  if (!ext || ext->empty()) return "mkv";
  return ascii_lower(*ext);
}

void push_log_line(std::vector<std::string>& log, std::string line, std::optional<std::string_view> replace_prefix) {
  if (replace_prefix && !log.empty() && log.back().starts_with(*replace_prefix)) {
    log.back() = std::move(line);
    return;
  }
  log.push_back(std::move(line));
  while (log.size() > log_keep) log.erase(log.begin());
}

std::optional<double> RateSampler::sample(std::uint64_t value, std::chrono::steady_clock::time_point now) {
  // A call that comes too early leaves the stored sample alone, so the next accepted rate spans
  // the whole time since that sample. The first call has nothing to compare with and returns 0.
  // From 1000 to 1500 in 500 ms gives 1000 per second.
  if (at_ && now - *at_ < std::chrono::milliseconds(250)) return std::nullopt;
  double rate = 0;
  if (at_) {
    const double secs = std::chrono::duration<double>(now - *at_).count();
    rate = static_cast<double>(value - last_) / secs;
  }
  last_ = value;
  at_ = now;
  return rate;
}

std::string size_text(std::uint64_t bytes) {
  constexpr double gib = 1073741824.0;
  if (bytes < 1073741824ULL) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / gib);
}

}  // namespace api::imports
