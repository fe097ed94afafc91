/*
 * Fetches a speech model file from a model hub over HTTP, resuming an earlier partial download
 * where the server allows it, and suggests a model for a given amount of memory. download_model
 * checks the names, returns at once if the target exists, and otherwise runs one libcurl transfer
 * whose callbacks share a Transfer. Headers are collected first; the first body bytes then trigger
 * start(), which settles the resume offset and expected size and opens the .part file. That file
 * gets its final name only after the transfer ended and its size matched any announced total.
 */
#include "local-stt/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/jobs.hpp"

namespace stt {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferBytes = 262144;

bool visible_or_tab(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Reads decimal digits with an optional leading '+'; empty text, a lone '+', any other character
// or an overflow gives nullopt.
std::optional<std::uint64_t> read_unsigned(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n * 10 + d cannot wrap. With n = 1844674407370955161, a digit
    // of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // Header lines arrive from libcurl with their CR LF, which would make a number unreadable.
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return std::string(v);
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : std::string(fallback);
}

// Makes the process-wide libcurl setup run once, even when several threads start their first
// download together.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  fs::path part;
  // Bytes already in the partial file; start() sets it back to 0 when the server does not answer
  // with 206.
  std::uint64_t resume = 0;
  const ProgressFn* progress = nullptr;
  ResponseHead head;
  bool started = false;  // the partial file is open and the size checked
  std::optional<std::uint64_t> total;
  // Counts the resumed bytes too, so it compares directly with total.
  std::uint64_t downloaded = 0;
  int fd = -1;
  std::optional<SttError> error;  // set by a callback that stopped the transfer

  // Runs once the response head is known: before the first body byte, or after an empty body.
  bool start() {
    // Runs for each body block, but only the first call does the work; later ones just report
    // whether an error is recorded.
    if (started) return !error;
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (resume > 0 && head.status != 206) resume = 0;  // the server sends the whole file
    // Must follow the reset of resume, since a 206 Content-Length is added to that offset. The cap
    // is checked before the file is opened, so a refused size leaves an existing partial file
    // untouched.
    total = expected_total(head, resume);
    if (total && *total > kDownloadCap) {
      error = SttError::invalid_input(fmt::format("model file is {} bytes, over the {} byte cap", *total, kDownloadCap));
      return false;
    }
    // Appending is right only when the server continues from the offset; a full reply has to
    // overwrite the old bytes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resume > 0 ? O_APPEND : O_TRUNC);
    fd = ::open(part.c_str(), flags, 0644);
    if (fd < 0) {
      error = SttError::io_errno(errno);
      return false;
    }
    downloaded = resume;
    return true;
  }

  // write() may accept fewer bytes than asked or be interrupted by a signal, so it loops until the
  // whole block is stored.
  bool write(const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        error = SttError::io_errno(errno);
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new response (redirect or 100-continue) replaces the last one
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Names are stored in lower case because ResponseHead::header compares them exactly.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    t->head.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Returning fewer bytes than were offered makes libcurl abort; the real reason is kept in
  // t->error.
  if (!t->start()) return 0;
  if (!t->write(data, n)) return 0;
  t->downloaded += n;
  // Catches a body whose length was not announced, where start() had no total to check.
  if (t->downloaded > kDownloadCap) {
    t->error = SttError::invalid_input("download exceeded size cap");
    return 0;
  }
  if (*t->progress) (*t->progress)(DownloadProgress{t->total, t->downloaded});
  return n;
}

// A download on a job that was cancelled ends at once; the partial file
// stays, so the next try resumes it.
int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (!base::current_job_cancelled()) return 0;
  // Recorded so that download_model reports the cancellation and not libcurl's own abort message;
  // the non-zero return stops the transfer.
  static_cast<Transfer*>(user)->error = SttError::io("cancelled");
  return 1;
}

}  // namespace

std::optional<std::uint64_t> DownloadProgress::percent() const {
  if (!total) return std::nullopt;
  // Saturates so that the multiplication cannot wrap. 50 of 200 bytes gives 5000 / 200 = 25; a
  // total of 0 is divided as 1, and the result is capped at 100.
  const std::uint64_t scaled = downloaded > UINT64_MAX / 100 ? UINT64_MAX : downloaded * 100;
  return std::min<std::uint64_t>(100, scaled / std::max<std::uint64_t>(*total, 1));
}

ModelHub model_hub() {
  return {env_or("ZUV_MODEL_HUB", "https://huggingface.co"), env_or("ZUV_MODEL_REPO", "ggerganov/whisper.cpp")};
}

// Returns the first match, or null. The pointer refers into headers, so it is valid only until
// that list changes.
const std::string* ResponseHead::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return &v;
  return nullptr;
}

// Works out the size of the whole file, not of this reply. "bytes 100-199/200" gives 200, and an
// unknown size written as '*' gives nullopt. A Content-Range that cannot be read does not fall
// back to Content-Length.
std::optional<std::uint64_t> expected_total(const ResponseHead& response, std::uint64_t on_disk) {
  if (const std::string* range = response.header("content-range")) {
    if (!visible_or_tab(*range)) return std::nullopt;
    const auto slash = range->rfind('/');
    return read_unsigned(slash == std::string::npos ? std::string_view(*range)
                                                    : std::string_view(*range).substr(slash + 1));
  }
  if (const std::string* length = response.header("content-length")) {
    if (!visible_or_tab(*length)) return std::nullopt;
    const auto n = read_unsigned(*length);
    if (!n) return std::nullopt;
    // A 206 length covers only the remaining part: 100 more bytes with 100 on disk makes 200.
    if (response.status == 206) {
      if (*n > UINT64_MAX - on_disk) return std::nullopt;
      return *n + on_disk;
    }
    return n;
  }
  return std::nullopt;
}

