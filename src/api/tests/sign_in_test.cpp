// Signing in: the form's checks and URL normalisation, and the real exchange
// with the stand-in server, which stores the account under a throw-away HOME.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/login.hpp"
#include "api/accounts/store.hpp"
#include "client_fixture.hpp"
#include "zuvfe_test/prerequisite.hpp"
#include "zuvfe_test/program.hpp"

// Exercises sign-in from the outside: first refusals reached with placeholder hosts, then a
// running server whose login replies some tests replace through fault(). The fixture gives each
// test its own HOME, so a test can look at the account file directly and tell what a sign-in left
// on disk. The last test goes further and has a separate program sign in, using a small spawn
// helper. That helper hands environ to the child, which is how the child gets the temporary HOME.
extern char** environ;

namespace sign_in_test {

namespace fs = std::filesystem;

TEST(SignInForm, ChecksRunInOrderAndUrlsAreNormalised) {
  // Rows with several bad fields pin the order of the checks: user "u" with an empty password and
  // an empty URL must report the password. The no-break space U+00A0 counts as blank when the URL
  // is trimmed, and it and U+3000 count as whitespace inside one.
  struct Case {
    const char* user;
    const char* password;
    const char* url;
    const char* error;
  } refusals[] = {
      {"  \t", "pw", "http://h", "username is required"},
      {"u", "", "", "password is required"},
      {"u", "pw", " \u00a0 ", "server URL is required"},
      {"u", "pw", "http://my host", "server URL cannot contain whitespace"},
      {"u", "pw", "http://host\u00a0x", "server URL cannot contain whitespace"},
      {"u", "pw", "http://host\u3000x", "server URL cannot contain whitespace"},
      {"u", "pw", "ftp://host", "unsupported URL scheme 'ftp'"},
      {"u", "pw", "://host", "unsupported URL scheme ''"},
      {"u", "pw", "http://", "server URL must include a host"},
      {"u", "pw", "HTTP:////", "server URL must include a host"},
  };
  for (const Case& c : refusals) {
    auto result = api::accounts::login_to_server(c.user, c.password, c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().text(), c.error) << c.url;
  }
  struct Url {
    const char* in;
    const char* out;
  } urls[] = {
      {" media.example.org/", "https://media.example.org"},
      {"HTTPS://Media.Example.org/Base//", "https://Media.Example.org/Base"},
      {"http:///path", "http:///path"},
      {"http://h:8080", "http://h:8080"},
  };
  for (const Url& u : urls) {
    auto out = api::accounts::normalise_server_url(u.in);
    ASSERT_TRUE(out) << u.in << ": " << out.error().text();
    EXPECT_EQ(*out, u.out);
  }
}

class SignIn : public api::testkit::ClientTest {
protected:
  // HOME must change before the base set-up runs, so that whatever it starts or reads already sees
  // the temporary directory.
  void SetUp() override {
    // The value is copied because the pointer from getenv may not survive the later setenv.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    std::string tmpl = (fs::temp_directory_path() / "zuvfe-signin-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the real path is known only after it returns and home_
    // is assigned from the changed buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ClientTest::SetUp();
  }
  // Undoes SetUp in reverse: the base finishes while the temporary HOME still exists, then HOME is
  // restored, and only then is the directory deleted.
  void TearDown() override {
    ClientTest::TearDown();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(home_);
  }
  // Reads the raw file and not the store's own view of it. A missing file gives an empty string,
  // so checking that some text is absent proves something only if the file is known to exist.
  std::string store_text() const {
    std::ifstream in(home_ / ".zuv" / "accounts.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path home_;
  // Empty means HOME was not set at all, which TearDown restores with unsetenv; a HOME set to ""
  // is kept as an empty string.
  std::optional<std::string> old_home_;
};

TEST_F(SignIn, StoresTheTrimmedUserAndNormalisedUrlAsActive) {
  auto result = api::accounts::login_to_server("  admin ", "admin-pass", " " + server_->base_url() + "//");
  ASSERT_TRUE(result) << result.error().text();
  auto active = api::accounts::active_account();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->username, "admin");
  EXPECT_EQ(active->url, server_->base_url());
  EXPECT_FALSE(active->jwt_token.empty());
  EXPECT_EQ(store_text().find("admin-pass"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".zuv" / "accounts.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The stored token works for authorised calls.
  api::ServerAuth session{active->url, "Bearer " + active->jwt_token};
  EXPECT_TRUE(api::get_json<api::MeResponse>(session, "/api/me"));
  // An expired token is cleared, the account stays listed and active.
  auto cleared = api::accounts::clear_active_token();
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(api::accounts::active_account());
  // The match includes the space after the colon, so it depends on how the store lays out its JSON
  // as well as on the token being blanked.
  EXPECT_NE(store_text().find("\"jwt_token\": \"\""), std::string::npos);
}

TEST_F(SignIn, RefusalsAndOddRepliesGiveTheirTexts) {
  auto wrong = api::accounts::login_to_server("admin", "wrong", server_->base_url());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().text().starts_with("login failed: ")) << wrong.error().text();
  EXPECT_EQ(wrong.error().text().find("HTTP"), std::string::npos) << wrong.error().text();

  // A body that is a JSON string is shown decoded, an object is shown as sent but trimmed, and
  // line breaks become spaces. The escapes in the token rows sit in raw literals, so they turn
  // into control characters only when the reply's JSON is parsed.
  struct Case {
    int status;
    const char* body;
    std::string error;
  } cases[] = {
      {400, R"("bad \"name\"")", "login failed: bad \"name\""},
      {401, "  {\"error\": \"no\"}\n", "login failed: {\"error\": \"no\"}"},
      {500, "", "login failed: "},
      {200, R"({"token": ""})", "login succeeded but no token was returned"},
      {200, R"({"token": "tok\r\nX-Injected: 1"})", "login succeeded but the server's token holds a control character"},
      {200, R"({"token": "tok\u0000"})", "login succeeded but the server's token holds a control character"},
      {200, R"({"token": "\u007f"})", "login succeeded but the server's token holds a control character"},
      {500, "first line\nsecond line", "login failed: first line second line"},
      {400, R"("one\ntwo")", "login failed: one two"},
  };
  for (const Case& c : cases) {
    // The body travels as a string inside the fault's own JSON, so it is escaped once more here:
    // {"token": ""} becomes "{\"token\": \"\"}". Doubled braces are fmt's way of writing a literal
    // one.
    fault(fmt::format(R"({{"method":"POST","path":"/api/login","status":{},"body":{}}})", c.status,
                      [&] {
                        std::string out = "\"";
                        for (char ch : std::string_view(c.body)) {
                          if (ch == '"' || ch == '\\') out += '\\';
                          // JSON strings may not hold a raw line break. It is the only raw control
                          // character in the table; a row with another would need its own branch.
                          if (ch == '\n') {
                            out += "\\n";
                            continue;
                          }
                          out += ch;
                        }
                        return out + "\"";
                      }()));
    auto result = api::accounts::login_to_server("admin", "admin-pass", server_->base_url());
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().text(), c.error);
  }
  // Both replies are valid JSON without a usable token, and the message must point at the cause:
  // the null value or the absent "token" key. These bodies hold no backslash or line break, so
  // escaping quotes is enough.
  for (auto [body, names] : {std::pair{R"({"token": null})", "null"}, std::pair{R"({"other": 1})", "token"}}) {
    fault(fmt::format(R"({{"method":"POST","path":"/api/login","status":200,"body":{}}})",
                      std::string("\"") + [&] {
                        std::string out;
                        for (char ch : std::string_view(body)) {
                          if (ch == '"') out += '\\';
                          out += ch;
                        }
                        return out;
                      }() + "\""));
    auto result = api::accounts::login_to_server("admin", "admin-pass", server_->base_url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("unexpected login response: ")) << result.error().text();
    EXPECT_NE(result.error().text().find(names), std::string::npos) << result.error().text();
  }
  // Checked after all the replies above, so a single one that stored an account would show here.
  EXPECT_FALSE(fs::exists(home_ / ".zuv" / "accounts.json"));
  // With no HTTP reply at all the prefix is "login request failed: ", distinct from "login failed:
  // " for a reply that refuses.
  auto nowhere = api::accounts::login_to_server("admin", "admin-pass", "http://127.0.0.1:1");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().text().starts_with("login request failed: ")) << nowhere.error().text();
}

