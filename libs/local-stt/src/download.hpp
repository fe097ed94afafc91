#pragma once
// Fetching a speech model file from the model hub, resuming a partial download.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local-stt/error.hpp"

namespace stt {

struct DownloadProgress {
  std::optional<std::uint64_t> total;  // size of the complete file, when announced
  std::uint64_t downloaded = 0;        // bytes in the partial file, earlier attempts included
  [[nodiscard]] std::optional<std::uint64_t> percent() const;
};

// Where models come from. Both are settings: ZUV_MODEL_HUB and ZUV_MODEL_REPO override the defaults.
struct ModelHub {
  std::string base_url;  // scheme and host, no trailing '/'
  std::string repo;      // "owner/name"
};
ModelHub model_hub();

// The parts of an HTTP response that the size reader looks at.
struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  [[nodiscard]] const std::string* header(std::string_view lower_name) const;
};

inline constexpr std::uint64_t kDownloadCap = 8589934592ULL;  // 8 GiB

std::optional<std::uint64_t> expected_total(const ResponseHead& response, std::uint64_t on_disk);

using ProgressFn = std::function<void(const DownloadProgress&)>;

// Downloads <hub>/<repo>/resolve/main/<file_name> into dest_dir through "<file_name>.part".
// An existing file is returned as it is, without network access.
SttResult<std::filesystem::path> download_model(std::string_view repo, std::string_view file_name,
                                                const std::filesystem::path& dest_dir, const ProgressFn& progress,
                                                std::string_view hub_base_url);
// The same against model_hub().base_url.
SttResult<std::filesystem::path> download_model(std::string_view repo, std::string_view file_name,
                                                const std::filesystem::path& dest_dir, const ProgressFn& progress);

bool valid_repo_id(std::string_view repo);
bool valid_model_file_name(std::string_view name);

// "<home>/.qo/models", or "./.qo/models" without a home folder.
std::filesystem::path default_models_dir();

struct CatalogEntry {
  std::string label;
  std::string repo;
  std::string file_name;
  std::uint64_t size = 0;
};
CatalogEntry model_catalog(std::uint64_t memory_bytes);

}  // namespace stt
