/*
 * Announces a download to a tracker and turns the reply into a peer list with optional counters.
 * The URL's scheme picks the path: HTTP builds a GET address, runs it through libcurl and decodes
 * a bencoded body, while UDP resolves the host and exchanges two pairs of datagrams on a connected
 * socket. Both paths read 6-byte IPv4 entries with the same helper and drop repeated peers before
 * returning. Both also look at the caller's stop flag between short waits, so a slow tracker can
 * be abandoned. Failures come back as error values with a readable text.
 */
#include "torrent/tracker.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "torrent/bencode.hpp"
#include "torrent/magnet.hpp"
#include "torrent/wire.hpp"

namespace torrent::tracker {

// The state must not be zero: a zero state steps to zero again and every draw would be 0. A
// nonzero state never reaches zero.
std::uint32_t Xorshift::next() {
  state_ = wire::xorshift_step(state_);
  return static_cast<std::uint32_t>(state_);
}

namespace {

// The set only remembers what was seen; the order comes from the second vector, which takes a peer
// on its first insertion. A, B, A becomes A, B.
void dedup(std::vector<net::PeerAddr>& peers) {
  std::unordered_set<net::PeerAddr, net::PeerAddrHash> seen;
  std::vector<net::PeerAddr> out;
  out.reserve(peers.size());
  for (const auto& p : peers)
    if (seen.insert(p).second) out.push_back(p);
  peers = std::move(out);
}

// Yields nothing for a missing, non-integer or out-of-range value, so an odd counter is dropped
// without failing the whole reply. The range is checked before the cast because 4294967296 would
// otherwise wrap to 0.
std::optional<std::uint32_t> as_u32(const bencode::Value* v) {
  if (!v || !v->as_int()) return std::nullopt;
  std::int64_t i = *v->as_int();
  if (i < 0 || i > 0xffffffffll) return std::nullopt;
  return static_cast<std::uint32_t>(i);
}

// Network byte order: 0x1a 0xe1 gives 6881.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before shifting, since a first byte of 0x80 or more shifted by
// 24 as a plain int would run into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Each entry is four address bytes and a big-endian port. A tail shorter than six bytes would be
// skipped silently, so both callers reject lengths that are not a multiple of 6 first.
void compact_v4(ByteView b, std::vector<net::PeerAddr>& out) {
  for (std::size_t i = 0; i + 6 <= b.size(); i += 6)
    out.push_back(net::PeerAddr::v4({b[i], b[i + 1], b[i + 2], b[i + 3]}, be16(&b[i + 4])));
}

}  // namespace

// The query has to go before any fragment, so the URL is cut at '#', extended and joined again. A
// URL ending in "/a?k=1#f" ends in "/a?k=1&info_hash=...#f"; without a '?' the query starts with
// one instead. A bare '#' with nothing after it is dropped.
std::string http_announce_url(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                              std::uint64_t left) {
  std::string query = fmt::format(
      "info_hash={}&peer_id={}&port={}&uploaded=0&downloaded=0&left={}&compact=1&event=started&numwant={}",
      url_escape_bytes(info_hash), url_escape_bytes(peer_id), announce_port, left, num_want);
  std::size_t hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash + 1);
  std::string out(base);
  out += base.find('?') != std::string_view::npos ? '&' : '?';
  out += query;
  if (!fragment.empty()) {
    out += '#';
    out += fragment;
  }
  return out;
}

