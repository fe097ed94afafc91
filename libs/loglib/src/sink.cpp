/*
 * Moves log lines from the sending threads to disk through one writer thread, and reads the newest
 * lines back. init_logger starts the writer and publishes its channel in g_sender;
 * log_write_rotate then serves that channel in one of three modes: a single file, a folder of
 * dated files, or the standard error stream. The open file, byte count and date are locals of the
 * writer, so they need no lock. Flush requests share the queue with the lines, which places each
 * answer behind the lines sent before it. The tail readers open files themselves and see only what
 * has left the writer's buffer.
 */
#include "loglib/sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "loglib/log.hpp"
#include "loglib/unicode.hpp"

extern char* program_invocation_name;  // glibc: argument zero of the command line

namespace loglib {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

LogConfig LogConfig::with_dir(std::string d) const {
  LogConfig c = *this;
  c.dir = std::move(d);
  // log_write_rotate looks at file before dir, so a file left over from the copied config would
  // make the new dir ineffective.
  c.file.reset();
  return c;
}

LogConfig LogConfig::with_file(std::string f) const {
  LogConfig c = *this;
  c.file = std::move(f);
  c.dir.reset();
  return c;
}

namespace {

// Null until init_logger succeeds, then set once and never reset. The shared_ptr it points to is
// not freed after that, so a reader may keep using the pointer without a lock.
std::atomic<std::shared_ptr<LogChannel>*> g_sender{nullptr};

void eprint(std::string_view text) { write_stderr_whole(text); }

// An append-only file behind a 1024-byte buffer. Destruction writes the
// buffer out and closes the file.
class LogFile {
public:
  static constexpr std::size_t k_capacity = 1024;

  static base::Result<std::unique_ptr<LogFile>> open_append(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail("{}", base::errno_text(errno));
    return std::unique_ptr<LogFile>(new LogFile(fd));
  }

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    (void)flush();
    ::close(fd_);
  }

  // Size of the file on disk (0 when it cannot be read).
  std::uint64_t disk_size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  base::Result<void> write(std::string_view data) {
    // The buffer holds at most k_capacity bytes, so this subtraction cannot wrap. With 1000 bytes
    // buffered, a 30-byte line exceeds the 24 left: the 1000 are written out first and the line
    // starts a new buffer.
    if (data.size() > k_capacity - buf_.size()) {
      if (auto r = flush(); !r) return r;
    }
    // Data this large bypasses the buffer. Anything buffered earlier was flushed just above, so
    // the order in the file is kept.
    if (data.size() >= k_capacity) return write_fd(data);
    buf_.append(data);
    return {};
  }

  base::Result<void> flush() {
    if (buf_.empty()) return {};
    auto r = write_fd(buf_);
    // Cleared even when the write failed: a failed block is not tried again, and the buffer stays
    // within its capacity for the next line.
    buf_.clear();
    return r;
  }

private:
  explicit LogFile(int fd) : fd_(fd) { buf_.reserve(k_capacity); }

