#include "walk_kit.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "http.hpp"
#include "testkit/wait.hpp"

namespace walk {

namespace fs = std::filesystem;

std::string build_dir() {
  const char* dir = std::getenv("ZUVFE_BUILD_DIR");
  return dir ? dir : "";
}

std::string client_binary() { return build_dir() + "/src/zuvfe"; }

fs::path artefacts(const fs::path& sub) {
  fs::path p = fs::path(build_dir()) / "artefacts" / sub;
  fs::create_directories(p);
  return p;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_token(const fs::path& home) {
  const std::string text = slurp(home / ".zuv" / "accounts.json");
  return text.find("\"jwt_token\"") != std::string::npos && text.find("\"jwt_token\": \"\"") == std::string::npos;
}

base::Result<void> wait_signed_in(const fs::path& home, const std::string& base_url, std::string_view user,
                                  std::string_view password, std::chrono::milliseconds timeout) {
  if (!testkit::wait_until([&] { return has_token(home); }, timeout))
    return base::fail("no token was stored under {}", home.string());
  auto admin = api::testkit::sign_in(base_url, user, password);
  if (!admin) return std::unexpected(admin.error());
  std::string log;
  const bool asked = testkit::wait_until(
      [&] {
        auto reply = api::testkit::http_request("GET", base_url + "/__control/log", *admin);
        if (reply) log = reply->body;
        return log.find("\"/api/movies\"") != std::string::npos;
      },
      timeout, 50ms);
  if (!asked) return base::fail("the client never asked for the movie list; the server's log:\n{}", log);
  return {};
}

std::size_t colours(const testkit::Xvfb::Image& image, int x0, int y0, int x1, int y1, int step) {
  std::set<std::uint32_t> seen;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); y += step)
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); x += step) seen.insert(image.pixel(x, y));
  return seen.size();
}

std::size_t colours(const testkit::Xvfb::Image& image, int step) {
  return colours(image, 0, 0, image.width, image.height, step);
}

base::Result<ClientWindow> ClientWindow::start(const std::string& home, const Env& env, int width, int height) {
  auto x = testkit::Xvfb::start(width, height);
  if (!x) return std::unexpected(x.error());
  testkit::SpawnOptions spawn;
  spawn.env = x->env();
  spawn.env.emplace_back("HOME", home);
  // The system's D-Bus library keeps a buffer for the life of the process.
  spawn.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  spawn.env.insert(spawn.env.end(), env.begin(), env.end());
  auto client = testkit::Child::spawn({client_binary(), "--cpu"}, spawn);
  if (!client) return std::unexpected(client.error());
  auto window = x->window_of(client->pid(), 30s);
  if (!window) return base::fail("{}\n{}", window.error().text(), client->err());
  return ClientWindow{std::move(*x), std::move(*client), *window};
}

base::Result<void> ClientWindow::click(int px, int py) const {
  auto g = x.geometry(window);
  if (!g) return std::unexpected(g.error());
  if (auto r = x.move_pointer(g->x + px, g->y + py); !r) return r;
  if (auto r = x.click(1); !r) return r;
  return x.move_pointer(g->x + 5, g->y + g->height - 5);
}

base::Result<void> ClientWindow::sign_in(std::string_view server, std::string_view user,
                                         std::string_view password) const {
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"shift+Tab", {}}, {"ctrl+a", server}, {"Tab", user}, {"Tab", password}, {"Return", {}}};
  for (const auto& [keys, text] : steps) {
    if (auto r = x.key(keys); !r) return r;
    if (!text.empty())
      if (auto r = x.type(text); !r) return r;
  }
  return {};
}

std::optional<testkit::Xvfb::Image> ClientWindow::wait_drawn(std::chrono::milliseconds timeout) const {
  std::optional<testkit::Xvfb::Image> shot;
  const bool drawn = testkit::wait_until(
      [&] {
        auto s = x.screenshot(window);
        if (!s) return false;
        shot = std::move(*s);
        return colours(*shot) > 8;
      },
      timeout);
  return drawn ? shot : std::nullopt;
}

