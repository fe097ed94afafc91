/*
 * Starts private display servers as child processes and drives them with command-line tools. A
 * start spawns the server, polls until it is ready or has ended, and only then moves the process
 * guard into the returned object. The display number read at that point feeds env(), which the
 * tools and the nested compositor run with. Window queries, input and screenshots go through
 * Xvfb::tool, which turns a non-zero exit status into an error result.
 */
#include "testkit/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/ranges.h>
#include <fstream>
#include <sstream>

#include "testkit/wait.hpp"

namespace testkit {

namespace {

// A file that can't be opened gives an empty string, which the poll in Xvfb::start takes as "not
// written yet".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

base::Result<Xvfb> Xvfb::start(int width, int height, int depth) {
  auto exe = testkit::tool("Xvfb");
  if (!exe) return std::unexpected(exe.error());
  auto dir = TempDir::create("zuvfe-xvfb");
  if (!dir) return std::unexpected(dir.error());
  const std::string fd_file = dir->path() + "/display";
  SpawnOptions o;
  // The descriptor number must match the one after -displayfd below.
  o.output_files.emplace_back(3, fd_file);
  auto child = Child::spawn({*exe, "-displayfd", "3", "-screen", "0", fmt::format("{}x{}x{}", width, height, depth),
                             "-nolisten", "tcp", "-noreset"},
                            o);
  if (!child) return std::unexpected(child.error());
  std::string number;
  // The server writes its display number once it accepts connections.
  const bool up = wait_until(
      [&] {
        const std::string s = read_file(fd_file);
        // Only the newline shows that the number is complete: "1" could be the start of "12". A
        // server that has ended stops the wait early, with number still empty, which the check
        // after the wait turns into an error.
        if (s.find('\n') == std::string::npos) return !child->running();
        number = trim(s);
        return true;
      },
      60s);  // a deadline only: a loaded machine may take long to start it
  if (!up || number.empty()) {
    const std::string err = child->err();
    return base::fail("Xvfb did not start: {}", err.empty() ? "no display number within 60 s" : err);
  }
  Xvfb x;
  x.server_.emplace(std::move(*child));
  x.display_ = ":" + number;
  return x;
}

base::Result<Weston> Weston::start_on(const Xvfb& x, int width, int height) {
  auto exe = testkit::tool("weston");
  if (!exe) return std::unexpected(exe.error());
  auto dir = TempDir::create("zuvfe-weston");
  if (!dir) return std::unexpected(dir.error());
  // The runtime folder holds the compositor's socket and is meant for its owner alone, hence mode
  // 0700.
  if (::chmod(dir->path().c_str(), 0700) != 0) return base::fail("chmod {}: {}", dir->path(), std::strerror(errno));
  Weston w;
  // A fixed name is enough, because each compositor has a runtime folder of its own.
  w.socket_ = "wayland-zuvfe";
  std::vector<std::string> argv = {*exe,
                                   "--socket=" + w.socket_,
                                   "--shell=kiosk-shell.so",
                                   "--no-config",
                                   "--idle-time=0",
                                   "--backend=x11-backend.so",
                                   "--use-pixman",
                                   fmt::format("--width={}", width),
                                   fmt::format("--height={}", height)};
  SpawnOptions o;
  o.env = x.env();
  o.env.emplace_back("XDG_RUNTIME_DIR", dir->path());
  // Keeps the compositor from picking up a Wayland session that the test itself may be running in.
  o.unset_env = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  auto child = Child::spawn(std::move(argv), o);
  if (!child) return std::unexpected(child.error());
  // The socket is there once the compositor accepts clients.
  const std::string socket = dir->path() + "/" + w.socket_;
  const bool up = wait_until([&] { return ::access(socket.c_str(), F_OK) == 0 || !child->running(); }, 60s);
  // The wait also ends when the child exits, so up alone does not prove that the compositor runs.
  if (!up || !child->running()) {
    const std::string err = child->err();
    return base::fail("weston did not start: {}", err.empty() ? "no socket within 60 s" : err);
  }
  // The folder has to move along with the process: left in the local, it would go on return and
  // take the socket with it.
  w.runtime_.emplace(std::move(*dir));
  w.server_.emplace(std::move(*child));
  return w;
}

std::vector<std::pair<std::string, std::string>> Weston::env() const {
  // Needs an object from start_on, since runtime_ is read without a check. Clients find the socket
  // by joining the first two values.
  return {{"XDG_RUNTIME_DIR", runtime_->path()}, {"WAYLAND_DISPLAY", socket_}, {"SDL_VIDEODRIVER", "wayland"}};
}

std::vector<std::pair<std::string, std::string>> Xvfb::env() const {
  return {{"DISPLAY", display_}, {"SDL_VIDEODRIVER", "x11"}};
}

void Xvfb::export_env() const {
  for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
}

base::Result<std::string> Xvfb::tool(std::vector<std::string> argv, std::chrono::milliseconds timeout) const {
  // argv must not be empty: at(0) throws then. The name is replaced by the path that was found.
  auto exe = testkit::tool(argv.at(0));
  if (!exe) return std::unexpected(exe.error());
  argv[0] = *exe;
  SpawnOptions o;
  o.env = env();
  // Built before argv is moved into run, as the error message needs it afterwards.
  const std::string shown = fmt::format("{}", fmt::join(argv, " "));
  auto r = run(std::move(argv), timeout, o);
  if (!r) return std::unexpected(r.error());
  if (r->status != 0) return base::fail("{} failed with status {}: {}", shown, r->status, trim(r->err));
  // Returned untrimmed, because screenshot gets binary samples here and the last bytes may equal a
  // space or newline.
  return r->out;
}

base::Result<std::string> Xvfb::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "xdotool");
  return tool(std::move(args));
}

