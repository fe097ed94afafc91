/*
 * Finds a face for characters that the chosen font cannot draw, and turns outlines of such faces
 * into coverage bitmaps. A lookup goes from the per-character cache to the faces already loaded,
 * then to the external matcher program, then to the pending files, and stops at the first face
 * with the glyph. FallbackState keeps the faces, cache and pending list under one mutex, and the
 * private helpers expect it to be held. Faces are only appended while the state lives, so cached
 * indexes and returned pointers stay valid as long as it does. Rasterising is separate: it
 * flattens an outline into line segments and accumulates their signed area.
 */
#include "gfx/font/fallback.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/numeric.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace gfx::font::fallback {

namespace {

// An environment variable that is set and holds valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!base::utf8::valid(s)) return std::nullopt;
  return s;
}

// Resolves symbolic links and relative parts so that two names of one file share a key. A path
// that cannot be resolved is used as it stands.
std::string canonical_key(const std::string& path) {
  std::error_code ec;
  auto canon = std::filesystem::canonical(path, ec);
  if (ec) return path;
  return base::utf8::replace_invalid(canon.string());
}

}  // namespace

bool is_last_resort(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  // The length check comes first because the loop reads exactly ten characters.
  // "/x/LastResort.otf" has the stem "LastResort" and passes.
  if (stem.size() != 10 || !base::utf8::valid(stem)) return false;
  static constexpr char word[] = "lastresort";
  for (std::size_t i = 0; i < 10; ++i) {
    char c = stem[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Only stores the settings; files are opened and the matcher is run on demand by find.
FallbackState::FallbackState(std::vector<std::string> pending, std::string matcher,
                             std::chrono::milliseconds matcher_limit)
    : pending_(std::move(pending)), matcher_(std::move(matcher)), matcher_limit_(matcher_limit) {}

FallbackState::~FallbackState() {
  for (auto& e : faces_) {
    // The face reads straight from the mapping, so it must go before the munmap. Registered faces
    // have a null map and own their bytes.
    e.face.reset();
    if (e.map) munmap(const_cast<void*>(e.map), e.map_len);
  }
}

std::size_t FallbackState::face_count() {
  std::lock_guard lock(mutex_);
  return faces_.size();
}
std::string FallbackState::face_key(std::size_t index) {
  std::lock_guard lock(mutex_);
  return index < faces_.size() ? faces_[index].key : std::string();
}
std::size_t FallbackState::cache_size() {
  std::lock_guard lock(mutex_);
  return cache_.size();
}
std::size_t FallbackState::pending_count() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}
void FallbackState::fill_cache_for_test(char32_t first, std::size_t n) {
  std::lock_guard lock(mutex_);
  // The size is tested instead of counting steps, because characters already cached add nothing.
  for (char32_t c = first; cache_.size() < n; ++c) cache_.emplace(c, std::pair<bool, std::size_t>{false, 0});
}

const Face* FallbackState::find(char32_t ch) {
  // Held for the whole search, including the matcher run, so two threads never load the same file
  // twice.
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(ch); it != cache_.end())
    return it->second.first ? faces_[it->second.second].face.get() : nullptr;

  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < faces_.size() && !found; ++i)
    if (faces_[i].face->has_glyph(ch)) found = i;

  // This branch may start a process or map files, so it runs only when no loaded face has the
  // glyph.
  if (!found) {
    // Past the cap only the loaded faces are asked: no program runs and
    // nothing is remembered.
    if (cache_.size() > max_cached_chars - 1) return nullptr;
    // The matcher's answer is only a suggestion: the file may fail to load or lack the glyph, so
    // the face itself is asked. A face that loads stays available for later characters either way.
    if (auto path = ask_matcher(ch)) {
      auto [loaded, index] = load_locked(*path);
      if (loaded && faces_[index].face->has_glyph(ch)) found = index;
    }
    // Each candidate leaves the list before it is tried, so a bad file costs one attempt. The loop
    // ends at the first hit, leaving the remaining files unopened.
    while (!found && !pending_.empty()) {
      const std::string path = std::move(pending_.front());
      pending_.erase(pending_.begin());
      auto [loaded, index] = load_locked(path);
      if (loaded && faces_[index].face->has_glyph(ch)) found = index;
    }
  }
  // Misses are stored too, as {false, 0}, so the matcher does not run again for the same
  // character. The size check matters for hits among loaded faces, which get here even when the
  // cache is full.
  if (cache_.size() < max_cached_chars) cache_[ch] = {found.has_value(), found.value_or(0)};
  return found ? faces_[*found].face.get() : nullptr;
}