std::optional<testkit::Xvfb::Image> ClientWindow::settle(std::chrono::milliseconds timeout, const Settle& how) const {
  std::optional<testkit::Xvfb::Image> last;
  int same = 0;
  const bool settled = testkit::wait_until(
      [&] {
        auto s = x.screenshot(window);
        if (!s) return false;
        same = last && s->rgb == last->rgb ? same + 1 : 0;
        last = std::move(*s);
        return same + 1 >= how.agreeing && (how.unlike == nullptr || last->rgb != *how.unlike);
      },
      timeout, how.every);
  return settled ? last : std::nullopt;
}

base::Result<void> ClientWindow::keep(const fs::path& file) const { return x.screenshot_png(file.string(), window); }

base::Result<ClientTerminal> ClientTerminal::start(const std::string& home, int columns, int rows) {
  const std::string command =
      client_binary() + " --tui 2>" + home + "/client.log; echo \"exit status $?\"; sleep 60";
  auto t = testkit::Tmux::start({"sh", "-c", command}, columns, rows,
                                {{"HOME", home}, {"TERM", "xterm-256color"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  if (!t) return std::unexpected(t.error());
  return ClientTerminal{std::move(*t)};
}

base::Result<ClientTerminal> ClientTerminal::start_signed_in(const std::string& home, std::string_view server,
                                                             std::string_view user, std::string_view password) {
  auto t = start(home);
  if (!t) return t;
  t->wait_for("sign in to your media server");
  if (auto r = t->sign_in(server, user, password); !r) return std::unexpected(r.error());
  t->wait_for("Continue watching");
  return t;
}

base::Result<void> ClientTerminal::sign_in(std::string_view server, std::string_view user,
                                           std::string_view password) const {
  const std::vector<std::string> steps[] = {{"BTab"},
                                            {"C-a"},
                                            {"-l", std::string(server)},
                                            {"Tab"},
                                            {"-l", std::string(user)},
                                            {"Tab"},
                                            {"-l", std::string(password)},
                                            {"Enter"}};
  for (const auto& keys : steps)
    if (auto r = tmux.send_keys(keys); !r) return r;
  return {};
}

std::string ClientTerminal::wait_for(std::string_view text) const {
  auto [found, screen] = tmux.wait_for(text, 20s);
  EXPECT_TRUE(found) << "waiting for \"" << text << "\", the screen shows:\n" << screen;
  return screen;
}

void ClientTerminal::wait_gone(std::string_view text) const {
  std::string screen;
  const bool gone = testkit::wait_until(
      [&] {
        auto s = tmux.capture();
        if (!s) return false;
        screen = std::move(*s);
        return screen.find(text) == std::string::npos;
      },
      20s);
  EXPECT_TRUE(gone) << "waiting for \"" << text << "\" to go, the screen shows:\n" << screen;
}

base::Result<void> ClientTerminal::keep(const fs::path& file) const {
  auto screen = tmux.capture();
  if (!screen) return std::unexpected(screen.error());
  std::ofstream out(file);
  out << *screen;
  if (!out.flush()) return base::fail("cannot write {}", file.string());
  return {};
}

base::Result<void> ClientTerminal::bytes(std::string_view raw) const {
  std::vector<std::string> keys{"-H"};
  for (unsigned char c : raw) {
    static constexpr char hex[] = "0123456789abcdef";
    keys.push_back(std::string{hex[c >> 4], hex[c & 15]});
  }
  return tmux.send_keys(keys);
}

base::Result<void> ClientTerminal::ctrl_digit(char d) const {
  return bytes(std::string("\x1b[") + std::to_string(static_cast<int>(d)) + ";5u");
}

base::Result<void> ClientTerminal::click_on(const std::string& screen, std::string_view text,
                                            std::size_t columns) const {
  const std::size_t at = screen.find(text);
  if (at == std::string::npos) return base::fail("\"{}\" is not on the screen", text);
  std::size_t row = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (screen[i] == '\n') {
      ++row;
      line_start = i + 1;
    }
  std::size_t column = 1 + columns;
  for (std::size_t i = line_start; i < at; ++i)
    if ((static_cast<unsigned char>(screen[i]) & 0xC0) != 0x80) ++column;
  const std::string pos = std::to_string(column) + ";" + std::to_string(row);
  return bytes("\x1b[<0;" + pos + "M\x1b[<0;" + pos + "m");
}

}  // namespace walk
