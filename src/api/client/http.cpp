#include "api/client/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/jobs.hpp"

namespace api::http {
namespace {

struct SharedPool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SharedPool*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<SharedPool*>(user)->locks[data].unlock(); }

// The process-wide agent: created on first use, shared by all threads, never freed.
SharedPool& agent() {
  static SharedPool* pool = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* p = new SharedPool;
    p->share = curl_share_init();
    curl_share_setopt(p->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(p->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(p->share, CURLSHOPT_USERDATA, p);
    curl_share_setopt(p->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(p->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(p->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return p;
  }();
  return *pool;
}

std::string env_either(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  return {};
}

struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  bool body_started = false;
  bool head_seen = false;  // the reply's head has begun
  bool head_timed_out = false;
  std::chrono::steady_clock::time_point started;
  const BodySink* sink = nullptr;
  Reply reply;
  // What libcurl reports it handed to the connection: the request head's
  // bytes (the head ends at its blank line) and the body's.
  std::string head_tail;  // the last bytes of the head written so far
  bool head_written = false;
  curl_off_t body_size = 0;
  curl_off_t body_out = 0;
  bool request_sent = false;  // head and body written
  bool went_out = false;      // some of the request written
  std::chrono::steady_clock::time_point sent_at;
  bool send_timed_out = false;
  bool cancelled = false;  // the job making the request was cancelled
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    // A proxy's tunnel request is part of connecting.
    if (std::string_view(data, size).starts_with("CONNECT ")) return 0;
    t->went_out = t->went_out || size > 0;
    // A head that did not fit the socket is written in pieces; each piece is
    // reported as it goes.
    t->head_tail.append(data, size);
    if (t->head_tail.size() > 4) t->head_tail.erase(0, t->head_tail.size() - 4);
    t->head_written = t->head_tail == "\r\n\r\n";
  } else if (type == CURLINFO_DATA_OUT) {
    t->body_out += static_cast<curl_off_t>(size);
    t->went_out = t->went_out || size > 0;
  } else {
    return 0;
  }
  if (!t->request_sent && t->head_written && t->body_out >= t->body_size) {
    t->request_sent = true;
    t->sent_at = std::chrono::steady_clock::now();
  }
  return 0;
}

// Whether writing the request head has taken longer than its limit, counted
// from the moment the connection was ready. Once any of the body has gone
// out, the head has too.
bool send_overdue(Transfer& t) {
  if (t.head_written || t.body_out > 0 || t.head_seen || t.request->send_timeout_s <= 0) return false;
  curl_off_t ready_us = 0;
  curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &ready_us);
  if (ready_us <= 0) return false;  // still connecting: that has its own limit
  auto since = std::chrono::steady_clock::now() - t.started - std::chrono::microseconds(ready_us);
  return since > std::chrono::seconds(t.request->send_timeout_s);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_seen = true;
  std::string_view line(data, size * count);
  constexpr std::string_view name = "content-range:";
  if (line.size() >= name.size()) {
    bool match = true;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != name[i]) {
        match = false;
        break;
      }
    }
    if (match) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      t->reply.content_range = std::string(value);
    }
  }
  // A new status line (after an interim reply) starts a fresh head.
  if (line.starts_with("HTTP/")) t->reply.content_range.reset();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->body_started) {
    t->body_started = true;
    if (t->request->on_status) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      t->request->on_status(status);
    }
  }
  if (!(*t->sink)(std::string_view(data, size * count))) {
    t->reply.stopped = true;
    return 0;
  }
  return size * count;
}

