// The account store under a throw-away HOME: written form, replacement rules,
// file modes, failure texts, and what happens to unusable files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/accounts/store.hpp"
#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"

namespace fs = std::filesystem;
namespace acc = api::accounts;

namespace account_store_test {

// Reads the bytes as they are, so comparisons are exact. A file that cannot be opened reads as an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folder first, so a test can plant a store before anything was saved. The
// unnamed stream closes at the end of its statement, so the text is written out before the caller
// goes on.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The mask drops the file type bits and keeps the permissions: a private regular file gives 0600,
// not 0100600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class AccountStore : public ::testing::Test {
protected:
  // The old HOME is remembered before it is replaced. mkdtemp writes the folder's real name over
  // the six X's in place, which is why it gets the string's writable buffer and `tmpl` is read
  // only afterwards.
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    std::string tmpl = (fs::temp_directory_path() / "zuvfe-accounts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
  }
  // A HOME that was not set is removed again rather than left empty, so later tests in the process
  // start from the environment this one found.
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home_);
  }
  fs::path file() const { return home_ / ".zuv" / "accounts.json"; }

  fs::path home_;
  // Empty when HOME was not set, which differs from a HOME set to "".
  std::optional<std::string> old_home_;
};

const api::Account ann{"ann", "http://127.0.0.1:8080", "tok-1"};

// Starts with no folder at all: reading finds no account, and the first save makes both the folder
// and the file.
TEST_F(AccountStore, FirstSignInWritesThePrivateFile) {
  EXPECT_EQ(acc::accounts_path().value(), home_.string() + "/.zuv/accounts.json");
  EXPECT_EQ(acc::active_account(), std::nullopt);
  ASSERT_TRUE(acc::save_account(ann));
  // Compares every byte: the indentation, the order of the members and the missing line break at
  // the end are all part of the written form.
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"username\": \"ann\",\n"
            "      \"url\": \"http://127.0.0.1:8080\",\n"
            "      \"jwt_token\": \"tok-1\"\n"
            "    }\n"
            "  ],\n"
            "  \"active\": \"ann@http://127.0.0.1:8080\"\n"
            "}");
  // The file holds tokens, so neither it nor its folder may be open to other users.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(home_ / ".zuv"), 0700u);
  EXPECT_EQ(acc::active_account(), ann);
  // Nothing but the store is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home_ / ".zuv")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"accounts.json"});
}

TEST_F(AccountStore, EmptyStoreAndNullActiveAreWrittenAsSuch) {
  EXPECT_EQ(acc::encode_accounts({}), "{\n  \"accounts\": [],\n  \"active\": null\n}");
  // The key is the user name, "@" and the address, with nothing escaped: an "@" inside the name
  // simply stays.
  EXPECT_EQ(acc::account_key({"a@b", "https://h/p", ""}), "a@b@https://h/p");
}

// An account is known by its name and address together. The same name on another server is a new
// entry, while a second save of `ann` replaces entry 0 with the new token and makes it active
// again.
TEST_F(AccountStore, SignInsReplaceInPlaceOrAppend) {
  const api::Account bob{"bob", ann.url, "tok-b"};
  const api::Account ann_elsewhere{"ann", "https://other", "tok-o"};
  ASSERT_TRUE(acc::save_account(ann));
  ASSERT_TRUE(acc::save_account(bob));
  ASSERT_TRUE(acc::save_account(ann_elsewhere));
  api::Account ann2 = ann;
  ann2.jwt_token = "tok-2";
  ASSERT_TRUE(acc::save_account(ann2));

  auto stored = api::read_json<api::AccountsFile>(slurp(file())).value();
  EXPECT_EQ(stored.accounts, (std::vector<api::Account>{ann2, bob, ann_elsewhere}));
  EXPECT_EQ(stored.active, "ann@http://127.0.0.1:8080");
  EXPECT_EQ(acc::active_account(), ann2);
}