// The id is pasted into the URL path, so it must have exactly one slash, no "..", and no character
// that would need escaping or start a query.
bool valid_repo_id(std::string_view repo) {
  if (std::count(repo.begin(), repo.end(), '/') != 1) return false;
  if (repo.find("..") != std::string_view::npos) return false;
  return std::all_of(repo.begin(), repo.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '/';
  });
}

// The name goes into both the URL and the local path; refusing slashes and ".." keeps the file
// directly inside dest_dir.
bool valid_model_file_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.size() >= 4 && name.ends_with(".bin");
}

SttResult<fs::path> download_model(std::string_view repo, std::string_view file_name, const fs::path& dest_dir,
                                   const ProgressFn& progress) {
  return download_model(repo, file_name, dest_dir, progress, model_hub().base_url);
}

SttResult<fs::path> download_model(std::string_view repo, std::string_view file_name, const fs::path& dest_dir,
                                   const ProgressFn& progress, std::string_view hub_base_url) {
  if (!valid_repo_id(repo)) return std::unexpected(SttError::invalid_input(fmt::format("invalid repo id: {}", repo)));
  if (!valid_model_file_name(file_name))
    return std::unexpected(SttError::invalid_input(fmt::format("invalid model file name: {}", file_name)));
  std::error_code ec;
  fs::create_directories(dest_dir, ec);
  if (ec) return std::unexpected(SttError::io(ec.message()));
  const fs::path target = dest_dir / std::string(file_name);
  // An existing target ends the call without a request. Data is written under the .part name, so
  // an interrupted transfer leaves nothing here.
  if (fs::status(target, ec).type() != fs::file_type::not_found && !ec) return target;

  Transfer t;
  t.part = dest_dir / (std::string(file_name) + ".part");
  t.progress = &progress;
  // With no partial file the size query fails and resume stays 0, which also leaves out the range
  // request.
  if (const auto size = fs::file_size(t.part, ec); !ec) t.resume = size;

  curl_global();
  t.curl = curl_easy_init();
  if (!t.curl) return std::unexpected(SttError::http("cannot create a request"));
  const std::string url = fmt::format("{}/{}/resolve/main/{}", hub_base_url, repo, file_name);
  const std::string range = fmt::format("{}-", t.resume);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  // Replies of 400 and above become errors, so an error page is not written into the model file.
  curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
  // The hub answers with a redirect to its file store; never to anything but http(s).
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);  // a stalled transfer ends; the next call resumes
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 120L);
  // curl_easy_setopt is variadic and converts nothing: this option needs a long, the size limit
  // below a curl_off_t.
  curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferBytes));
  curl_easy_setopt(t.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kDownloadCap));
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  // Without this libcurl never calls the progress function, and cancelling would have no effect.
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  if (t.resume > 0) curl_easy_setopt(t.curl, CURLOPT_RANGE, range.c_str());
  const CURLcode rc = curl_easy_perform(t.curl);
  // Must be read before the start() below, which sets started although no body came.
  const bool had_body = t.started;
  // An empty body: the head alone decides the partial file and the total.
  if (rc == CURLE_OK && !t.started) t.start();
  // Comes after start(), which still queries the handle for the status.
  curl_easy_cleanup(t.curl);
  t.curl = nullptr;
  const auto close_part = [&t] {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
  };
  // Checked before rc, because a callback's own error says more than the generic abort code
  // libcurl returns for it.
  if (t.error) {
    close_part();
    return std::unexpected(*t.error);
  }
  if (rc != CURLE_OK) {
    const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // A body cut short is judged against the announced total below; without one it is a read error.
    const bool cut = had_body && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR);
    // A cut body with a known total falls through to the size check, which reports how many bytes
    // arrived; the partial file stays for the next call.
    if (!cut || !t.total) {
      close_part();
      return std::unexpected(had_body ? SttError::io(text) : SttError::http(text));
    }
  }
  // Some file systems report a failed write only on close, so its result counts before the file is
  // renamed.
  if (::close(t.fd) != 0) {
    t.fd = -1;
    return std::unexpected(SttError::io_errno(errno));
  }
  t.fd = -1;
  if (t.total && *t.total != t.downloaded)
    return std::unexpected(SttError::http(
        fmt::format("truncated download: got {} of {} bytes (rerun to resume)", t.downloaded, *t.total)));
  // Both names are in the same directory, so this is a plain rename with no copying.
  fs::rename(t.part, target, ec);
  if (ec) return std::unexpected(SttError::io(ec.message()));
  return target;
}

// Falls back to the current directory when HOME is unset or empty.
fs::path default_models_dir() {
  const char* home = std::getenv("HOME");
  const fs::path base = home && *home ? fs::path(home) : fs::path(".");
  return base / ".qo" / "models";
}

// The limits are 3, 6 and 16 GiB, each belonging to the larger model: exactly 6 GiB gives the
// small one, one byte less the base one.
CatalogEntry model_catalog(std::uint64_t memory_bytes) {
  const std::string repo = model_hub().repo;
  if (memory_bytes <= 3221225471ULL) return {"Whisper tiny Q5", repo, "ggml-tiny-q5_1.bin", 32152673};
  if (memory_bytes <= 6442450943ULL) return {"Whisper base Q5", repo, "ggml-base-q5_1.bin", 59707625};
  if (memory_bytes < 17179869184ULL) return {"Whisper small Q5", repo, "ggml-small-q5_1.bin", 190085487};
  return {"Whisper large-v3-turbo Q5", repo, "ggml-large-v3-turbo-q5_0.bin", 574041195};
}

}  // namespace stt
