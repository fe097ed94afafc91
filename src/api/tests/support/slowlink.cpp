/*
 * Runs the relay script as a child process and learns everything about it from its standard
 * output. Starting waits for the script to say it is ready, then takes the port from its first
 * line to form the base URL. Later byte counts are read from the same output, so the wording here
 * and in the script must agree.
 */
#include "slowlink.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "devserver.hpp"
#include "testkit/wait.hpp"

namespace api::testkit {

base::Result<SlowLink> SlowLink::start(const SlowLinkOptions& options) {
  auto python = ::testkit::tool("python3");
  if (!python) return std::unexpected(python.error());
  std::vector<std::string> argv = {*python,
                                   source_path("tools/slowlink/slowlink.py"),
                                   "--target",
                                   fmt::format("127.0.0.1:{}", options.target_port),
                                   "--up",
                                   std::to_string(options.up_rate),
                                   "--down",
                                   std::to_string(options.down_rate)};
  // Both cuts are left out unless set, whereas the rates above are passed even when 0.
  if (options.cut_at) argv.insert(argv.end(), {"--cut-at", std::to_string(*options.cut_at)});
  if (options.cut_every) argv.insert(argv.end(), {"--cut-every", std::to_string(*options.cut_every)});
  if (options.listen_port != 0) argv.insert(argv.end(), {"--port", std::to_string(options.listen_port)});
  ::testkit::SpawnOptions spawn;
  // Keeps Python from writing bytecode cache files into the source tree.
  spawn.env = {{"PYTHONDONTWRITEBYTECODE", "1"}};
  auto child = ::testkit::Child::spawn(std::move(argv), spawn);
  if (!child) return std::unexpected(child.error());
  SlowLink link(std::move(*child));
  // The port is parsed only after the ready line has arrived, so the line before it is complete by
  // then.
  if (!::testkit::wait_until([&] { return link.child_.out().find("ready\n") != std::string::npos; },
                             std::chrono::seconds(30)))
    return base::fail("the slow link did not start: {}", link.child_.err());
  // The parse below points into this copy, which must outlive it.
  const std::string out = link.child_.out();
  constexpr std::string_view prefix = "listening on 127.0.0.1:";
  if (!out.starts_with(prefix)) return base::fail("unexpected first line from the slow link: {}", out);
  int port = 0;
  const char* digits = out.data() + prefix.size();
  auto [end, ec] = std::from_chars(digits, out.data() + out.size(), port);
  if (ec != std::errc{} || port <= 0) return base::fail("no port in the slow link's first line: {}", out);
  link.base_url_ = fmt::format("http://127.0.0.1:{}", port);
  return link;
}

std::uint64_t SlowLink::bytes_up() const {
  const std::string out = child_.out();
  // The last match is the newest count: after "up 1000" and "up 2500" the result is 2500. With no
  // report yet, or no digits after the match, it is 0.
  const auto at = out.rfind("up ");
  if (at == std::string::npos) return 0;
  std::uint64_t n = 0;
  std::from_chars(out.data() + at + 3, out.data() + out.size(), n);
  return n;
}

}  // namespace api::testkit