TEST_F(AccountStore, ActiveNeedsAMatchingKeyAndAToken) {
  // Two entries share the key "ann@h" and only the second has a token. The text stops after the
  // list so that a case can add its own `active`. The search must go past the tokenless match to
  // the usable one.
  const std::string two = R"({"accounts":[{"username":"ann","url":"h","jwt_token":""},{"username":"ann","url":"h","jwt_token":"t"}],)";
  const std::pair<std::string, std::optional<api::Account>> cases[] = {
      {R"({"accounts":[{"username":"ann","url":"h","jwt_token":"t"}]})", std::nullopt},
      {R"({"accounts":[{"username":"ann","url":"h","jwt_token":"t"}],"active":null})", std::nullopt},
      {R"({"accounts":[{"username":"ann","url":"h","jwt_token":"t"}],"active":"ANN@h"})", std::nullopt},
      {R"({"accounts":[{"username":"ann","url":"h","jwt_token":""}],"active":"ann@h"})", std::nullopt},
      {two + R"("active":"ann@h"})", api::Account{"ann", "h", "t"}},
      {R"({"accounts":[{"username":"ann","url":"h","jwt_token":"t","extra":1}],"active":"ann@h","v":2})",
       api::Account{"ann", "h", "t"}},
      {R"({"accounts":[{"username":"ann","url":"h"}],"active":"ann@h"})", std::nullopt},
      {"not json", std::nullopt},
      {"{\"accounts\":[],\"active\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    spit(file(), text);
    EXPECT_EQ(acc::active_account(), want) << text;
  }
}

// Only the token is blanked; the entry, its place and `active` stay. That is why active_account
// finds nothing while the stored key still names ann.
TEST_F(AccountStore, ClearingTheTokenKeepsTheAccount) {
  const api::Account bob{"bob", ann.url, "tok-b"};
  ASSERT_TRUE(acc::save_account(bob));
  // Saved last, so ann is the active account although she is second in the list.
  ASSERT_TRUE(acc::save_account(ann));
  auto who = acc::clear_active_token();
  ASSERT_TRUE(who);
  EXPECT_EQ(who->first, "ann");
  EXPECT_EQ(who->second, ann.url);
  EXPECT_EQ(acc::active_account(), std::nullopt);
  auto stored = api::read_json<api::AccountsFile>(slurp(file())).value();
  EXPECT_EQ(stored.accounts, (std::vector<api::Account>{bob, {"ann", ann.url, ""}}));
  EXPECT_EQ(stored.active, "ann@" + ann.url);
  EXPECT_EQ(mode_of(file()), 0600u);

  // Signing in again brings the token back in the same place.
  ASSERT_TRUE(acc::save_account(ann));
  EXPECT_EQ(acc::active_account(), ann);
  EXPECT_EQ(api::read_json<api::AccountsFile>(slurp(file())).value().accounts.at(1), ann);
}

TEST_F(AccountStore, ClearingWithoutAStoreOrActiveGivesNothing) {
  EXPECT_EQ(acc::clear_active_token(), std::nullopt);
  // The active key matches no entry. The text is in compact form, so even a rewrite with the same
  // content would show up as a changed layout in the comparison below.
  spit(file(), R"({"accounts":[{"username":"ann","url":"h","jwt_token":"t"}],"active":"bob@h"})");
  const std::string before = slurp(file());
  EXPECT_EQ(acc::clear_active_token(), std::nullopt);
  EXPECT_EQ(slurp(file()), before);
}

// A save decodes the old file into the declared fields and writes those back, so anything else is
// dropped: bob survives, his "x" and the outer "y" do not.
TEST_F(AccountStore, UndeclaredKeysDisappearOnTheNextWrite) {
  spit(file(), R"({"accounts":[{"username":"bob","url":"h","jwt_token":"t","x":1}],"active":null,"y":[1]})");
  ASSERT_TRUE(acc::save_account(ann));
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("\"y\""), std::string::npos);
  EXPECT_EQ(api::read_json<api::AccountsFile>(text).value().accounts.size(), 2u);
}

// A store that cannot be decoded does not block signing in: it is moved aside byte for byte and a
// new one starts with the account being saved.
TEST_F(AccountStore, UnusableStoreIsKeptAsideNotLost) {
  const std::string cases[] = {
      "{\"accounts\": [ {\"username\": \"bob\"",                               // cut short
      R"({"active":"bob@h"})",                                                 // no accounts
      R"({"accounts":null})",                                                  // null accounts
      "{\"accounts\":[{\"username\":\"b\xFF\",\"url\":\"h\",\"jwt_token\":\"t\"}]}",  // not UTF-8
  };
  for (const std::string& old : cases) {
    spit(file(), old);
    ASSERT_TRUE(acc::save_account(ann)) << old;
    // `+=` extends the file name itself, giving accounts.json.bad; `/` would name a child of the
    // file.
    EXPECT_EQ(slurp(fs::path(file()) += ".bad"), old);
    auto stored = api::read_json<api::AccountsFile>(slurp(file())).value();
    EXPECT_EQ(stored.accounts, std::vector<api::Account>{ann});
    // Removed so that the next round can only find a copy it made itself.
    fs::remove(fs::path(file()) += ".bad");
  }
}

