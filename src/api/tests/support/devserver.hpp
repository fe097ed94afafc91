#pragma once
// The stand-in media server as a child process of a test: a fresh data folder,
// a free port on 127.0.0.1, stopped and cleaned up when the handle goes.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace api::testkit {

struct DevServerOptions {
  bool demo = true;        // file the bootstrap's demo library
  std::uint32_t synthetic = 0;  // make sure this many synthetic movies exist
  std::string admin_user = "admin";
  std::string admin_password = "admin-pass";
  // Not empty: every picture of the media area is one made from this text and its path, so that
  // two servers with the same records show different pictures under the same paths.
  std::string picture_seed;
  std::vector<std::string> extra_args;  // passed on unchanged, one argument each
};

class DevServer {
public:
  // Starts the server and waits for its "ready" line.
  static base::Result<DevServer> start(const DevServerOptions& options = {});

  // Why a server with these options cannot be started on this machine (no
  // python3, no demo library), as a text for a skip message; no value when it can.
  static std::optional<std::string> missing_prerequisite(const DevServerOptions& options = {});

  DevServer(DevServer&& other) noexcept;
  DevServer& operator=(DevServer&& other) noexcept;
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer();

  // "http://127.0.0.1:PORT" ("https://" with a certificate), without a trailing "/".
  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& data_dir() const { return data_dir_; }
  // What the server wrote on standard error so far (tracebacks of internal errors).
  [[nodiscard]] std::string errors() const;

  // Terminates the server and removes its folders; called by the destructor.
  void stop();

private:
  DevServer() = default;

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string base_url_;
  std::string root_dir_;  // holds data/ and the standard-error file
  std::string data_dir_;
};

// $ZUVFE_DEPS/demo-media (default ~/.cache/zuvfe/demo-media).
std::string demo_media_dir();

// A file of the checkout the tests were built from ($ZUVFE_SOURCE_DIR overrides it).
std::string source_path(std::string_view relative);

}  // namespace api::testkit
