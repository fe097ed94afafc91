/*
 * Finds peers for an info hash by asking DHT nodes over UDP, moving to nodes ever closer to the
 * hash. A client is created with a random id and one socket, and each lookup runs on the caller's
 * thread in a loop: drop expired queries, fill a small window of new ones, wait briefly, then
 * handle one datagram. Replies bring peers, which go to the callback, and further nodes, which
 * become candidates. Only the socket, id, settings and transaction counter outlive a lookup; the
 * candidate and pending tables belong to the call.
 */
#include "torrent/dht.hpp"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "torrent/bencode.hpp"

namespace torrent::dht {

// A variable that is set but empty yields an empty list, not the defaults, and Client::create then
// refuses it. Empty items are dropped, so "a:1,,b:2" gives two entries.
std::vector<std::string> default_bootstrap() {
  if (const char* env = std::getenv("ZUVFE_DHT_BOOTSTRAP")) {
    std::vector<std::string> out;
    std::string_view s = env;
    while (!s.empty()) {
      std::size_t comma = s.find(',');
      std::string_view item = s.substr(0, comma);
      if (!item.empty()) out.emplace_back(item);
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
    return out;
  }
  return {"router.bittorrent.com:6881", "dht.libtorrent.org:25401"};
}

base::Result<Client> Client::create(Settings settings) {
  if (settings.bootstrap.empty()) return base::fail("no dht bootstrap nodes");
  auto fd = net::udp_socket(false);
  if (!fd) return std::unexpected(fd.error());
  std::array<std::uint8_t, 20> id{};
  // A short read counts as failure too, so the id is never left partly zero.
  if (::getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) return base::fail("no random source");
  return Client(std::move(settings), std::move(*fd), id);
}

void Client::shutdown() { fd_.reset(); }

namespace {

using Id = std::array<std::uint8_t, 20>;

// The XOR metric of Kademlia. Arrays compare from the first byte on, so a map keyed by this result
// runs from nearest to farthest: first bytes 0x12 and 0x10 give 0x02, nearer than 0x13 and 0x20,
// which give 0x33.
Id distance(const Id& a, const InfoHash& b) {
  Id d;
  for (std::size_t i = 0; i < 20; ++i) d[i] = a[i] ^ b[i];
  return d;
}

bencode::Value::Bytes bytes_of(std::string_view s) { return to_bytes(s); }

}  // namespace

void Client::get_peers(const InfoHash& info_hash, const std::function<bool(std::vector<net::PeerAddr>)>& on_batch,
                       const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  if (fd_.get() < 0) return;
  const auto limit = Clock::now() + settings_.lookup_limit;

  struct Node {
    net::PeerAddr addr;
    bool queried = false;
  };
  // Known nodes by distance to the info hash; bootstrap nodes (ids unknown) come first.
  std::vector<Node> bootstrap;
  // Each entry contributes only its first IPv4 address; names that do not resolve are skipped, so
  // one dead router does not end the lookup.
  for (const auto& hp : settings_.bootstrap) {
    auto addrs = net::resolve(hp);
    if (!addrs) continue;
    for (const auto& a : *addrs)
      if (!a.v6) {
        bootstrap.push_back(Node{a});
        break;
      }
  }
  // Keyed by distance alone, so of two nodes claiming the same id only the first is kept.
  std::map<Id, Node> closest;
  // Addresses stay here even after their node is trimmed from `closest`, so a node dropped as too
  // far cannot come back through a later reply.
  std::set<net::PeerAddr> seen_nodes;
  std::map<std::uint16_t, net::PeerAddr> pending;  // transaction id -> node asked
  std::map<std::uint16_t, Clock::time_point> sent_at;
  std::size_t queries = 0;

  auto send_query = [&](const net::PeerAddr& to) {
    // The counter continues from one lookup to the next, so late replies to an earlier lookup
    // normally carry ids that are not pending here.
    std::uint16_t tid = next_tid_++;
    // The encoder writes entries as given, so both dictionaries list their keys in the sorted
    // order bencode requires: id, info_hash, and below a, q, t, y.
    bencode::Value::Dict args{{bytes_of("id"), bencode::Value(Bytes(id_.begin(), id_.end()))},
                              {bytes_of("info_hash"), bencode::Value(Bytes(info_hash.begin(), info_hash.end()))}};
    bencode::Value::Dict q{{bytes_of("a"), bencode::Value(std::move(args))},
                           {bytes_of("q"), bencode::Value(bytes_of("get_peers"))},
                           {bytes_of("t"), bencode::Value(Bytes{static_cast<std::uint8_t>(tid >> 8),
                                                                static_cast<std::uint8_t>(tid & 0xff)})},
                           {bytes_of("y"), bencode::Value(bytes_of("q"))}};
    Bytes msg = bencode::encode(bencode::Value(std::move(q)));
    sockaddr_storage ss;
    socklen_t len = to.to_sockaddr(ss);
    ::sendto(fd_.get(), msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    // Recorded whatever became of the send: a failed send and a lost datagram both look like an
    // unanswered query and expire the same way.
    pending[tid] = to;
    sent_at[tid] = Clock::now();
    ++queries;
  };

  constexpr std::size_t parallel = 4;
  constexpr std::size_t keep = 16;
  for (;;) {
    if ((stop && stop()) || Clock::now() >= limit) return;
    // Forget queries that went unanswered.
    for (auto it = sent_at.begin(); it != sent_at.end();) {
      // Both maps must lose the id together. An entry left in `pending` alone would hold a window
      // slot until the lookup limit.
      if (Clock::now() - it->second > settings_.query_timeout) {
        pending.erase(it->first);
        it = sent_at.erase(it);
      } else {
        ++it;
      }
    }
    // Fill the window: bootstrap nodes first, then the closest unqueried ones.
    for (auto& n : bootstrap) {
      if (pending.size() >= parallel || queries >= settings_.max_queries) break;
      if (!n.queried) {
        n.queried = true;
        send_query(n.addr);
      }
    }
    std::size_t rank = 0;
    for (auto& [dist, n] : closest) {
      // The rank counts nodes already asked as well, so only the 16 nearest known nodes are
      // eligible. Once those have been asked and no closer ones turn up, nothing new is sent and
      // the lookup can end.
      if (pending.size() >= parallel || queries >= settings_.max_queries || rank++ >= keep) break;
      if (!n.queried) {
        n.queried = true;
        send_query(n.addr);
      }
    }
    // The window was just refilled, so an empty one means that the candidates or the query budget
    // are used up.
    if (pending.empty()) return;  // nothing left to ask

    pollfd p{fd_.get(), POLLIN, 0};
    // The wait is capped at 100 ms so that the stop callback, the deadline and query expiry are
    // checked even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    // A longer datagram is cut off at this size; the cut message then fails to decode as one whole
    // value and is dropped.
    Bytes buf(4096);
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    buf.resize(static_cast<std::size_t>(n));
    net::PeerAddr sender = net::PeerAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
    auto msg = bencode::decode_all(buf);
    if (!msg) continue;
    const auto* t = msg->get("t");
    const auto* y = msg->get("y");
    if (!t || !t->as_bytes() || t->as_bytes()->size() != 2 || !y || !y->as_bytes()) continue;
    std::uint16_t tid = static_cast<std::uint16_t>((*t->as_bytes())[0] << 8 | (*t->as_bytes())[1]);
    auto it = pending.find(tid);
    // Both the transaction id and the sender's address must match, so a guessed id sent from
    // elsewhere is ignored and the real query stays pending.
    if (it == pending.end() || it->second != sender) continue;  // only replies to our own queries
    pending.erase(it);
    sent_at.erase(tid);
    // The slot was freed before this test, so an error reply also makes room for the next query.
    if (*y->as_bytes() != bytes_of("r")) continue;
    const auto* r = msg->get("r");
    if (!r) continue;
    if (const auto* values = r->get("values"); values && values->as_list()) {
      std::vector<net::PeerAddr> batch;
      for (const auto& v : *values->as_list()) {
        const auto* b = v.as_bytes();
        // A compact IPv4 peer is four address bytes and a port, high byte first: 1A E1 is 6881.
        // Entries of another size are skipped without losing the rest.
        if (!b || b->size() != 6) continue;
        batch.push_back(net::PeerAddr::v4({(*b)[0], (*b)[1], (*b)[2], (*b)[3]},
                                          static_cast<std::uint16_t>((*b)[4] << 8 | (*b)[5])));
      }
      if (!batch.empty() && !on_batch(std::move(batch))) return;
    }
    if (const auto* nodes = r->get("nodes"); nodes && nodes->as_bytes()) {
      const Bytes& nb = *nodes->as_bytes();
      // Each node takes 26 bytes: a 20-byte id, four of address and two of port. An incomplete
      // record at the end is ignored.
      for (std::size_t i = 0; i + 26 <= nb.size(); i += 26) {
        Id id;
        std::copy_n(nb.begin() + static_cast<std::ptrdiff_t>(i), 20, id.begin());
        auto addr = net::PeerAddr::v4({nb[i + 20], nb[i + 21], nb[i + 22], nb[i + 23]},
                                      static_cast<std::uint16_t>(nb[i + 24] << 8 | nb[i + 25]));
        // Port 0 cannot be queried. The insert doubles as the test for an address already met in
        // this lookup.
        if (addr.port == 0 || !seen_nodes.insert(addr).second) continue;
        closest.emplace(distance(id, info_hash), Node{addr});
      }
      // Keep the candidate set small: the closest few are all a lookup needs.
      while (closest.size() > 64) closest.erase(std::prev(closest.end()));
    }
  }
}

}  // namespace torrent::dht