base::Result<std::uint64_t> Xvfb::window_of(pid_t pid, std::chrono::milliseconds timeout) const {
  std::string found;
  base::Error last("no window yet");
  const bool ok = wait_until(
      [&] {
        auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
        // A failed search counts as "not yet", and its error is kept for the message if time runs
        // out.
        if (!r) {
          last = r.error();
          return false;
        }
        found = trim(*r);
        return !found.empty();
      },
      timeout, 50ms);
  if (!ok) return base::fail("no visible window of process {}: {}", pid, last.text());
  const auto nl = found.find('\n');
  // The search may list several windows, one per line; the first is taken. With a single line nl
  // is npos and substr keeps it whole.
  return std::strtoull(found.substr(0, nl).c_str(), nullptr, 10);
}

base::Result<Xvfb::Geometry> Xvfb::geometry(std::uint64_t window) const {
  auto r = xdotool({"getwindowgeometry", "--shell", std::to_string(window)});
  if (!r) return std::unexpected(r.error());
  Geometry g;
  std::istringstream lines(*r);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Lines have the form "WIDTH=1280". Other keys are passed over, and a key that does not appear
    // leaves its field at 0.
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

base::Result<void> Xvfb::move_pointer(int x, int y) const {
  // With --sync the tool waits for the pointer to arrive, so a click that follows lands at the new
  // place.
  auto r = xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<void> Xvfb::click(int button) const {
  auto r = xdotool({"click", std::to_string(button)});
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<void> Xvfb::key(std::string_view keysym) const {
  std::vector<std::string> args{"key", "--clearmodifiers"};
  // "Right Left" gives 0 to 5, then 6 to 10, and at becomes 11, which ends the loop. Doubled
  // spaces make empty pieces, which are skipped.
  for (std::size_t at = 0; at <= keysym.size();) {
    const std::size_t end = std::min(keysym.find(' ', at), keysym.size());
    if (end > at) args.emplace_back(keysym.substr(at, end - at));
    at = end + 1;
  }
  auto r = xdotool(std::move(args));
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<void> Xvfb::type(std::string_view text) const {
  auto r = xdotool({"type", "--delay", "20", std::string(text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::uint32_t Xvfb::Image::pixel(int x, int y) const {
  // The caller keeps x and y inside the image. With width 4, pixel (1, 2) starts at (2 * 4 + 1) *
  // 3 = 27.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
}

base::Result<Xvfb::Image> parse_ppm(std::string_view b) {
  std::size_t pos = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < b.size() && std::isspace(static_cast<unsigned char>(b[pos]))) ++pos;
      if (pos < b.size() && b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
        // Back to the top, since more white space or another comment line may follow.
        continue;
      }
      break;
    }
    // At the end of the input the token is empty; atoi makes it 0, which the header checks refuse.
    const std::size_t start = pos;
    while (pos < b.size() && !std::isspace(static_cast<unsigned char>(b[pos]))) ++pos;
    return std::string(b.substr(start, pos - start));
  };
  if (token() != "P6") return base::fail("not a binary PPM");
  Xvfb::Image img;
  img.width = std::atoi(token().c_str());
  img.height = std::atoi(token().c_str());
  if (std::atoi(token().c_str()) != 255) return base::fail("PPM is not 8-bit");
  // Exactly one, because the first sample may itself have the value of a space or newline.
  ++pos;  // one white-space byte before the samples
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height * 3;
  // Checked before any sample is copied; a 2 by 2 image needs 12 bytes after the header. Bytes
  // beyond that are ignored.
  if (img.width <= 0 || img.height <= 0 || b.size() < pos + n) return base::fail("PPM is truncated");
  img.rgb.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return img;
}

base::Result<Xvfb::Image> Xvfb::screenshot(std::optional<std::uint64_t> window) const {
  // Depth 8 gives the maximum value of 255 that parse_ppm insists on.
  auto r = tool({"/usr/bin/import", "-display", display_, "-window", window ? std::to_string(*window) : "root",
                 "-depth", "8", "ppm:-"});
  if (!r) return std::unexpected(r.error());
  return parse_ppm(*r);
}

base::Result<void> Xvfb::screenshot_png(const std::string& path, std::optional<std::uint64_t> window) const {
  // The tool writes the file itself, and the "png:" prefix sets the format whatever the extension
  // of path.
  auto r = tool({"/usr/bin/import", "-display", display_, "-window", window ? std::to_string(*window) : "root",
                 "png:" + path});
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<std::string> Xvfb::clipboard_text() const {
  return tool({"xclip", "-selection", "clipboard", "-o"}, 10s);
}

base::Result<Child> Xvfb::own_clipboard(std::string_view text) const {
  auto exe = testkit::tool("xclip");
  if (!exe) return std::unexpected(exe.error());
  SpawnOptions o;
  o.env = env();
  o.stdin_text = std::string(text);
  // With -quiet xclip stays in the foreground, so the returned guard holds the process that owns
  // the selection, not a parent that has already exited.
  auto child = Child::spawn({*exe, "-selection", "clipboard", "-i", "-quiet"}, o);
  if (!child) return std::unexpected(child.error());
  // Owned once a reader sees the text.
  const bool ok = wait_until(
      [&] {
        auto now = clipboard_text();
        // A failed read only means another try, as there may be no owner yet.
        return now && *now == text;
      },
      10s, 50ms);
  if (!ok) return base::fail("xclip did not take the clipboard: {}", child->err());
  return std::move(*child);
}

}  // namespace testkit