// Accepts a reply with "peers", "peers6" or both, and fails as a whole if one entry is malformed,
// so a caller never gets a partly read list. The peer list may still be empty.
base::Result<TrackerResponse> parse_http_response(ByteView body) {
  auto value = bencode::decode_all(body);
  if (!value) return std::unexpected(value.error());
  const bencode::Value& v = *value;
  if (!v.as_dict() || v.as_dict()->empty()) return base::fail("tracker response missing peers");
  // Looked at before the peers, because a refusal need not carry any and would otherwise be
  // reported as missing peers.
  if (const auto* reason = v.get("failure reason"); reason && reason->as_bytes())
    return base::fail("tracker failure: {}", lossy_utf8(*reason->as_bytes()));
  TrackerResponse r;
  r.complete = as_u32(v.get("complete"));
  r.incomplete = as_u32(v.get("incomplete"));
  r.interval = as_u32(v.get("interval"));
  const bencode::Value* peers = v.get("peers");
  const bencode::Value* peers6 = v.get("peers6");
  if (peers) {
    // A byte string is the compact form, while a list holds one dictionary per peer with its
    // address as text.
    if (const auto* b = peers->as_bytes()) {
      if (b->size() % 6 != 0) return base::fail("compact peers length is not divisible by 6");
      compact_v4(*b, r.peers);
    } else if (const auto* list = peers->as_list()) {
      for (const auto& el : *list) {
        const auto* ip = el.get("ip");
        auto ip_text = ip ? ip->as_str() : std::nullopt;
        if (!el.as_dict() || el.as_dict()->empty() || !ip_text) return base::fail("tracker peer missing ip");
        const auto* port = el.get("port");
        if (!port || !port->as_int()) return base::fail("tracker peer missing port");
        // Checked before the narrowing cast, which would turn 65536 into port 0.
        if (*port->as_int() < 0 || *port->as_int() > 65535) return base::fail("tracker peer port out of range");
        auto addr = net::parse_ip(*ip_text, static_cast<std::uint16_t>(*port->as_int()));
        if (!addr) return base::fail("tracker peer ip invalid: {}", addr.error().text());
        r.peers.push_back(*addr);
      }
    } else {
      return base::fail("tracker peers must be bytes or list");
    }
  } else if (!peers6) {
    return base::fail("tracker response missing peers");
  }
  if (peers6) {
    const auto* b = peers6->as_bytes();
    if (!b) return base::fail("tracker peers6 must be bytes");
    if (b->size() % 18 != 0) return base::fail("compact peers6 length is not divisible by 18");
    // Sixteen address bytes, then a two-byte port. The length check above guarantees that each
    // step has a full entry to read.
    for (std::size_t i = 0; i < b->size(); i += 18) {
      net::PeerAddr p;
      p.v6 = true;
      std::copy_n(b->begin() + static_cast<std::ptrdiff_t>(i), 16, p.ip.begin());
      p.port = be16(b->data() + i + 16);
      r.peers.push_back(p);
    }
  }
  dedup(r.peers);
  return r;
}

namespace {

// Collects the reply for on_body. The flag records why a transfer was cut short, since libcurl
// itself only reports a write error.
struct Body {
  Bytes data;
  bool too_long = false;
};

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t len = size * n;
  // The limit is tested before the append, so the buffer never grows past max_http_body. Returning
  // less than was offered makes libcurl abort the transfer.
  if (body->data.size() + len > max_http_body) {
    body->too_long = true;
    return 0;
  }
  body->data.insert(body->data.end(), ptr, ptr + len);
  return len;
}

// A variable set to the empty string counts as unset, so an empty lower-case one still lets the
// upper-case one apply.
const char* env_either(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v) v = std::getenv(upper);
  return v && *v ? v : nullptr;
}

// How often a waiting announce looks at its stop flag.
constexpr std::chrono::milliseconds stop_check{100};

bool stopped(const AnnounceOptions& options) { return options.stop != nullptr && options.stop->load(); }

// Runs the transfer, looking at the stop flag between waits of at most a tenth of a second.
CURLcode perform_unless_stopped(CURL* curl, const AnnounceOptions& options) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  // This value stands if the stop flag ends the loop before the transfer is done, so a stopped
  // announce is reported as a failure.
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
    int running = 1;
    while (!stopped(options)) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      // Returns early on socket activity; otherwise it wakes after 100 ms so that the loop can
      // test the stop flag again.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(stop_check.count()), nullptr);
    }
    // The easy handle must leave the multi handle before either is cleaned up; the caller still
    // owns it and frees it.
    curl_multi_remove_handle(multi, curl);
  }
  curl_multi_cleanup(multi);
  return rc;
}

