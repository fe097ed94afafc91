/*
 * Keeps the signed-in accounts and the choice of the active one in a JSON file, which is read
 * again for each operation, so no copy stays in memory. Saving, looking up and clearing a token
 * each hold store_mutex from the load to the end, and a change writes the whole file back. The
 * active account is named by its key, not its position, so it is found by comparing keys. A file
 * that exists but cannot be used counts as holding no accounts.
 */
#include "api/accounts/store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/files.hpp"
#include "api/read_json.hpp"
#include "api/text.hpp"

namespace api::accounts {

namespace {

// Every read-change-write of the store holds this, so that a sign-in and a
// token clearing at the same time both take effect.
std::mutex store_mutex;

// Private to the user: the file holds the session tokens.
constexpr mode_t store_mode = 0600;

// Unusable is kept apart from Missing because write_store must move such a file aside before it
// writes a new one.
enum class StoreState { Missing, Unusable, Read };

struct Loaded {
  StoreState state = StoreState::Missing;
  AccountsFile file;
};

Loaded load(const std::string& path) {
  Loaded out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  // Set before the reading steps, so that each early return below reports a file that exists but
  // failed to open, read or parse.
  out.state = StoreState::Unusable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return out;
  const std::string text = std::move(buf).str();
  if (!is_valid_utf8(text)) return out;
  auto file = read_json<AccountsFile>(text);
  if (!file) return out;
  out.state = StoreState::Read;
  out.file = std::move(*file);
  return out;
}

// Empty for a path without a slash, and also for one directly under the root: "/a.json" gives "".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Writes the store; a file that exists but could not be used is first kept
// aside as "accounts.json.bad" instead of being lost.
base::Result<void> write_store(const std::string& path, const Loaded& before, const AccountsFile& file) {
  if (before.state == StoreState::Unusable) {
    const std::string aside = path + ".bad";
    // A failed rename ends the save with the unusable file still in place. A ".bad" file from an
    // earlier time is replaced.
    if (::rename(path.c_str(), aside.c_str()) != 0) return base::fail("{}", base::errno_text(errno));
  }
  return replace_file(path, encode_accounts(file), store_mode);
}

}  // namespace

base::Result<std::string> accounts_path() { return data_path("accounts.json"); }

std::string account_key(const Account& account) { return account.username + "@" + account.url; }

std::string encode_accounts(const AccountsFile& file) { return write_json(file); }

base::Result<void> save_account(const Account& account) {
  const std::lock_guard lock(store_mutex);
  auto path = accounts_path();
  if (!path) return std::unexpected(path.error());
  const Loaded before = load(*path);
  AccountsFile file = before.state == StoreState::Read ? before.file : AccountsFile{};
  const std::string key = account_key(account);
  bool replaced = false;
  for (Account& stored : file.accounts) {
    if (account_key(stored) == key) {
      stored = account;
      replaced = true;
      break;
    }
  }
  if (!replaced) file.accounts.push_back(account);
  file.active = key;
  const std::string folder = folder_of(*path);
  if (auto made = make_private_folders(folder); !made) {
    return base::fail("failed to create {}: {}", folder, made.error().text());
  }
  if (auto written = write_store(*path, before, file); !written) {
    return base::fail("failed to write accounts file: {}", written.error().text());
  }
  return {};
}

std::optional<Account> active_account() {
  const std::lock_guard lock(store_mutex);
  auto path = accounts_path();
  if (!path) return std::nullopt;
  Loaded loaded = load(*path);
  if (loaded.state != StoreState::Read || !loaded.file.active) return std::nullopt;
  for (Account& stored : loaded.file.accounts) {
    // An account whose token was cleared is still listed and still active; its empty token is what
    // makes it count as signed out here.
    if (account_key(stored) == *loaded.file.active && !stored.jwt_token.empty()) return std::move(stored);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> clear_active_token() {
  const std::lock_guard lock(store_mutex);
  auto path = accounts_path();
  if (!path) return std::nullopt;
  Loaded loaded = load(*path);
  if (loaded.state != StoreState::Read || !loaded.file.active) return std::nullopt;
  for (Account& stored : loaded.file.accounts) {
    if (account_key(stored) != *loaded.file.active) continue;
    // Only the token goes. The entry and `active` stay, so a later sign-in with the same key
    // refills this entry in place.
    stored.jwt_token.clear();
    std::pair<std::string, std::string> who{stored.username, stored.url};
    if (!replace_file(*path, encode_accounts(loaded.file), store_mode)) return std::nullopt;
    return who;
  }
  return std::nullopt;
}

}  // namespace api::accounts