// Ends a transfer whose request head cannot be written, or whose reply head
// is late once the whole request is out (curl has no limits of these kinds),
// or whose job was cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (base::current_job_cancelled()) {
    t->cancelled = true;
    return 1;
  }
  if (send_overdue(*t)) {
    t->send_timed_out = true;
    return 1;
  }
  if (t->head_seen || !t->request_sent || t->request->head_timeout_s <= 0) return 0;
  if (std::chrono::steady_clock::now() - t->sent_at > std::chrono::seconds(t->request->head_timeout_s)) {
    t->head_timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

// A value with a line break would end the header early and let the rest pass
// as headers or a request of its own.
bool valid_header_line(std::string_view line) {
  for (char c : line) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

ProxyChoice proxy_for(std::string_view url) {
  ProxyChoice choice;
  std::string proxy;
  if (url.starts_with("https://") || url.starts_with("HTTPS://")) {
    proxy = env_either("https_proxy", "HTTPS_PROXY");
  } else {
    proxy = env_either("http_proxy", "HTTP_PROXY");
  }
  if (proxy.empty()) proxy = env_either("all_proxy", "ALL_PROXY");
  choice.proxy = proxy;
  choice.no_proxy = env_either("no_proxy", "NO_PROXY");
  return choice;
}

std::expected<Reply, Failure> perform(const Request& request, const BodySink& sink) {
  if (base::current_job_cancelled()) return std::unexpected(Failure{"cancelled", false});
  for (const std::string& h : request.headers) {
    if (!valid_header_line(h)) {
      // The value may be a secret: only the name goes into the text.
      std::string_view name = std::string_view(h).substr(0, h.find(':'));
      if (!valid_header_line(name)) name = "a header";
      return std::unexpected(Failure{fmt::format("invalid value for {}", name), false});
    }
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(Failure{"cannot create an HTTP transfer", false});
  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  transfer.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Only a GET may be sent again (see Request): any other method gets a
  // fresh connection of this transfer's own, which is never a reused one.
  if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_SHARE, agent().share);
  else agent();  // global init
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The tunnel's own reply head is not this request's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The debug stream is only counted (see on_debug), never printed.
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  transfer.started = std::chrono::steady_clock::now();
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Taken from the environment explicitly: libcurl itself reads only some of
  // these names, and only in lower case.
  ProxyChoice proxy = proxy_for(request.url);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.empty() ? nullptr : proxy.no_proxy.c_str());

  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No default content type for raw bodies, and no 100-continue round trip.
  headers = curl_slist_append(headers, "Expect:");
  bool has_type = false;
  for (const std::string& h : request.headers) {
    if (h.size() >= 13 && strncasecmp(h.c_str(), "Content-Type:", 13) == 0) has_type = true;
  }
  if (request.body && !has_type) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // Sent from the caller's memory, not copied. An empty view may hold no
    // address, which libcurl would take for a body to read from elsewhere.
    transfer.body_size = static_cast<curl_off_t>(request.body->size());
    const char* bytes = request.body->data() != nullptr ? request.body->data() : "";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.reply.status = status;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code == CURLE_WRITE_ERROR && transfer.reply.stopped) return transfer.reply;
  const bool went_out = transfer.went_out;
  if (transfer.cancelled) return std::unexpected(Failure{"cancelled", status != 0, went_out});
  if (transfer.send_timed_out) {
    return std::unexpected(
        Failure{fmt::format("request head not sent within {} seconds", request.send_timeout_s), false, went_out});
  }
  if (transfer.head_timed_out) {
    return std::unexpected(
        Failure{fmt::format("no reply head within {} seconds", request.head_timeout_s), false, went_out});
  }
  if (code != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return std::unexpected(Failure{std::move(text), status != 0, went_out});
  }
  return transfer.reply;
}

std::expected<TextReply, Failure> perform_collect(const Request& request, std::size_t limit) {
  std::string body;
  bool cut = false;
  auto reply = perform(request, [&](std::string_view piece) {
    std::size_t room = limit - body.size();
    if (piece.size() > room) {
      body.append(piece.substr(0, room));
      cut = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  if (!reply) return std::unexpected(reply.error());
  reply->stopped = cut;
  return TextReply{*reply, std::move(body)};
}

}  // namespace api::http
