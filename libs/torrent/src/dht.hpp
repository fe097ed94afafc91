#pragma once
// A minimal Mainline DHT client: iterative get_peers lookups over UDP. It
// never announces itself and stores nothing in the DHT.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "torrent/net.hpp"
#include "torrent/types.hpp"

namespace torrent::dht {

struct Settings {
  // "host:port" entries; the lookups start from these nodes.
  std::vector<std::string> bootstrap;
  std::chrono::milliseconds query_timeout{2000};
  std::chrono::milliseconds lookup_limit{30000};
  std::size_t max_queries = 128;
};

// ZUVFE_DHT_BOOTSTRAP (comma-separated "host:port", empty for none) when set,
// else the public bootstrap routers.
std::vector<std::string> default_bootstrap();

class Client {
public:
  static base::Result<Client> create(Settings settings);

  // One lookup; `on_batch` receives each batch of IPv4 peers as it arrives and
  // returns false to stop; `stop` is also checked while waiting for replies.
  void get_peers(const InfoHash& info_hash, const std::function<bool(std::vector<net::PeerAddr>)>& on_batch,
                 const std::function<bool()>& stop = {});
  void shutdown();

private:
  Client(Settings s, net::Fd fd, std::array<std::uint8_t, 20> id)
      : settings_(std::move(s)), fd_(std::move(fd)), id_(id) {}
  Settings settings_;
  net::Fd fd_;
  std::array<std::uint8_t, 20> id_;
  std::uint16_t next_tid_ = 1;
};

}  // namespace torrent::dht
