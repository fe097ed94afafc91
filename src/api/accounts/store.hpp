#pragma once
// The account store: every account that signed in on this computer, and the
// active one, in "$HOME/.zuv/accounts.json".
#include <optional>
#include <string>
#include <utility>

#include "api/accounts/records.hpp"
#include "base/error.hpp"

namespace api::accounts {

// "$HOME/.zuv/accounts.json", or "HOME is not set".
base::Result<std::string> accounts_path();

// "<username>@<url>", compared byte for byte.
std::string account_key(const Account& account);

// The file's text: two-space indentation, `active` null when there is none.
std::string encode_accounts(const AccountsFile& file);

// Stores the account (replacing one with the same key in place, else appending)
// and makes it active.
base::Result<void> save_account(const Account& account);

// The active account, when the store names one whose token is not empty.
std::optional<Account> active_account();

// Blanks the stored token of the active account and returns its user name and
// server URL; no value when there is none or the store cannot be written.
std::optional<std::pair<std::string, std::string>> clear_active_token();

}  // namespace api::accounts
