#include "api/uploads/queue.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "api/client/upload.hpp"
#include "api/files.hpp"
#include "api/read_json.hpp"

namespace api::uploads {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

base::Result<std::string> queue_path() { return data_path("uploads.json"); }

std::vector<PendingUpload> load_upload_queue() {
  auto path = queue_path();
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  auto list = read_json_list_lenient<PendingUpload>(*text);
  if (!list) return {};
  // A chunk end that no upload of the entry could have noted (a hand edit)
  // tells nothing about what the server holds: it reads as none.
  for (PendingUpload& e : *list) {
    e.sending_to = chunk_end_within_reach(e.sent, e.total, e.sending_to);
    // No sign-in is to an empty address or as an empty name.
    if (e.account && (e.account->server.empty() || e.account->user.empty())) e.account.reset();
  }
  return std::move(*list);
}

bool queue_file_unreadable() {
  auto path = queue_path();
  if (!path) return false;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return false;
  auto text = read_file(*path);
  return !text || !read_json_list_lenient<PendingUpload>(*text);
}

std::string encode_upload_queue(const std::vector<PendingUpload>& queue) { return write_json(queue); }

base::Result<void> write_upload_queue(const std::vector<PendingUpload>& queue) {
  auto path = queue_path();
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path file(*path);
  if (auto made = make_private_folders(file.parent_path().string()); !made) return made;
  // A file that is no JSON array at all may be the user's hand edit: keep it aside.
  std::error_code ec;
  if (queue_file_unreadable()) {
    std::filesystem::rename(file, std::filesystem::path(*path + ".bad"), ec);
  }
  // The person's file paths and names are nobody else's business.
  return replace_file(*path, encode_upload_queue(queue), 0600);
}

namespace {

base::Result<void> told(base::Result<void> written) {
  if (!written)
    std::fputs(fmt::format("zuvfe: failed to persist upload queue: {}\n", written.error().text()).c_str(), stderr);
  return written;
}

}  // namespace

base::Result<void> upsert_in_queue(const PendingUpload& entry) {
  return told(write_upload_queue(upserted(load_upload_queue(), entry)));
}

base::Result<void> remove_from_queue(std::string_view filename, const std::optional<UploadAccount>& account) {
  auto queue = load_upload_queue();
  std::erase_if(queue, [&](const PendingUpload& e) { return queued_as(e, filename, account); });
  return told(write_upload_queue(queue));
}

bool queued_as(const PendingUpload& entry, std::string_view filename, const std::optional<UploadAccount>& account) {
  return entry.filename == filename && (!entry.account || entry.account == account);
}

std::vector<PendingUpload> upserted(std::vector<PendingUpload> queue, const PendingUpload& entry) {
  bool replaced = false;
  for (auto& e : queue) {
    if (queued_as(e, entry.filename, entry.account)) {
      e = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) queue.push_back(entry);
  while (queue.size() > queue_keep) {
    auto failed = std::find_if(queue.begin(), queue.end(), [](const PendingUpload& e) { return e.error.has_value(); });
    if (failed == queue.end()) break;
    queue.erase(failed);
  }
  return queue;
}

}  // namespace api::uploads
