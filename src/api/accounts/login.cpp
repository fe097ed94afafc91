#include "api/accounts/login.hpp"

#include "api/accounts/store.hpp"
#include "api/client/http.hpp"
#include "api/read_json.hpp"
#include "api/text.hpp"
#include "base/utf8.hpp"

namespace api::accounts {
namespace {

constexpr std::size_t login_reply_limit = 10'485'760;

// Every later call carries the token in the line "Authorization: Bearer
// <token>". Servers read a request line of at most 64 KiB (most far less),
// and libcurl holds the whole request head in 1 MiB: a longer line could
// never be sent.
constexpr std::string_view auth_prefix = "Authorization: Bearer ";
constexpr std::size_t token_limit = 65'536 - auth_prefix.size();

// True when the text holds a Unicode White_Space character anywhere.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    if (base::utf8::is_white_space(base::utf8::decode_at(text, i, len))) return true;
  }
  return false;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

base::Result<std::string> normalise_server_url(std::string_view server_url) {
  std::string_view url = trim_white_space(server_url);
  if (url.empty()) return base::fail("server URL is required");
  if (has_white_space(url)) return base::fail("server URL cannot contain whitespace");
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "https://" + std::string(strip_trailing_slashes(url));
  std::string_view scheme = url.substr(0, sep);
  std::string lower = ascii_lower(scheme);
  if (lower != "http" && lower != "https") return base::fail("unsupported URL scheme '{}'", scheme);
  std::string_view rest = strip_trailing_slashes(url.substr(sep + 3));
  if (rest.empty()) return base::fail("server URL must include a host");
  return lower + "://" + std::string(rest);
}

base::Result<Account> login_to_server(std::string_view username, std::string_view password,
                                   std::string_view server_url) {
  std::string_view user = trim_white_space(username);
  if (user.empty()) return base::fail("username is required");
  if (password.empty()) return base::fail("password is required");
  auto url = normalise_server_url(server_url);
  if (!url) return std::unexpected(url.error());

  http::Request request;
  request.method = "POST";
  request.url = *url + "/api/login";
  request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
  const std::string body = write_json(LoginRequest{std::string(user), std::string(password)});
  request.body = body;
  // The whole reply must fit: a longer one is a read failure, not a cut.
  auto reply = http::perform_collect(request, login_reply_limit);
  if (!reply) {
    if (reply.error().head_received) return base::fail("failed to read login response: {}", reply.error().text);
    return base::fail("login request failed: {}", reply.error().text);
  }
  if (reply->head.stopped) {
    return base::fail("failed to read login response: reply exceeds {} bytes", login_reply_limit);
  }
  if (!is_valid_utf8(reply->body)) {
    return base::fail("failed to read login response: stream did not contain valid UTF-8");
  }
  const std::string& text = reply->body;
  long status = reply->head.status;
  if (status < 200 || status > 299) {
    auto value = read_json<JsonValue>(text);
    if (value) {
      if (const auto* message = std::get_if<std::string>(&value->v)) {
        return base::fail("login failed: {}", ellipsize(*message, 200));
      }
    }
    return base::fail("login failed: {}", ellipsize(trim_white_space(text), 200));
  }
  auto login = read_json<LoginResponse>(text);
  if (!login) return base::fail("unexpected login response: {}", login.error().display());
  if (login->token.empty()) return base::fail("login succeeded but no token was returned");
  // Such a token could never be sent back, and a stored one would sign every
  // later start in to calls that all fail.
  if (!http::valid_header_line(login->token))
    return base::fail("login succeeded but the server's token holds a control character");
  if (login->token.size() > token_limit)
    return base::fail("login succeeded but the server's token is too long to send ({} bytes, at most {})",
                      login->token.size(), token_limit);
  Account account{std::string(user), *url, login->token};
  if (auto saved = save_account(account); !saved) return std::unexpected(saved.error());
  return account;
}

}  // namespace api::accounts