  base::Result<void> write_fd(std::string_view data) {
    // One write may take only part of the data, so the loop drops what was accepted and continues
    // with the rest. An interrupted call is repeated with the same data.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail("{}", base::errno_text(errno));
      }
      if (n == 0) return base::fail("failed to write whole buffer");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_;
  std::string buf_;
};

std::tm local_tm(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string format_local(Clock::time_point t, const char* pattern) {
  const std::tm tm = local_tm(t);
  // Both patterns used here give 10 characters for a four-digit year, such as "2024-03-05" or
  // "-T09-05-07". If a result did not fit, strftime would return 0 and the text would be empty.
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Holds raw tm fields: years counted from 1900 and months from 0. It serves to notice that the day
// changed, not to be printed.
struct LocalDate {
  int year, month, day;
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

LocalDate local_date(Clock::time_point t) {
  const std::tm tm = local_tm(t);
  return {tm.tm_year, tm.tm_mon, tm.tm_mday};
}

void acknowledge(LogMessage::Flush& f) { f.ack.set_value(); }

// The writer gives up: senders fail from now on, and flush requests still
// queued are released unanswered (their waiters return).
void abandon(LogChannel& channel) {
  // Close before draining, or a flush request could enter the queue after the drain. The global
  // slot keeps the channel alive, so that request would never be destroyed and its waiter would
  // block forever.
  channel.close();
  (void)channel.drain();
}

void serve_stderr(LogChannel& channel) {
  // recv yields nothing once the channel is closed, which ends the loop and with it the writer
  // thread.
  while (auto msg = channel.recv()) {
    if (auto* line = std::get_if<LogMessage::Line>(&msg->value)) {
      std::string whole = std::move(line->text);
      whole.push_back('\n');
      eprint(whole);
    } else {
      acknowledge(std::get<LogMessage::Flush>(msg->value));
    }
  }
}

std::string rotation_target(const std::string& base, const std::string& time_text) {
  // Two rotations within one second must not overwrite each other.
  std::string target = fmt::format("{}{}.jsonl", base, time_text);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a taken name. If
  // "-T09-05-07.jsonl" is taken, "-T09-05-07-1.jsonl" is tried, then "-2". A status that cannot be
  // read ends the search.
  for (unsigned n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = fmt::format("{}{}-{}.jsonl", base, time_text, n);
  }
  return target;
}

base::Result<void> rename_path(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return base::fail("{}", base::errno_text(errno));
  return {};
}

void single_file_mode(const LogConfig& cfg, LogChannel& channel) {
  const std::string path = *cfg.file;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    // A failure here is only reported; whether logging to the file works is decided by the open
    // that follows.
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) eprint(fmt::format("failed to create log directory {}: {}\n", parent.string(), ec.message()));
  }
  auto opened = LogFile::open_append(path);
  if (!opened) {
    eprint(fmt::format("failed to open log file {}: {}\n", path, opened.error()));
    // Without a file the lines still go to the standard error stream and flush requests are still
    // answered, unlike folder_mode, which closes the channel when it cannot open its file.
    serve_stderr(channel);
    return;
  }
  std::unique_ptr<LogFile> file = std::move(*opened);
  // Starts from the size already on disk, so a file continued from an earlier run rotates at the
  // same limit. From here on it also counts lines still in the buffer.
  std::uint64_t count = file->disk_size();
  while (auto msg = channel.recv()) {
    if (auto* f = std::get_if<LogMessage::Flush>(&msg->value)) {
      (void)file->flush();
      acknowledge(*f);
      continue;
    }
    const std::string& line = std::get<LogMessage::Line>(msg->value).text;
    // Checked before the line is written, so a file may pass the limit by its last line. With a
    // limit of 100, a count of 100 still takes one more line, and 101 rotates first.
    if (count > cfg.max_file_bytes) {
      // Flushed ahead of the rename so that a write error can be reported; the destructor would
      // flush too, but drops the result.
      if (auto r = file->flush(); !r) {
        eprint(fmt::format("failed to flush log buffer before rotation: {}\n", r.error()));
      }
      // rename replaces an existing target, so only one older generation is kept.
      if (auto r = rename_path(path, path + ".old"); !r) {
        eprint(fmt::format("failed to rotate single log file: {}\n", r.error()));
      }
      // The old handle is replaced only when the new open succeeds. Otherwise writing continues
      // through the old descriptor, which follows its file through the rename.
      if (auto next = LogFile::open_append(path)) {
        file = std::move(*next);
      } else {
        eprint(fmt::format("failed to open log file after rotation: {}\n", next.error()));
      }
      count = 0;
    }
    std::string whole = line;
    whole.push_back('\n');
    if (file->write(whole)) {
      count += line.size() + 1;
    } else {
      eprint("failed to write to log file.\n");
    }
  }
}

void folder_mode(const LogConfig& cfg, LogChannel& channel, const WriterClock& clock) {
  const std::string& dir = *cfg.dir;
  // The clock is read once for pruning, the file name and the date, so the three agree even when
  // started at midnight.
  Clock::time_point now = clock();
  prune_log_files(dir, cfg.retention_days, cfg.max_total_bytes, now, {});
  std::string path = dated_log_path(dir, now);
  auto opened = LogFile::open_append(path);
  if (!opened) {
    eprint(fmt::format("failed to open log file: {}\n", opened.error()));
    abandon(channel);
    return;
  }
  std::unique_ptr<LogFile> file = std::move(*opened);
  LocalDate date = local_date(now);
  std::uint64_t count = file->disk_size();
  while (auto msg = channel.recv()) {
    if (auto* f = std::get_if<LogMessage::Flush>(&msg->value)) {
      (void)file->flush();
      acknowledge(*f);
      continue;
    }
    const std::string& line = std::get<LogMessage::Line>(msg->value).text;
    now = clock();
    const LocalDate today = local_date(now);
    // The day is compared when a line arrives, not by a timer, so an idle writer keeps the old
    // file until the next line. A new day takes precedence over the size limit.
    if (today != date) {
      (void)file->flush();
      // The new file is opened before the old one is let go. The move assignment below closes the
      // old one, and path must change along with it because later rotation and pruning rely on it.
      std::string next_path = dated_log_path(dir, now);
      auto next = LogFile::open_append(next_path);
      if (!next) {
        eprint(fmt::format("failed to open new log file: {}\n", next.error()));
        abandon(channel);
        return;
      }
      file = std::move(*next);
      path = std::move(next_path);
      date = today;
      prune_log_files(dir, cfg.retention_days, cfg.max_total_bytes, now, path);
      count = 0;
    } else if (count > cfg.max_file_bytes) {
      (void)file->flush();
      const std::string time_text = format_local(now, "-T%H-%M-%S");
      std::string base = path;
      // Cuts the 6 characters of ".jsonl" so that the time lands before the extension:
      // "app-logs-2024-03-05.jsonl" becomes "app-logs-2024-03-05-T09-05-07.jsonl". That name still
      // satisfies is_log_file_name, so pruning finds rotated files too.
      if (base.ends_with(".jsonl")) base.resize(base.size() - 6);
      if (auto r = rename_path(path, rotation_target(base, time_text)); !r) {
        eprint(fmt::format("failed to rotate log file: {}\n", r.error()));
      }
      auto next = LogFile::open_append(path);
      if (!next) {
        eprint(fmt::format("failed to open new log file: {}\n", next.error()));
        abandon(channel);
        return;
      }
      file = std::move(*next);
      // Runs after the reopen, so that path names the fresh file and the one just renamed is open
      // to deletion like the others.
      prune_log_files(dir, cfg.retention_days, cfg.max_total_bytes, now, path);
      count = 0;
    }
    std::string whole = line;
    whole.push_back('\n');
    if (file->write(whole)) count += line.size() + 1;
  }
}

}  // namespace

namespace detail {
const std::shared_ptr<LogChannel>* global_sender() {
  // Acquire pairs with the exchange in init_logger: a thread that sees the pointer also sees the
  // finished shared_ptr behind it.
  return g_sender.load(std::memory_order_acquire);
}
}  // namespace detail

void log_write_rotate(LogConfig config, std::shared_ptr<LogChannel> channel, WriterClock clock) {
  if (!clock) clock = [] { return Clock::now(); };
  if (config.file) {
    single_file_mode(config, *channel);
  } else if (config.dir) {
    folder_mode(config, *channel, clock);
  } else {
    serve_stderr(*channel);
  }
}

base::Result<void> init_logger(LogConfig config) {
  // A quick refusal before a thread is started. Two concurrent first calls can both pass it; the
  // compare-exchange below picks the one that wins.
  if (detail::global_sender() != nullptr) return base::fail("logger already initialized");
  if (config.file) eprint(fmt::format("initialized logger to use {}\n", *config.file));
  auto channel = LogChannel::make(0);
  // The thread gets its own reference to the channel, so the channel outlives this call whichever
  // way it ends. The lambda is mutable because it moves the captured config out.
  auto writer = base::spawn_named("loglib-writer", [config = std::move(config), channel]() mutable {
    log_write_rotate(std::move(config), channel);
  });
  if (!writer) return std::unexpected(std::move(writer.error()));
  // Nobody joins the writer; lines it still buffers when the process ends
  // are lost unless flush_logger ran.
  writer->detach();
  // Never freed: the global sending end stays for the life of the process.
  auto* slot = new std::shared_ptr<LogChannel>(channel);
  std::shared_ptr<LogChannel>* expected = nullptr;
  if (!g_sender.compare_exchange_strong(expected, slot, std::memory_order_acq_rel)) {
    delete slot;
    channel->close();  // its writer sees the channel closed and ends
    return base::fail("failed to set global sender");
  }
  return {};
}

void flush_logger() {
  const std::shared_ptr<LogChannel>* sender = detail::global_sender();
  if (sender == nullptr) return;
  // The promise moves into the message while the future stays here. If the writer drops the
  // message unanswered, the destroyed promise still makes the future ready, and wait, unlike get,
  // does not throw for that.
  std::promise<void> ack;
  std::future<void> done = ack.get_future();
  if (!(*sender)->send(LogMessage{LogMessage::Flush{std::move(ack)}})) return;
  done.wait();
}

std::string log_file_stem() {
  const char* arg0 = program_invocation_name;
  if (arg0 == nullptr || *arg0 == '\0') return "unknown";
  const std::string stem = fs::path(arg0).stem().string();
  // prune_log_files skips names that are not valid UTF-8, so dated files carrying such a stem
  // would never be deleted.
  if (stem.empty() || !base::utf8::valid(stem)) return "unknown";
  return stem;
}

std::string dated_log_path(const std::string& dir, Clock::time_point now) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // the open that follows reports a failure
  // For dir "/var/log/app" and a program started as "/usr/bin/tool" this gives
  // "/var/log/app/tool-logs-2024-03-05.jsonl".
  return fmt::format("{}/{}-logs-{}.jsonl", dir, log_file_stem(), format_local(now, "%Y-%m-%d"));
}

