/*
 * Sends JSON calls to the video site's API over libcurl and returns failures as `Error` values.
 * The post functions settle the context and user agent and end in `innertube_post`, which makes an
 * agent for the one call and collects the reply in memory. `Agent::request` runs one blocking
 * transfer, during which curl calls the header, body and progress callbacks. The header and body
 * callbacks share a `Transfer` on the request's stack. When the caller's status check or sink
 * returns false, the transfer ends as an ordinary reply, so callers must look at the status and
 * their own flags.
 */
#include "innertube/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

namespace innertube {
namespace {

constexpr long request_timeout_s = 120;
// Fewer, larger reads and writes on fast links; still never a whole body in memory.
constexpr long receive_buffer = 131072;

// A static inside a function exists from its first use, so this also works during the start-up of
// other files. Hold it for every access to `base_value()`.
std::mutex& base_mutex() {
  static std::mutex m;
  return m;
}

std::string& base_value() {
  // The environment is read once, on first use; later changes to the variable have no effect. An
  // empty variable counts as unset.
  static std::string v = [] {
    const char* env = std::getenv("ZUVFE_VIDEOSITE_BASE");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(default_api_base);
  }();
  return v;
}

// Plain functions, because the constant table below stores function pointers. The version must
// stay equal to the one in the same profile's user agent.
Json profile_1020() { return android_context("20.10.38"); }
Json profile_1050() { return android_context("20.50.40"); }

constexpr ClientProfile profiles[] = {
    {"android-20.10", "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip", &profile_1020},
    {"android-20.50", "com.google.android.youtube/20.50.40 (Linux; U; Android 11) gzip", &profile_1050},
};

// Header names ignore case, so the line is lowered while comparing. `lower_name` is not and has to
// be passed in lower case.
bool header_named(std::string_view line, std::string_view lower_name) {
  if (line.size() < lower_name.size()) return false;
  for (std::size_t i = 0; i < lower_name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_name[i]) return false;
  }
  return true;
}

}  // namespace

std::string Error::text() const {
  switch (kind_) {
    case Kind::Network: return "network error: " + text_;
    case Kind::Unexpected: return "unexpected InnerTube response: " + text_;
    case Kind::NotPlayable: return "video is not playable: " + text_;
    case Kind::HttpStatus: return fmt::format("stream download failed with HTTP {}", number_);
    case Kind::TooLarge: return fmt::format("stream exceeds the {} byte limit", number_);
    case Kind::Io: return "io error: " + text_;
  }
  // Reached only by a value outside the enum, as each kind returns above.
  return {};
}

Json android_context(std::string_view client_version) {
  Json client = Json::object();
  client.set("clientName", "ANDROID");
  client.set("clientVersion", client_version);
  client.set("hl", "en");
  client.set("osName", "Android");
  client.set("osVersion", "11");
  Json ctx = Json::object();
  ctx.set("client", std::move(client));
  return ctx;
}

Json web_context() {
  Json client = Json::object();
  client.set("clientName", "WEB");
  client.set("clientVersion", "2.20250312.04.00");
  client.set("hl", "en");
  Json ctx = Json::object();
  ctx.set("client", std::move(client));
  return ctx;
}

std::span<const ClientProfile> client_profiles() { return profiles; }

std::string api_base() {
  std::lock_guard lock(base_mutex());
  // Returns a copy made under the lock, so a later `set_api_base` cannot change the string a
  // caller is using.
  return base_value();
}

void set_api_base(std::string base) {
  std::lock_guard lock(base_mutex());
  base_value() = std::move(base);
}

// ---- agent ----