// Runs the matcher as a child process and returns the path it prints, or nothing on failure,
// timeout or unusable output. For U+1F600 the query is ":charset=1f600".
std::optional<std::string> FallbackState::ask_matcher(char32_t ch) {
  if (matcher_.empty()) return std::nullopt;
  const std::string query = fmt::format(":charset={:x}", static_cast<std::uint32_t>(ch));
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child. The dup2 action below gives it the write
  // end as standard output, and that copy does not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // argv needs mutable char pointers, so the arguments live in named strings until the spawn call
  // returns.
  std::string a0 = matcher_, a1 = "-f", a2 = "%{file}", a3 = query;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, matcher_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed before rc is looked at, so both outcomes release it. While the parent held this end,
  // the pipe could not report end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  // Keep the pipe drained while waiting so that a chatty child cannot stall;
  // only the first 4,096 bytes are kept.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  // Reads until the pipe is empty or closed. With 3,000 bytes held and 2,000 read, 1,096 are kept;
  // after that keep is 0 and further output is read and dropped.
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), 4096 - text.size());
      text.append(buf, keep);
    }
  };
  // A steady clock, so changes to the system time do not alter the limit.
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool exited = false;
  for (;;) {
    drain();
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    // Tested after waitpid, so a child that has already finished is accepted even when the limit
    // has passed.
    if (r < 0 || std::chrono::steady_clock::now() - start >= matcher_limit_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    // The blocking waitpid after SIGKILL collects the child so that it does not remain a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out[0]);
    return std::nullopt;
  }
  // The child may have written between the last drain and its exit; those bytes are still in the
  // pipe.
  drain();
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!base::utf8::valid(text)) return std::nullopt;
  // Trims only the ends, so spaces inside a path survive. Output that is all whitespace counts as
  // no answer.
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  std::string path = text.substr(first, last - first + 1);
  if (is_last_resort(path)) return std::nullopt;
  return path;
}

// Public entry that takes the lock; find already holds it and so calls load_locked directly.
std::pair<bool, std::size_t> FallbackState::load_font_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  return load_locked(path);
}

// Needs mutex_ held. The index means something only when the first value is true.
std::pair<bool, std::size_t> FallbackState::load_locked(const std::string& path) {
  const std::string key = canonical_key(path);
  // Looked up before the face limit is checked, so a file that is already loaded is still found
  // when the table is full.
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (faces_[i].key == key) return {true, i};
  if (faces_.size() >= max_faces) return {false, 0};
  struct stat st {};
  // Directories, pipes and devices are turned away before the open.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, 0};
  // A file of exactly max_file_bytes is accepted. An empty one is refused because mmap cannot map
  // zero bytes.
  if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes || st.st_size == 0) return {false, 0};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {false, 0};
  const std::size_t len = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return {false, 0};
  if (unicode_env("GFX_DEBUG_FALLBACK"))
    std::fputs(fmt::format("fallback: mapping {} ({} MB)\n", key, len / 1048576).c_str(), stderr);
  // parse does not copy, so the mapping must outlive the face. It is undone here on failure and
  // otherwise handed to the entry.
  auto face = Face::parse({static_cast<const std::uint8_t*>(map), len});
  if (!face) {
    munmap(map, len);
    return {false, 0};
  }
  faces_.push_back(Entry{key, std::move(*face), map, len});
  return {true, faces_.size() - 1};
}

base::Result<void> FallbackState::register_bytes(std::span<const std::uint8_t> bytes) {
  // Parsed before locking, so lookups on other threads are not held up. parse_copy frees the
  // caller from keeping the bytes.
  auto face = Face::parse_copy(bytes);
  if (!face) return base::fail("fallback font parse");
  std::lock_guard lock(mutex_);
  if (faces_.size() >= max_faces) return base::fail("at most {} fallback fonts can be loaded", max_faces);
  // The key is the same for each registered face, so these are not deduplicated. The null map
  // tells the destructor there is nothing to unmap.
  faces_.push_back(Entry{"<registered>", std::move(*face), nullptr, 0});
  // The new face may cover characters that were missed before, so those are forgotten. Hits stay,
  // and such characters keep the face they had.
  std::erase_if(cache_, [](const auto& kv) { return !kv.second.first; });
  return {};
}

FallbackState& init_state() {
  static FallbackState* state = [] {
    std::vector<std::string> pending;
    // Goes first in the pending list, which find reaches only after the matcher has given no
    // usable face.
    if (auto v = unicode_env("GFX_FALLBACK_FONT")) pending.push_back(*v);
    // A path that does not exist is rejected by load_locked when its turn comes.
    for (const char* p : {"C:\\Windows\\Fonts\\seguisym.ttf", "C:\\Windows\\Fonts\\CascadiaCode.ttf",
                          "C:\\Windows\\Fonts\\msyh.ttc", "C:\\Windows\\Fonts\\simsun.ttc",
                          "C:\\Windows\\Fonts\\meiryo.ttc"})
      pending.emplace_back(p);
    return new FallbackState(std::move(pending));  // lives until the process ends
  }();
  return *state;
}