TEST_F(AccountStore, ReadersNeverSeeAHalfWrittenFile) {
  ASSERT_TRUE(acc::save_account(ann));
  // What a write cut off half-way leaves behind: a partial sibling temporary file.
  spit(home_ / ".zuv" / "accounts.json.tmp-ABC123", "{\"accounts\": [");
  // The leftover is ignored by the reader, and the save below is not hindered by it either.
  EXPECT_EQ(acc::active_account(), ann);
  const api::Account bob{"bob", "http://h", "tok-b"};
  ASSERT_TRUE(acc::save_account(bob));
  EXPECT_EQ(acc::active_account(), bob);
}

TEST_F(AccountStore, FailureTexts) {
  // The folder cannot be made: HOME is a plain file.
  const fs::path plain = home_ / "plain";
  spit(plain, "x");
  ::setenv("HOME", plain.c_str(), 1);
  auto r = acc::save_account(ann);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed to create " + plain.string() + "/.zuv: Not a directory");

  // The old store cannot be moved aside: its place is taken by a non-empty folder.
  ::setenv("HOME", home_.c_str(), 1);
  // Not JSON, so the save has to move it aside before it can write.
  spit(file(), "garbage");
  // Creating "keep" turns accounts.json.bad into a folder, and a file cannot be renamed over a
  // folder.
  spit(fs::path(file()) += ".bad/keep", "x");
  r = acc::save_account(ann);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed to write accounts file: Is a directory");
  // A failed move must leave the old store where it was, not write over it.
  EXPECT_EQ(slurp(file()), "garbage");
}

TEST_F(AccountStore, HomeMissingEmptyOrNotUnicode) {
  // The upload queue finds its file the same way.
  EXPECT_EQ(api::uploads::queue_path().value(), home_.string() + "/.zuv/uploads.json");
  // The cast gives all three list elements the type const char*; a bare nullptr would keep the
  // list's type from being deduced.
  for (const char* home : {static_cast<const char*>(nullptr), "", "/tmp/\xFF\xFE"}) {
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(acc::accounts_path().error().text(), "HOME is not set");
    EXPECT_EQ(api::uploads::queue_path().error().text(), "HOME is not set");
    auto r = acc::save_account(ann);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HOME is not set");
    EXPECT_EQ(acc::active_account(), std::nullopt);
    EXPECT_EQ(acc::clear_active_token(), std::nullopt);
  }
  // The save must not have made a folder from the unusable name.
  EXPECT_FALSE(fs::exists("/tmp/\xFF\xFE"));
}

// Both threads read, change and write the same file. Without mutual exclusion one could write back
// a stale copy and lose either bob or the cleared token.
TEST_F(AccountStore, SignInAndTokenClearingAtOnceBothTakeEffect) {
  const api::Account bob{"bob", ann.url, "tok-b"};
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(home_ / ".zuv");
    ASSERT_TRUE(acc::save_account(ann));
    std::thread signer([&] { ASSERT_TRUE(acc::save_account(bob)); });
    std::thread clearer([&] { acc::clear_active_token(); });
    signer.join();
    clearer.join();
    auto stored = api::read_json<api::AccountsFile>(slurp(file())).value();
    ASSERT_EQ(stored.accounts.size(), 2u) << "round " << round;
    // True in either order, since clearing a token leaves `active` alone.
    EXPECT_EQ(stored.active, "bob@" + ann.url);
    // Ann is entry 0, saved before the threads start. If the clearing runs first, ann is active
    // and loses her token; if the sign-in runs first, bob is active and loses his. Exactly one
    // token must be gone.
    const bool ann_cleared = stored.accounts[0].jwt_token.empty() && stored.accounts[1].jwt_token == "tok-b";
    const bool bob_cleared = stored.accounts[0].jwt_token == "tok-1" && stored.accounts[1].jwt_token.empty();
    EXPECT_TRUE(ann_cleared || bob_cleared) << "round " << round;
  }
}

}  // namespace account_store_test