std::string dated_log_path(const std::string& dir) { return dated_log_path(dir, Clock::now()); }

namespace {

struct Listed {
  fs::path path;
  Clock::time_point modified;
  std::uint64_t size;
  bool open;
};

bool is_log_file_name(std::string_view name) {
  // Matches by pattern and not by program, so files of other programs logging to the same folder
  // are pruned as well. The second form covers names such as "x.jsonl.1".
  return (name.find("-logs-") != std::string_view::npos && name.ends_with(".jsonl")) ||
         name.find(".jsonl.") != std::string_view::npos;
}

}  // namespace

// Collects the matching regular files, sorts them oldest first, deletes by age, then deletes from
// the old end until the total fits. Errors are not reported; a folder that cannot be opened leaves
// everything as it is.
void prune_log_files(const std::string& dir, std::uint64_t retention_days,
                     std::uint64_t max_total_bytes, Clock::time_point now,
                     std::string_view open_path) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  struct stat open_st {};
  const bool have_open =
      !open_path.empty() && ::stat(std::string(open_path).c_str(), &open_st) == 0;

  std::vector<Listed> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (!base::utf8::valid(name) || !is_log_file_name(name)) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Device and inode identify the file however its path is spelled, so a different spelling or a
    // symbolic link does not defeat the protection.
    const bool open = have_open && st.st_dev == open_st.st_dev && st.st_ino == open_st.st_ino;
    files.push_back({p, modified, static_cast<std::uint64_t>(st.st_size), open});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Listed& a, const Listed& b) { return a.modified < b.modified; });

  // A retention too long for the clock keeps everything.
  constexpr std::uint64_t k_max_days = 100'000'000;
  if (retention_days < k_max_days) {
    const Clock::time_point cutoff =
        now - std::chrono::seconds(static_cast<std::int64_t>(retention_days) * 86400);
    // A file exactly as old as the retention is kept. With 7 days the cutoff lies 604800 seconds
    // before now.
    std::erase_if(files, [&](const Listed& f) {
      if (f.open || f.modified >= cutoff) return false;
      std::error_code rm;
      fs::remove(f.path, rm);
      return true;
    });
  }

  std::uint64_t sum = 0;
  for (const Listed& f : files) sum += f.size;
  // The open file counts toward the sum but is passed over. Sizes 40, 50 and 30, oldest first,
  // with a cap of 80 add up to 120; deleting the 40 leaves 80, which is within the cap, so the
  // loop stops.
  for (const Listed& f : files) {
    if (sum <= max_total_bytes) break;
    if (f.open) continue;
    std::error_code rm;
    // The sum shrinks only when a file was really removed, so a failed removal makes the loop go
    // on to the next older file.
    if (fs::remove(f.path, rm) && !rm) sum -= std::min(sum, f.size);
  }
}