base::Result<TrackerResponse> http_announce(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                                            std::uint64_t left, const AnnounceOptions& options) {
  static std::once_flag init;
  // Global set-up is not thread-safe in every libcurl build, so concurrent announces must share a
  // single call.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string target = http_announce_url(url, info_hash, peer_id, left);
  CURL* curl = curl_easy_init();
  if (!curl) return base::fail("tracker http announce failed: cannot create http client");
  Body body;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // An HTTP status of 400 or above becomes a transfer error, so the body of an error page is never
  // parsed as a tracker reply.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A redirect may not lead the announce to ftp, file or any other scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Proxy variables are honoured in both spellings.
  bool https = url.starts_with("https://");
  // The variable for the URL's scheme wins over the all-scheme one. The choice is made here
  // because libcurl on its own ignores HTTP_PROXY in capitals.
  const char* proxy = https ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (!proxy) proxy = env_either("all_proxy", "ALL_PROXY");
  if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  if (const char* no_proxy = env_either("no_proxy", "NO_PROXY")) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);
  CURLcode rc = perform_unless_stopped(curl, options);
  curl_easy_cleanup(curl);
  // Tested before the result code, because the aborted write also shows up there as
  // CURLE_WRITE_ERROR and would hide the real cause.
  if (body.too_long) return base::fail("tracker http response read failed: body exceeds {} bytes", max_http_body);
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE)
      return base::fail("tracker http response read failed: {}", why);
    return base::fail("tracker http announce failed: {}", why);
  }
  return parse_http_response(body.data);
}

// Never returns zero, which would freeze the generator. If getrandom does not fill all eight
// bytes, a fixed nonzero value takes its place and ends the loop.
std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  while (seed == 0) {
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = 0x9e3779b97f4a7c15ull;
  }
  return seed;
}

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

struct TimedOut {};

// Receives one datagram within the time-out; a time-out is reported
// separately from other errors, and a stop ends the wait early.
base::Result<Bytes> recv_one(int fd, const AnnounceOptions& options, bool& timed_out) {
  // A fixed end point, so repeated short waits and interrupted polls cannot stretch the total.
  const auto until = std::chrono::steady_clock::now() + options.timeout;
  while (true) {
    if (stopped(options)) return base::fail("tracker udp announce stopped");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      timed_out = true;
      return base::fail("tracker udp announce timed out");
    }
    pollfd p{fd, POLLIN, 0};
    // With 250 ms left this waits at most 101 ms before the stop flag is tested again. The extra
    // millisecond makes up for the truncation of the remaining time.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, stop_check).count()) + 1);
    if (ready < 0 && errno != EINTR) return base::fail("{}", base::errno_text(errno));
    if (ready > 0) break;
  }
  Bytes buf(2048);
  ssize_t n;
  // Poll can report a datagram that the kernel then discards. A blocking receive could hang on
  // that, so it is non-blocking and an empty socket counts as a time-out.
  do n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      timed_out = true;
      return base::fail("tracker udp announce timed out");
    }
    return base::fail("{}", base::errno_text(errno));
  }
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// One send is enough: a datagram goes out whole or not at all, so there is no remainder to loop
// over.
base::Result<void> send_all(int fd, const Bytes& b) {
  if (::send(fd, b.data(), b.size(), MSG_NOSIGNAL) < 0) return base::fail("{}", base::errno_text(errno));
  return {};
}

// Skips the 4-byte action and 4-byte transaction id. The reply must hold at least 8 bytes, which
// both callers have checked.
std::string udp_error_text(const Bytes& d) { return lossy_utf8(ByteView(d).subspan(8)); }