const Face* find_fallback_font(char32_t ch) { return init_state().find(ch); }

base::Result<void> register_fallback_font(std::span<const std::uint8_t> bytes) {
  return init_state().register_bytes(bytes);
}

// --- rasterising from outlines --------------------------------------------------

namespace {

// Signed-area accumulation: every edge adds its signed height to the cells it
// crosses, split between a cell and its right neighbour by where it passes;
// a running sum along each row then gives the covered area.
class Accumulator {
public:
  // Two spare cells per row: an edge at the right border x = w writes to cells w and w + 1.
  Accumulator(std::int32_t w, std::int32_t h)
      : w_(w), h_(h), acc_(static_cast<std::size_t>(w + 2) * static_cast<std::size_t>(h), 0.0f) {}

  void line(float x0, float y0, float x1, float y1) {
    if (y0 == y1) return;
    // Edges going down count positive and edges going up negative. The sign is saved before the
    // swap that puts the upper end first.
    const float dir = y0 < y1 ? 1.0f : -1.0f;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    // Clips to the bitmap's rows. An edge from y = 0.25 to 2.5 then gives heights 0.75, 1 and 0.5
    // to rows 0, 1 and 2.
    const float ya = std::max(y0, 0.0f), yb = std::min(y1, static_cast<float>(h_));
    if (ya >= yb) return;
    for (auto row = static_cast<std::int32_t>(std::floor(ya)); row < h_ && static_cast<float>(row) < yb; ++row) {
      const float top = std::max(ya, static_cast<float>(row));
      const float bottom = std::min(yb, static_cast<float>(row + 1));
      if (bottom <= top) continue;
      // Measured from the unclipped y0, so clipping does not shift the edge sideways.
      const float xt = x0 + (top - y0) * dxdy;
      const float xb = x0 + (bottom - y0) * dxdy;
      row_piece(row, xt, xb, (bottom - top) * dir);
    }
  }

  std::vector<std::uint8_t> coverage() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_));
    for (std::int32_t r = 0; r < h_; ++r) {
      float sum = 0;
      const float* row = acc_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w_ + 2);
      for (std::int32_t c = 0; c < w_; ++c) {
        sum += row[c];
        // The absolute value makes the overall contour direction irrelevant, and the cap limits
        // overlapping contours to full coverage. Contours of opposite direction cancel in the sum,
        // which leaves holes open.
        const float a = std::min(std::fabs(sum), 1.0f);
        out[static_cast<std::size_t>(r) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::round(a * 255.0f));
      }
    }
    return out;
  }

private:
  // A piece of an edge within one pixel row, from x = xa at its top to xb at
  // its bottom, of signed height dy; cut at each column boundary.
  void row_piece(std::int32_t row, float xa, float xb, float dy) {
    const float wf = static_cast<float>(w_);
    // What lies left of the bitmap is moved to column 0 and still fills its row. What lies right
    // of it lands in the spare cells, which coverage does not read.
    xa = std::clamp(xa, 0.0f, wf);
    xb = std::clamp(xb, 0.0f, wf);
    float* cells = acc_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(w_ + 2);
    float lo = std::min(xa, xb), hi = std::max(xa, xb);
    // A nearly vertical piece goes into one cell; dividing by its tiny width would blow up per_x.
    if (hi - lo < 1e-6f) {
      add_cell(cells, lo, hi, dy);
      return;
    }
    // Each column's share of the height is proportional to its share of the
    // horizontal run.
    const float per_x = dy / (hi - lo);
    float x = lo;
    while (x < hi) {
      // For x from 1.5 to 3 and dy = 0.6, per_x is 0.4: column 1 gets 0.2 and column 2 gets 0.4.
      const float next = std::min(hi, std::floor(x) + 1.0f);
      add_cell(cells, x, next, per_x * (next - x));
      x = next;
    }
  }
  // A straight piece inside one column between x = a and x = b.
  void add_cell(float* cells, float a, float b, float dy) {
    // The midpoint gives the average area right of the edge. For a = 2, b = 2.5 and dy = 1, mid is
    // 2.25, so cell 2 gets 0.75 and cell 3 gets 0.25; the running sum reads 0.75, then 1.
    const float mid = 0.5f * (a + b);
    auto col = static_cast<std::int32_t>(std::floor(std::min(a, b)));
    col = std::clamp(col, 0, w_);
    const float f = mid - static_cast<float>(col);
    cells[col] += dy * (1.0f - f);
    cells[col + 1] += dy * f;
  }

  std::int32_t w_, h_;
  std::vector<float> acc_;
};

}  // namespace