void prune_log_files(const std::string& dir, std::uint64_t retention_days,
                     std::uint64_t max_total_bytes) {
  prune_log_files(dir, retention_days, max_total_bytes, Clock::now(), {});
}

namespace {

constexpr std::size_t k_chunk = 65536;

// `open_errno` receives the errno of a failed open (0 otherwise).
base::Result<LogTail> tail_of(const std::string& path, std::uint64_t budget, int& open_errno) {
  open_errno = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    open_errno = errno;
    return base::fail("failed to read log file {}: {}", path, base::errno_text(errno));
  }
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return base::fail("failed to read log file {}: {}", path, base::errno_text(errno));
  }
  LogTail tail;
  // The size is taken once; lines appended while reading are not seen.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 || budget == 0) return tail;

  std::uint64_t pos = size;
  std::string carry;
  std::string chunk;
  std::vector<std::string_view> pieces;
  // Reads backwards in chunks. A file of 150000 bytes is read as 65536 bytes at 84464, 65536 at
  // 18928 and the first 18928 at 0, so a small budget touches only the end of a large file.
  while (true) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(pos, k_chunk));
    pos -= len;
    chunk.assign(len, '\0');
    std::size_t got = 0;
    while (got < len) {
      const ssize_t n = ::pread(fd, chunk.data() + got, len - got, static_cast<off_t>(pos + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail("failed to read log file {}: {}", path, base::errno_text(errno));
      }
      // Happens when the file became shorter after its size was taken.
      if (n == 0) return base::fail("failed to read log file {}: unexpected end of file", path);
      got += static_cast<std::size_t>(n);
    }
    // carry is the tail of a line whose beginning lies in this chunk, so it belongs directly
    // behind the chunk's bytes.
    chunk.append(carry);

    pieces.clear();
    std::size_t start = 0;
    // Running to i == size also emits the text after the last newline: "a\nb\n" gives "a", "b" and
    // an empty piece, which is later dropped as blank. The pieces are views into chunk, which must
    // stay unchanged until they are used.
    for (std::size_t i = 0; i <= chunk.size(); ++i) {
      if (i == chunk.size() || chunk[i] == '\n') {
        pieces.emplace_back(chunk.data() + start, i - start);
        start = i + 1;
      }
    }
    std::size_t first = 0;
    std::string next_carry;
    if (pos > 0) {
      // The first piece may continue in the previous chunk: keep its raw bytes
      // so that a character cut at the chunk boundary is joined again.
      next_carry.assign(pieces.front());
      // A line longer than a chunk leaves a single piece; it is carried whole and grows until its
      // newline or the start of the file is reached.
      first = 1;
    }
    for (std::size_t k = pieces.size(); k-- > first;) {
      std::string text = detail::utf8_lossy(pieces[k]);
      if (detail::is_blank(text)) continue;
      // Sizes are measured after the replacement of invalid bytes. With a budget of 10 and lines
      // of 4, 4 and 3 bytes, newest first, two are taken for 8 bytes; the third would make 11, so
      // reading stops.
      if (tail.total_bytes + text.size() > budget) {
        tail.budget_reached = true;
        break;
      }
      tail.total_bytes += text.size();
      tail.lines.push_back(std::move(text));
    }
    carry = std::move(next_carry);
    if (tail.budget_reached || pos == 0 || tail.total_bytes >= budget) break;
  }
  return tail;
}

}  // namespace

base::Result<LogTail> read_log_tail(const std::string& path, std::uint64_t budget) {
  int open_errno = 0;
  return tail_of(path, budget, open_errno);
}

base::Result<LogTail> read_recent_log_lines(const std::string& path, std::uint64_t budget) {
  int open_errno = 0;
  auto current = tail_of(path, budget, open_errno);
  LogTail tail;
  if (current) {
    // A missing current file is accepted because rotation renames it before creating the next one;
    // other errors go to the caller.
    tail = std::move(*current);
  } else if (open_errno != ENOENT) {
    return current;
  }
  if (tail.total_bytes < budget && !tail.budget_reached) {
    const std::string old = path + ".old";
    std::error_code ec;
    if (fs::exists(old, ec)) {
      // The older file gets only the budget left over. If it cannot be read, the lines already
      // collected are still returned.
      if (auto older = tail_of(old, budget - tail.total_bytes, open_errno)) {
        for (std::string& l : older->lines) tail.lines.push_back(std::move(l));
        tail.total_bytes += older->total_bytes;
        tail.budget_reached = older->budget_reached;
      }
    }
  }
  return tail;
}

}  // namespace loglib
