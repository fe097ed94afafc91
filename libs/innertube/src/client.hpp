#pragma once
// The client of the video site's internal JSON API: the request primitive,
// the client profiles and their context objects, the error type, and the
// HTTP agent used for media requests.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "innertube/json.hpp"

namespace innertube {

class Error {
public:
  enum class Kind { Network, Unexpected, NotPlayable, HttpStatus, TooLarge, Io };

  static Error network(std::string text) { return Error(Kind::Network, std::move(text), 0); }
  static Error unexpected(std::string text) { return Error(Kind::Unexpected, std::move(text), 0); }
  static Error not_playable(std::string reason) { return Error(Kind::NotPlayable, std::move(reason), 0); }
  static Error http_status(std::uint16_t status) { return Error(Kind::HttpStatus, {}, status); }
  static Error too_large(std::uint64_t limit) { return Error(Kind::TooLarge, {}, limit); }
  static Error io(std::string text) { return Error(Kind::Io, std::move(text), 0); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The payload of Network, Unexpected, NotPlayable and Io.
  [[nodiscard]] const std::string& detail() const noexcept { return text_; }
  [[nodiscard]] std::uint16_t status() const noexcept { return static_cast<std::uint16_t>(number_); }
  [[nodiscard]] std::uint64_t limit() const noexcept { return number_; }
  // The formatted text shown to people.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  Error(Kind kind, std::string text, std::uint64_t number) : kind_(kind), text_(std::move(text)), number_(number) {}
  Kind kind_;
  std::string text_;
  std::uint64_t number_;
};

template <class T>
using Result = std::expected<T, Error>;

struct ClientProfile {
  std::string_view name;
  std::string_view user_agent;
  Json (*context)();
};

Json android_context(std::string_view client_version);
Json web_context();

// The profiles stream resolution tries, in order.
std::span<const ClientProfile> client_profiles();

inline constexpr std::string_view web_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0 Safari/537.36";
inline constexpr std::string_view default_api_base = "https://www.youtube.com";
inline constexpr std::size_t reply_cap = 10'485'760;

// The site's API origin; tests point it at a local stand-in. The initial value
// is ZUVFE_VIDEOSITE_BASE when set, else the real origin.
std::string api_base();
void set_api_base(std::string base);

// One API call: POST base + "/youtubei/v1/" + endpoint + "?prettyPrint=false".
Result<Json> innertube_post(std::string_view endpoint, Json body, std::string_view user_agent);
Result<Json> post_with_default_context(std::string_view endpoint, Json body);
Result<Json> post_with_web_context(std::string_view endpoint, Json body);
Result<Json> post_as_client(const ClientProfile& profile, std::string_view endpoint, Json body);

// An HTTP agent for media requests: error statuses are ordinary replies, and
// each request is bounded by 120 seconds. Only http and https are allowed,
// also for redirects.
class Agent {
public:
  Agent();
  ~Agent();
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;

  struct Reply {
    long status = 0;
    std::optional<std::string> content_range;
  };
  // Told the status before the body; returning false stops before any byte.
  using StatusCheck = std::function<bool(long status)>;
  // Each piece of the body; returning false stops the transfer (no error).
  using BodySink = std::function<bool(std::string_view)>;
  struct Failure {
    std::string text;
    bool head_received = false;  // the failure came while reading the body
  };

  // A set flag aborts the transfer under way, also while no byte arrives.
  void set_cancel(const std::atomic<bool>* flag) noexcept;

  std::expected<Reply, Failure> request(std::string_view method, const std::string& url,
                                        const std::vector<std::string>& headers, const std::string* body,
                                        const StatusCheck& on_status, const BodySink& sink);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Agent build_agent();

}  // namespace innertube