struct Agent::Impl {
  CURL* curl = nullptr;
  // Borrowed, not owned: the flag must outlive the requests that use it. Null means that requests
  // cannot be cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

namespace {

// The state of one request, handed to the callbacks as their user pointer. Its pointers refer to
// the arguments of `request` and are valid only during that call.
struct Transfer {
  CURL* curl = nullptr;
  const Agent::StatusCheck* on_status = nullptr;
  const Agent::BodySink* sink = nullptr;
  Agent::Reply reply;
  // Also records that the body has begun, which `request` uses to sort failures and to notice an
  // empty body.
  bool status_told = false;
  // Marks a stop the caller asked for, since curl reports it with the same write error as a real
  // failure.
  bool stopped = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // When redirects are followed, each reply starts with its own status line. Clearing here keeps a
  // range from an earlier reply out of the final one.
  if (line.starts_with("HTTP/")) t->reply.content_range.reset();
  constexpr std::string_view name = "content-range:";
  if (header_named(line, name)) {
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // curl passes the header line with its line ending, which must not end up in the stored value.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    t->reply.content_range = std::string(value);
  }
  // Any other number would make curl abort the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->status_told) {
    t->status_told = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The check comes before the sink, so a refused status delivers no byte. An empty function
    // accepts every status.
    if (*t->on_status && !(*t->on_status)(status)) {
      t->stopped = true;
      return 0;
    }
  }
  if (*t->sink && !(*t->sink)(std::string_view(data, size * count))) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero makes curl abort. That is not a stop by the sink, so `request` returns a Failure and
  // the caller has to look at its flag to recognise the cancel.
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

void Agent::set_cancel(const std::atomic<bool>* flag) noexcept { impl_->cancel = flag; }

Agent::Agent() : impl_(std::make_unique<Impl>()) {
  // The initialiser of a local static runs once even with several threads, and here it runs before
  // the first handle is made.
  static const bool inited = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)inited;
  // May be null; `request` checks this and reports it, as a constructor has no return value.
  impl_->curl = curl_easy_init();
}

Agent::~Agent() {
  // A moved-from agent has no `impl_`.
  if (impl_ && impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
}
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

std::expected<Agent::Reply, Agent::Failure> Agent::request(std::string_view method, const std::string& url,
                                                           const std::vector<std::string>& headers,
                                                           const std::string* body, const StatusCheck& on_status,
                                                           const BodySink& sink) {
  CURL* curl = impl_->curl;
  if (curl == nullptr) return std::unexpected(Failure{"cannot create an HTTP transfer", false});
  // Drops all options of the previous request, including pointers to its ended locals, but keeps
  // open connections for reuse. Everything needed must therefore be set again below.
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.curl = curl;
  transfer.on_status = &on_status;
  transfer.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for timeouts, which would affect the whole process when several
  // threads run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request_timeout_s);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (impl_->cancel != nullptr) {
    // curl leaves progress calls off by default, and without them the flag would not be read.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, impl_->cancel);
  }
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  // A name without a value removes the header. Otherwise curl may send "Expect: 100-continue" with
  // larger bodies and wait for an answer first.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy these bytes, so `body` must live until the transfer ends. The explicit
    // size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body != nullptr ? body->data() : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Freed only now, because curl reads the list during the transfer.
  curl_slist_free_all(list);
  transfer.reply.status = status;
  // A stop by the caller is a success: a refused 404, for example, returns a reply with status
  // 404.
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return transfer.reply;
  if (code != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // Only a failure after the final reply's body began counts as a broken body.
    return std::unexpected(Failure{std::move(text), transfer.status_told});
  }
  // Without a body `on_body` never ran, so the check is told here. Its answer is ignored because
  // nothing is left to stop.
  if (!transfer.status_told && on_status) on_status(status);  // an empty body
  return transfer.reply;
}

Agent build_agent() { return Agent(); }

// ---- API calls ----

Result<Json> innertube_post(std::string_view endpoint, Json body, std::string_view user_agent) {
  std::string url = fmt::format("{}/youtubei/v1/{}?prettyPrint=false", api_base(), endpoint);
  Agent agent = build_agent();
  std::string text = body.dump();
  std::vector<std::string> headers = {fmt::format("User-Agent: {}", user_agent),
                                      "Content-Type: application/json; charset=utf-8"};
  std::string reply_body;
  bool over_cap = false;
  auto reply = agent.request(
      "POST", url, headers, &text, [](long status) { return status == 200; },
      [&](std::string_view piece) {
        // Tested before appending, so the buffer never grows past the cap; a body of exactly
        // `reply_cap` bytes still passes.
        if (reply_body.size() + piece.size() > reply_cap) {
          over_cap = true;
          return false;
        }
        reply_body.append(piece);
        return true;
      });
  if (!reply) {
    // A reply that breaks off in its body counts as a bad response, and a failure before that as a
    // network error.
    if (reply.error().head_received) return std::unexpected(Error::unexpected(reply.error().text));
    return std::unexpected(Error::network(reply.error().text));
  }
  if (reply->status != 200) {
    return std::unexpected(Error::unexpected(fmt::format("{} returned HTTP {}", endpoint, reply->status)));
  }
  // The sink's stop came back as a normal reply with status 200, so only this flag tells a cut
  // body from a full one.
  if (over_cap) {
    return std::unexpected(Error::unexpected(fmt::format("reply body exceeds {} bytes", reply_cap)));
  }
  auto parsed = parse_json(reply_body);
  if (!parsed) return std::unexpected(Error::unexpected(parsed.error().text()));
  return std::move(*parsed);
}

Result<Json> post_with_default_context(std::string_view endpoint, Json body) {
  // A context set by the caller is kept. The version must match `profiles[0]`, whose user agent is
  // sent with it.
  if (member(body, "context") == Json(nullptr)) body.set("context", android_context("20.10.38"));
  return innertube_post(endpoint, std::move(body), profiles[0].user_agent);
}

Result<Json> post_with_web_context(std::string_view endpoint, Json body) {
  // Replaces any context the caller has set, unlike the default variant above.
  body.set("context", web_context());
  return innertube_post(endpoint, std::move(body), web_user_agent);
}

Result<Json> post_as_client(const ClientProfile& profile, std::string_view endpoint, Json body) {
  // Only the user agent is taken from the profile; the context has to be in `body` already.
  return innertube_post(endpoint, std::move(body), profile.user_agent);
}

}  // namespace innertube
