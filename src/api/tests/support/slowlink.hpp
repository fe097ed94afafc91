#pragma once
// A slow line between a test's client and the stand-in server: the relay in
// tools/slowlink as a child process of the test, on a free loopback port.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "testkit/process.hpp"

namespace api::testkit {

struct SlowLinkOptions {
  int target_port = 0;             // the server's port on 127.0.0.1
  std::uint64_t up_rate = 0;       // bytes per second towards the server; 0: no limit
  std::uint64_t down_rate = 0;     // and back
  std::optional<std::uint64_t> cut_at;  // drop the connection after this many bytes up, once
  std::optional<std::uint64_t> cut_every = std::nullopt;  // and (or only) each time this many more went up
  int listen_port = 0;  // the relay's own port; 0: a free one
};

class SlowLink {
public:
  static base::Result<SlowLink> start(const SlowLinkOptions& options);

  // "http://127.0.0.1:PORT" of the relay, to use in place of the server's.
  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  // Bytes relayed towards the server so far.
  [[nodiscard]] std::uint64_t bytes_up() const;

private:
  explicit SlowLink(::testkit::Child child) : child_(std::move(child)) {}
  ::testkit::Child child_;
  std::string base_url_;
};

}  // namespace api::testkit