// Runs one connect exchange and one announce exchange on a new socket. The timed_out flag is set
// only when a receive ran out of time, which is how the caller tells a lost datagram from a final
// error.
base::Result<TrackerResponse> udp_attempt(const net::PeerAddr& to, Xorshift& rng, const InfoHash& info_hash,
                                          const PeerId& peer_id, std::uint64_t left, const AnnounceOptions& options,
                                          bool& timed_out) {
  auto sock = net::udp_socket(to.v6);
  if (!sock) return std::unexpected(sock.error());
  // Connected, so that only the tracker's own datagrams are received.
  sockaddr_storage ss;
  socklen_t len = to.to_sockaddr(ss);
  if (::connect(sock->get(), reinterpret_cast<sockaddr*>(&ss), len) != 0)
    return base::fail("{}", base::errno_text(errno));

  std::uint32_t connect_tid = rng.next();
  std::uint32_t announce_tid = rng.next();
  std::uint32_t key = rng.next();

  Bytes req;
  // The connect request is 16 bytes: an 8-byte protocol constant, action 0 and the transaction id
  // that the reply must echo.
  put64(req, 0x41727101980ull);
  put32(req, 0);
  put32(req, connect_tid);
  if (auto r = send_all(sock->get(), req); !r) return std::unexpected(r.error());
  auto reply = recv_one(sock->get(), options, timed_out);
  if (!reply) return std::unexpected(reply.error());
  if (reply->size() < 16) return base::fail("udp connect response too short");
  std::uint32_t action = be32(reply->data());
  if (action == 3) return base::fail("udp tracker error: {}", udp_error_text(*reply));
  if (action != 0 || be32(reply->data() + 4) != connect_tid) return base::fail("udp connect response transaction mismatch");

  // Bytes 8 to 15 of the connect reply are the connection id, which must open the announce. The
  // whole request is 98 bytes and its field order is fixed by the protocol.
  Bytes ann(reply->begin() + 8, reply->begin() + 16);
  put32(ann, 1);
  put32(ann, announce_tid);
  ann.insert(ann.end(), info_hash.begin(), info_hash.end());
  ann.insert(ann.end(), peer_id.begin(), peer_id.end());
  // The counters go in the order downloaded, left, uploaded; then come event 2 for started and
  // address 0, which lets the tracker use the sender's.
  put64(ann, 0);
  put64(ann, left);
  put64(ann, 0);
  put32(ann, 2);
  put32(ann, 0);
  put32(ann, key);
  put32(ann, num_want);
  ann.push_back(static_cast<std::uint8_t>(announce_port >> 8));
  ann.push_back(static_cast<std::uint8_t>(announce_port & 0xff));
  if (auto r = send_all(sock->get(), ann); !r) return std::unexpected(r.error());
  auto resp = recv_one(sock->get(), options, timed_out);
  if (!resp) return std::unexpected(resp.error());
  if (resp->size() < 20) return base::fail("udp announce response too short");
  action = be32(resp->data());
  if (action == 3) return base::fail("udp tracker error: {}", udp_error_text(*resp));
  if (action != 1 || be32(resp->data() + 4) != announce_tid)
    return base::fail("udp announce response transaction mismatch");
  if ((resp->size() - 20) % 6 != 0) return base::fail("compact peers length is not divisible by 6");
  TrackerResponse r;
  // The fixed part is 20 bytes, with incomplete ahead of complete. Eighty peers make 20 + 480 =
  // 500 bytes, well within the 2048-byte receive buffer.
  r.interval = be32(resp->data() + 8);
  r.incomplete = be32(resp->data() + 12);
  r.complete = be32(resp->data() + 16);
  compact_v4(ByteView(*resp).subspan(20), r.peers);
  dedup(r.peers);
  return r;
}

base::Result<TrackerResponse> udp_announce(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                                           std::uint64_t left, const AnnounceOptions& options) {
  std::string_view rest = url.substr(6);
  std::string_view host_port = rest.substr(0, rest.find('/'));
  auto addrs = net::resolve(host_port);
  if (!addrs) return base::fail("udp tracker resolve failed: {}", addrs.error().text());
  if (addrs->empty()) return base::fail("udp tracker resolved no addresses");
  net::PeerAddr to = addrs->front();
  for (const auto& a : *addrs)
    if (!a.v6) {
      to = a;
      break;
    }
  Xorshift rng(random_seed());
  base::Result<TrackerResponse> last = base::fail("tracker udp announce timed out");
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool timed_out = false;
    last = udp_attempt(to, rng, info_hash, peer_id, left, options, timed_out);
    // Only a time-out earns the second try; a stop, a tracker error or a malformed reply ends the
    // announce at once. With two receives per try, the default 8 s limit allows about 32 s of
    // waiting in all.
    if (last || !timed_out) return last;
  }
  return last;
}

}  // namespace

base::Result<TrackerResponse> announce(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                                       std::uint64_t left, const AnnounceOptions& options) {
  if (url.starts_with("http://") || url.starts_with("https://"))
    return http_announce(url, info_hash, peer_id, left, options);
  if (url.starts_with("udp://")) return udp_announce(url, info_hash, peer_id, left, options);
  return base::fail("unsupported tracker scheme {}", url.substr(0, url.find(':')));
}

}  // namespace torrent::tracker
