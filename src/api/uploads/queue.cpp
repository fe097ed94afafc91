#include "api/uploads/queue.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api/read_json.hpp"

namespace api::uploads {

base::Result<std::string> queue_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("HOME is not set");
  return std::string(home) + "/.zuv/uploads.json";
}

std::vector<PendingUpload> load_upload_queue() {
  auto path = queue_path();
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto list = read_json_list_lenient<PendingUpload>(text.str());
  if (!list) return {};
  return std::move(*list);
}

}  // namespace api::uploads
