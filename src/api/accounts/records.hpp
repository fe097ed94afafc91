#pragma once
// The account store file and the sign-in reply.
#include <optional>
#include <string>
#include <vector>

namespace api {

struct Account {
  std::string username;
  std::string url;
  std::string jwt_token;
  friend bool operator==(const Account&, const Account&) = default;
};

struct AccountsFile {
  std::vector<Account> accounts;
  std::optional<std::string> active;  // account_key of the active account
  friend bool operator==(const AccountsFile&, const AccountsFile&) = default;
};

struct LoginResponse {
  std::string token;
  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

}  // namespace api