TEST_F(SignIn, ALongRefusalIsCutInItsText) {
  client_cuts_replies_ = true;
  fault(R"({"method":"POST","path":"/api/login","status":500,"body_size":10485000})");
  auto result = api::accounts::login_to_server("admin", "admin-pass", server_->base_url());
  ASSERT_FALSE(result);
  // Compared in part so that a failure does not print megabytes.
  EXPECT_EQ(result.error().text().substr(0, 300), "login failed: " + std::string(199, 'x') + "\u2026");
}

// A token longer than a request line can carry would be stored and then sent
// with every call, each failing: it is refused like one with a control
// character, and nothing is stored. One that just fits is kept.
TEST_F(SignIn, ATokenTooLongToSendIsRefusedAndNothingStored) {
  // 65,515 and 65,514 sit on either side of the limit. The kept size has to come last, because the
  // file it leaves would break the absence check of any refused size after it.
  struct Case {
    std::size_t size;
    bool kept;
  } cases[] = {{1 << 20, false}, {65'515, false}, {65'514, true}};
  for (const Case& c : cases) {
    no_faults();
    fault(fmt::format(R"({{"method":"POST","path":"/api/login","status":200,"body":"{{\"token\": \"{}\"}}"}})",
                      std::string(c.size, 't')));
    auto result = api::accounts::login_to_server("admin", "admin-pass", server_->base_url());
    EXPECT_EQ(fs::exists(home_ / ".zuv" / "accounts.json"), c.kept) << c.size;
    if (c.kept) {
      ASSERT_TRUE(result) << result.error().text();
      // The full length must come back, which rules out a token cut to fit.
      EXPECT_EQ(api::accounts::active_account()->jwt_token.size(), c.size);
      continue;
    }
    ASSERT_FALSE(result) << c.size;
    EXPECT_EQ(result.error().text(),
              fmt::format("login succeeded but the server's token is too long to send ({} bytes, at most 65514)", c.size));
  }
}

