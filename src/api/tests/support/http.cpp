/*
 * Sends single HTTP requests through libcurl and builds on them the calls that sign in, steer the
 * test server and read its state through its /__control paths. All of them go through
 * http_request, which makes a new handle each time, so no connection or cookie carries over from
 * one call to the next. A test signs in first and passes the token to the later calls. Calls
 * returning a Result report a refused request as a failure, while the log and hold readers fall
 * back to an empty list or 0.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "api/read_json.hpp"

namespace api::testkit {
namespace {

// libcurl may deliver the body in several pieces, so each is appended. Returning any other number
// than the bytes given would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The value of a "Content-Range" header, the last one when redirects or
// interim replies bring several.
std::size_t keep_content_range(char* data, std::size_t size, std::size_t count, void* out) {
  // libcurl hands over one header line per call, without a terminating null, so the length has to
  // come from the arguments.
  std::string_view line(data, size * count);
  constexpr std::string_view name = "content-range:";
  // The name is compared without regard to case, as header names allow. "Content-Range: bytes
  // 0-99/200\r\n" is stored as "bytes 0-99/200"; other lines leave the stored value alone.
  if (line.size() > name.size()) {
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    if (match) {
      line.remove_prefix(name.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
      *static_cast<std::string*>(out) = std::string(line);
    }
  }
  return size * count;
}

// Lets unique_ptr free the handle on every return path of http_request.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

base::Result<HttpReply> http_request(std::string_view method, const std::string& url, std::string_view token,
                                     std::string_view json_body, const std::vector<std::string>& headers) {
  // The global setup must come before the first handle, and call_once keeps threads that send
  // their first requests together from running it twice.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return base::fail("request failed: cannot create a transfer handle");
  CURL* c = curl.get();
  HttpReply reply;
  // libcurl takes C strings and a string_view need not end in a null, so the method is copied.
  std::string method_text(method);
  std::string auth = token.empty() ? std::string{} : "Authorization: Bearer " + std::string(token);

  // Each append copies its text and returns the head of the list. The list itself is not copied by
  // the handle, so `header_list` has to live until the transfer is done.
  curl_slist* raw = nullptr;
  if (!auth.empty()) raw = curl_slist_append(raw, auth.c_str());
  if (!json_body.empty()) raw = curl_slist_append(raw, "Content-Type: application/json; charset=utf-8");
  for (const auto& h : headers) raw = curl_slist_append(raw, h.c_str());
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  // "*" turns off proxies for all hosts, so proxy variables in the environment cannot divert calls
  // to the local server.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  // Limits the whole transfer: a reply held back for more than 60 seconds comes back as a failed
  // request.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_content_range);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.content_range);
  // CURLOPT_CUSTOMREQUEST changes only the method word. Without NOBODY, libcurl would wait for the
  // body that a HEAD reply announces but does not carry.
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // POST and PUT take this path even without a body, so that they go out with an explicit length
  // of 0. libcurl does not copy the data, so `json_body` must stay valid until the transfer ends;
  // the given size spares it a terminating null.
  if (!json_body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  }

  CURLcode rc = curl_easy_perform(c);
  // Only a transfer error fails here. A 404 or 500 is a normal reply, and callers check `status`
  // themselves.
  if (rc != CURLE_OK) return base::fail("request failed: {} {}: {}", method, url, curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // The text belongs to the handle, so it is copied into the reply before the handle is freed. It
  // stays null when the reply has no content type.
  const char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) reply.content_type = type;
  return reply;
}

// Goes out without a token, since this call is what obtains one. Anything but status 200 fails
// with the server's reply in the text.
base::Result<std::string> sign_in(const std::string& base_url, std::string_view username, std::string_view password) {
  std::string body = write_json(LoginRequest{std::string(username), std::string(password)});
  auto reply = http_request("POST", base_url + "/api/login", {}, body);
  if (!reply) return base::fail(reply.error());
  if (reply->status != 200) return base::fail("login failed: HTTP {}: {}", reply->status, reply->body);
  auto login = read_json<LoginResponse>(reply->body);
  if (!login) return base::fail("login reply does not read: {}", login.error().display());
  return login->token;
}

// The rules are sent exactly as given, so the caller supplies complete JSON.
base::Result<void> add_fault(const std::string& base_url, std::string_view admin_token, std::string_view rules_json) {
  auto reply = http_request("POST", base_url + "/__control/faults", admin_token, rules_json);
  if (!reply) return base::fail(reply.error());
  if (reply->status != 200) return base::fail("fault rule refused: HTTP {}: {}", reply->status, reply->body);
  return {};
}

base::Result<std::uint64_t> partial_upload_count(const std::string& base_url, std::string_view token,
                                                 std::string_view filename) {
  auto reply = http_request("GET", base_url + "/__control/uploads", token);
  if (!reply) return base::fail(reply.error());
  if (reply->status != 200) return base::fail("upload list refused: HTTP {}: {}", reply->status, reply->body);
  auto rows = read_json<JsonValue>(reply->body);
  if (!rows) return base::fail("upload list is no JSON: {}", reply->body);
  const auto* array = std::get_if<JsonArray>(&rows->v);
  if (array == nullptr) return base::fail("upload list is no array: {}", reply->body);
  // The first row with this name decides. With one row for "a.jpg" that has received 100, "a.jpg"
  // gives 100 and "b.jpg" gives 0, which is a success and not an error.
  for (const JsonValue& row : *array) {
    const auto& fields = std::get<JsonObject>(row.v);
    if (std::get<std::string>(fields.at("filename").v) == filename) return std::get<std::uint64_t>(fields.at("received").v);
  }
  return 0;
}

std::vector<std::string> logged_paths(const std::string& base_url, std::string_view admin_token) {
  std::vector<std::string> paths;
  auto log = http_request("GET", base_url + "/__control/log", admin_token);
  if (!log) return paths;
  auto value = read_json<JsonValue>(log->body);
  // The log may be a bare array or an object that holds one. In an object, the last member that is
  // an array is taken, whatever its name.
  const JsonArray* entries = value ? std::get_if<JsonArray>(&value->v) : nullptr;
  if (const auto* obj = value ? std::get_if<JsonObject>(&value->v) : nullptr)
    for (const auto& [k, v] : *obj)
      if (const auto* list = std::get_if<JsonArray>(&v.v)) entries = list;
  // Without a list the loop runs over an empty array. Entries that are no object or have no text
  // under "path" are skipped, so the result can be shorter than the log.
  for (const JsonValue& e : entries ? *entries : JsonArray{}) {
    const auto* fields = std::get_if<JsonObject>(&e.v);
    if (fields == nullptr || !fields->contains("path")) continue;
    if (const auto* path = std::get_if<std::string>(&fields->at("path").v)) paths.push_back(*path);
  }
  return paths;
}

std::size_t request_log_count(const std::string& base_url, std::string_view admin_token, std::string_view text) {
  auto log = http_request("GET", base_url + "/__control/log", admin_token);
  if (!log) return 0;
  std::size_t n = 0;
  // Searches the raw reply text, not parsed paths, so "/a" is also counted inside "/a/b". Moving
  // on by one character counts overlapping matches: "aa" stands twice in "aaa".
  for (auto at = log->body.find(text); at != std::string::npos; at = log->body.find(text, at + 1)) ++n;
  return n;
}

// 0 also stands for a failed call, so a test that waits for a held reply should wait for a
// positive count and not read 0 as proof that nothing is held.
std::size_t held_replies(const std::string& base_url, std::string_view admin_token, std::string_view hold) {
  auto reply = http_request("GET", base_url + "/__control/holds", admin_token);
  if (!reply || reply->status != 200) return 0;
  auto value = read_json<JsonValue>(reply->body);
  const auto* holds = value ? std::get_if<JsonObject>(&value->v) : nullptr;
  if (holds == nullptr) return 0;
  for (const auto& [name, count] : *holds)
    if (name == hold)
      if (const auto* n = std::get_if<std::uint64_t>(&count.v)) return static_cast<std::size_t>(*n);
  return 0;
}

base::Result<void> release_hold(const std::string& base_url, std::string_view admin_token, std::string_view hold) {
  const std::string body = "{\"hold\": \"" + std::string(hold) + "\"}";
  auto reply = http_request("POST", base_url + "/__control/release", admin_token, body);
  if (!reply) return base::fail(reply.error());
  if (reply->status != 200) return base::fail("release refused: HTTP {}: {}", reply->status, reply->body);
  return {};
}

base::Result<void> expire_token(const std::string& base_url, std::string_view admin_token, std::string_view token) {
  // Expiring the token that authorises the call would lock the caller out of later control calls,
  // so this is refused before anything is sent.
  if (token == admin_token) return base::fail("the control token cannot expire itself");
  const std::string body = "{\"token\": \"" + std::string(token) + "\"}";
  auto reply = http_request("POST", base_url + "/__control/expire", admin_token, body);
  if (!reply) return base::fail(reply.error());
  // The body is compared byte for byte, so exactly one expired sign-in counts as success;
  // {"expired":0} fails even with status 200.
  if (reply->status != 200 || reply->body != "{\"expired\":1}")
    return base::fail("expiring the token failed: HTTP {}: {}", reply->status, reply->body);
  return {};
}

base::Result<void> clear_faults(const std::string& base_url, std::string_view admin_token) {
  auto reply = http_request("DELETE", base_url + "/__control/faults", admin_token);
  if (!reply) return base::fail(reply.error());
  // Integer division accepts the whole 2xx range: 204 / 100 is 2, while 302 / 100 is 3 and fails.
  if (reply->status / 100 != 2) return base::fail("clearing fault rules failed: HTTP {}: {}", reply->status, reply->body);
  return {};
}

}  // namespace api::testkit