GlyphBitmap rasterize(const Face& face, char32_t ch, float px) {
  GlyphBitmap out;
  // px covers ascent to descent, not the em. With ascent 800, descent -200 and px 20, s is 0.02
  // and the baseline b lies 16 pixels below the top.
  const float span = face.unscaled_ascent() - face.unscaled_descent();
  const float s = px / span;
  const float b = face.unscaled_ascent() * s;
  const std::uint32_t g = face.glyph_index(ch);
  out.advance = face.advance_units(g) * s;
  Outline ol;
  if (!face.outline(g, ol)) return out;
  // The box grows outward to whole pixels, so the glyph keeps its fractional position. Edges at
  // 1.1 and 10.1 become 1 and 11, ten columns wide.
  const float left = std::floor(ol.xmin * s), right = std::ceil(ol.xmax * s);
  const float top = std::floor(b - ol.ymax * s), bottom = std::ceil(b - ol.ymin * s);
  const auto w = base::saturate_cast<std::int32_t>(right - left);
  const auto h = base::saturate_cast<std::int32_t>(bottom - top);
  // Bounds the allocation; an empty or oversized box returns the advance alone.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return out;
  Accumulator acc(w, h);
  auto tx = [&](float x) { return x * s - left; };
  auto ty = [&](float y) { return b - y * s - top; };
  // cx, cy is the current point and sx, sy the start of the contour. They begin equal, so the
  // close done by the first Move adds nothing.
  float cx = 0, cy = 0, sx = 0, sy = 0;
  std::size_t p = 0;
  auto flatten = [&](int n, auto&& at) {
    for (int i = 1; i <= n; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(n);
      auto [nx, ny] = at(t);
      acc.line(cx, cy, nx, ny);
      cx = nx;
      cy = ny;
    }
  };
  // d measures how far a curve bends, in pixels. A quadratic cut into n pieces strays at most d /
  // (4n²), so n = sqrt(2d) keeps it within 1/8 pixel until the cap of 64. For d = 50 that is 10
  // pieces.
  auto steps = [](float d) { return std::clamp(static_cast<int>(std::ceil(std::sqrt(d * 2.0f))), 1, 64); };
  for (auto verb : ol.verbs) {
    switch (verb) {
      case Outline::Verb::Move:
        acc.line(cx, cy, sx, sy);  // close the previous contour
        cx = sx = tx(ol.points[p]);
        cy = sy = ty(ol.points[p + 1]);
        p += 2;
        break;
      case Outline::Verb::Line: {
        const float nx = tx(ol.points[p]), ny = ty(ol.points[p + 1]);
        acc.line(cx, cy, nx, ny);
        cx = nx;
        cy = ny;
        p += 2;
        break;
      }
      case Outline::Verb::Quad: {
        const float x0 = cx, y0 = cy;
        const float x1 = tx(ol.points[p]), y1 = ty(ol.points[p + 1]);
        const float x2 = tx(ol.points[p + 2]), y2 = ty(ol.points[p + 3]);
        p += 4;
        const float d = std::hypot(x0 - 2 * x1 + x2, y0 - 2 * y1 + y2);
        flatten(steps(d), [&](float t) {
          const float u = 1 - t;
          return std::pair{u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2};
        });
        break;
      }
      case Outline::Verb::Cubic: {
        const float x0 = cx, y0 = cy;
        const float x1 = tx(ol.points[p]), y1 = ty(ol.points[p + 1]);
        const float x2 = tx(ol.points[p + 2]), y2 = ty(ol.points[p + 3]);
        const float x3 = tx(ol.points[p + 4]), y3 = ty(ol.points[p + 5]);
        p += 6;
        // The larger of the two bends decides. The factor 1.5 reflects the cubic's larger second
        // derivative and keeps the error within a quarter pixel below the cap.
        const float d = std::max(std::hypot(x0 - 2 * x1 + x2, y0 - 2 * y1 + y2),
                                 std::hypot(x1 - 2 * x2 + x3, y1 - 2 * y2 + y3)) * 1.5f;
        flatten(steps(d), [&](float t) {
          const float u = 1 - t;
          const float a = u * u * u, bb = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
          return std::pair{a * x0 + bb * x1 + c * x2 + e * x3, a * y0 + bb * y1 + c * y2 + e * y3};
        });
        break;
      }
    }
  }
  // A Move closes only the contour before it, so the last one is closed here. An open contour
  // would leave its rows' sums unbalanced.
  acc.line(cx, cy, sx, sy);
  out.coverage = acc.coverage();
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.xmin = base::round_saturate<std::int32_t>(left);
  // Turns the downward row position into a height above the baseline: b = 16 and bottom = 18 give
  // -2.
  out.ymin = base::round_saturate<std::int32_t>(b - bottom);
  return out;
}

}  // namespace gfx::font::fallback