// Runs a program with posix_spawn; gives its exit status and standard output.
std::pair<int, std::string> run_program(std::vector<std::string> args) {
  // The child writes to fds[1] and the parent reads from fds[0]; only standard output is captured.
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is taken by value and so stays alive and
  // writable through the spawn. The list must end in a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args must start with a path to the program. It returns an
  // error number, kept in rc until the pipe is closed.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading ends only when no write end is open, which is why the parent closed its own first.
  // Draining before waitpid matters too: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc != 0) return {-1, std::string("cannot start ") + args[0]};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(SignIn, SelfSignedCertificateIsRefused) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0)
    ZUVFE_MISSING_PREREQUISITE() << "openssl is not installed (needed to make a certificate)";
  const fs::path cert = home_ / "cert.pem", key = home_ / "key.pem";
  std::string make = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '{}' -out '{}' >/dev/null 2>&1",
      key.string(), cert.string());
  ASSERT_EQ(std::system(make.c_str()), 0);
  api::testkit::DevServerOptions options;
  options.extra_args = {"--tls-cert", cert.string(), "--tls-key", key.string()};
  auto tls = api::testkit::DevServer::start(options);
  ASSERT_TRUE(tls) << tls.error().text();
  ASSERT_TRUE(tls->base_url().starts_with("https://")) << tls->base_url();
  auto result = api::accounts::login_to_server("admin", "admin-pass", tls->base_url());
  ASSERT_FALSE(result);
  // Refused for the certificate, not for any other failure of the request.
  EXPECT_TRUE(result.error().text().starts_with("login request failed: SSL certificate problem: "))
      << result.error().text();
  EXPECT_FALSE(fs::exists(home_ / ".zuv" / "accounts.json"));

  // The control: the same server, its certificate in the system's bundle, signs in.
  const std::string probe = zuvfe_test::program("zuvfe_api_login_probe");
  ASSERT_FALSE(probe.empty()) << "the build tree is unknown (ZUVFE_BUILD_DIR)";
  auto [status, out] = run_program({probe, cert.string(),
                                    tls->base_url(), "admin", "admin-pass"});
  // Status 3 is taken as the probe lacking the rights it needs, so it counts as a missing
  // prerequisite and not as a failed sign-in.
  if (status == 3) ZUVFE_MISSING_PREREQUISITE() << "root, to trust a certificate in a private mount namespace: " << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "signed in\n");
  // The same path was absent before the probe ran, so the probe's sign-in created the file.
  EXPECT_TRUE(fs::exists(home_ / ".zuv" / "accounts.json"));
}

}  // namespace sign_in_test
