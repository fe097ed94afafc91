/*
 * Checks log writing, rotation, pruning and reading back against real files in a temporary folder.
 * The rotation tests run log_write_rotate on a thread of their own, feed it through a channel and
 * give it a clock they control, so the dates and times in file names are fixed. A flush lets a
 * test look at the files while the writer runs; leaving the Writer's scope closes the channel and
 * joins the thread, after which the files are final. The pruning and reading tests call their
 * functions directly on files whose content, and where age matters modification time, they set
 * first. Dated names begin with loglib_tests, the name of the test binary, so renaming that binary
 * breaks the expectations.
 */
#include "loglib/sink.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace loglib {
namespace sink_test {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2023-11-14 22:13:20 UTC
const system_clock::time_point k_day1 = system_clock::time_point(seconds(1'700'000'000));
// The same time of day on 2023-11-15, so just the date part of the file name differs from k_day1.
const system_clock::time_point k_day2 = k_day1 + std::chrono::hours(24);

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is in the file before the caller goes on.
void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

void set_mtime(const fs::path& p, system_clock::time_point t) {
  // File times use a clock whose epoch may differ from the system clock's, so the time point is
  // converted instead of being reused as a raw count.
  fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

// A directory listing has no defined order; sorting makes it comparable with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Dates in file names are local. k_day1 is 22:13:20 in UTC, so at UTC+2 it would already be
    // the 15th and the expected names would be wrong. tzset makes the changed variable take
    // effect.
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/loglib-sink-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Runs the writer on its own channel with a clock the test sets.
class Writer {
public:
  Writer(LogConfig cfg, system_clock::time_point start) : now_(start) {
    // The thread is started in the constructor's body, when the channel, mutex and clock it uses
    // already exist. The lambda is mutable so that its copy of the configuration can be moved on
    // to the writer. The clock is read under the mutex because set_time changes it from the test's
    // thread.
    thread_ = std::thread([this, cfg = std::move(cfg)]() mutable {
      log_write_rotate(std::move(cfg), channel_, [this] {
        std::lock_guard lk(m_);
        return now_;
      });
    });
  }
  // The thread works on this object's members, so it has to end before they are destroyed.
  // Destroying a thread that is still joinable would also call std::terminate.
  ~Writer() { stop(); }

  void line(std::string text) { channel_->send(LogMessage{LogMessage::Line{std::move(text)}}); }
  // The future is taken before the promise is moved into the message. The wait ends when the
  // writer fulfils the promise, and also if the promise is destroyed unfulfilled, since that makes
  // the future ready too.
  void flush() {
    std::promise<void> ack;
    auto done = ack.get_future();
    channel_->send(LogMessage{LogMessage::Flush{std::move(ack)}});
    done.wait();
  }
  // The flush comes first so that lines already sent are handled under the old time. It must stay
  // outside the lock: the writer takes the same mutex to read the clock, and waiting for it while
  // holding the mutex could deadlock.
  void set_time(system_clock::time_point t) {
    flush();
    std::lock_guard lk(m_);
    now_ = t;
  }
  // Closing the channel is what lets the writer finish, so it precedes the join. The joinable
  // check makes a second call harmless, as when the destructor follows an explicit stop.
  void stop() {
    if (!thread_.joinable()) return;
    channel_->close();
    thread_.join();
  }

private:
  std::shared_ptr<LogChannel> channel_ = LogChannel::make(0);
  std::mutex m_;
  system_clock::time_point now_;
  std::thread thread_;
};

// The limits are the size at which one file rotates, the age in days and the size of all files
// together. folder(dir_, 0, 30, 1 << 20) rotates before each line after the first and keeps 30
// days and 1 MiB.
LogConfig folder(const fs::path& dir, std::uint64_t max_file, std::uint64_t days,
                 std::uint64_t total) {
  LogConfig c = LogConfig{}.with_dir(dir.string());
  c.max_file_bytes = max_file;
  c.retention_days = days;
  c.max_total_bytes = total;
  return c;
}

LogConfig single(const fs::path& file, std::uint64_t max_file) {
  LogConfig c = LogConfig{}.with_file(file.string());
  c.max_file_bytes = max_file;
  return c;
}

// A configuration names a folder or a file, not both, and the later call wins.
TEST(LogConfig, WithDirAndWithFileClearTheOtherField) {
  const LogConfig a = LogConfig{}.with_file("/x/app.jsonl").with_dir("/x/logs");
  EXPECT_EQ(a.dir, "/x/logs");
  EXPECT_FALSE(a.file);
  const LogConfig b = LogConfig{}.with_dir("/x/logs").with_file("/x/app.jsonl");
  EXPECT_EQ(b.file, "/x/app.jsonl");
  EXPECT_FALSE(b.dir);
}

TEST_F(SinkTest, DatedPathUsesProgramStemAndLocalDateAndCreatesTheFolder) {
  const fs::path logs = dir_ / "a" / "b";
  EXPECT_EQ(dated_log_path(logs.string(), k_day1),
            logs.string() + "/loglib_tests-logs-2023-11-14.jsonl");
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(log_file_stem(), "loglib_tests");
}

// The size is checked before a line is written. The first line finds 0 bytes, not above the cap of
// 0, and stays; the second finds the 4 bytes of "one\n" and moves them away first.
TEST_F(SinkTest, SingleFileWithZeroCapRotatesBeforeEveryLineAfterTheFirst) {
  const fs::path file = dir_ / "app.jsonl";
  {
    Writer w(single(file, 0), k_day1);
    w.line("one");
    w.flush();
    EXPECT_EQ(read_file(file), "one\n");
    EXPECT_FALSE(fs::exists(dir_ / "app.jsonl.old"));
    w.line("two");
    w.flush();
    EXPECT_EQ(read_file(file), "two\n");
    EXPECT_EQ(read_file(dir_ / "app.jsonl.old"), "one\n");
    w.line("three");
  }  // closing the channel writes the buffer out
  EXPECT_EQ(read_file(file), "three\n");
  // A single file has one rotated predecessor, so the second rotation replaces "one" with "two",
  // and "one" is gone.
  EXPECT_EQ(read_file(dir_ / "app.jsonl.old"), "two\n");
}

TEST_F(SinkTest, SingleFileRotatesOnlyAboveTheCapAndCountsTheExistingSize) {
  // The folder "nested" does not exist yet; the writer has to create it.
  const fs::path file = dir_ / "nested" / "app.log";
  {
    // "abc\n" brings the count to exactly 4: not above the cap, so "d" joins it.
    Writer w(single(file, 4), k_day1);
    w.line("abc");
    w.line("d");
    w.line("e");  // the count is now 6
  }
  // "abc\n" is 4 bytes and "d\n" brings 6, above the cap of 4, so both move out together before
  // "e" is written.
  EXPECT_EQ(read_file(file), "e\n");
  EXPECT_EQ(read_file(dir_ / "nested" / "app.log.old"), "abc\nd\n");

  // A file that already exceeds the cap is rotated before the first new line.
  write_file(file, std::string(50, 'x') + "\n");
  {
    // The 51 bytes already in the file count against the cap of 10. The rotation also overwrites
    // the .old file left by the first half of the test.
    Writer w(single(file, 10), k_day1);
    w.line("fresh");
  }
  EXPECT_EQ(read_file(file), "fresh\n");
  EXPECT_EQ(read_file(dir_ / "nested" / "app.log.old"), std::string(50, 'x') + "\n");
}

TEST_F(SinkTest, SingleFileThatCannotBeOpenedSendsLinesToStandardError) {
  write_file(dir_ / "blocker", "");
  const fs::path file = dir_ / "blocker" / "app.jsonl";
  // Capturing starts before the writer does and is read after its thread has been joined, so no
  // message is missed.
  testing::internal::CaptureStderr();
  {
    Writer w(single(file, 100), k_day1);
    w.line("still seen");
    w.flush();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Two failures are reported, for the folder and for the file, and then the line itself appears
  // without a prefix. An unusable file thus costs no records.
  EXPECT_EQ(err, "failed to create log directory " + (dir_ / "blocker").string() +
                     ": Not a directory\n" + "failed to open log file " + file.string() +
                     ": Not a directory\n" + "still seen\n");
}

TEST_F(SinkTest, FolderRotationsWithinOneSecondKeepEveryRotatedFile) {
  {
    Writer w(folder(dir_, 0, 30, 1 << 20), k_day1);
    // The clock stands still, so all three rotations fall into the same second and would share a
    // name without a numeric suffix. The first gets none, the next two get -1 and -2.
    for (const char* l : {"one", "two", "three", "four"}) w.line(l);
  }
  const std::string stem = dir_.string() + "/loglib_tests-logs-2023-11-14";
  // In byte order '-' comes before '.', so the suffixed names are listed ahead of the file that
  // was rotated first.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{
                                "loglib_tests-logs-2023-11-14-T22-13-20-1.jsonl",
                                "loglib_tests-logs-2023-11-14-T22-13-20-2.jsonl",
                                "loglib_tests-logs-2023-11-14-T22-13-20.jsonl",
                                "loglib_tests-logs-2023-11-14.jsonl",
                            }));
  EXPECT_EQ(read_file(stem + "-T22-13-20.jsonl"), "one\n");
  EXPECT_EQ(read_file(stem + "-T22-13-20-1.jsonl"), "two\n");
  EXPECT_EQ(read_file(stem + "-T22-13-20-2.jsonl"), "three\n");
  EXPECT_EQ(read_file(stem + ".jsonl"), "four\n");
}

TEST_F(SinkTest, FolderStartsANewFileWhenTheLocalDateChangesEitherWay) {
  {
    Writer w(folder(dir_, 1 << 20, 30, 1 << 20), k_day1);
    w.line("a");
    w.set_time(k_day2);
    w.line("b");
    // The date is compared for being different, not later. Going back reopens the file of the
    // 14th, and "c" is appended after "a".
    w.set_time(k_day1 + seconds(60));  // the clock went back
    w.line("c");
  }
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"loglib_tests-logs-2023-11-14.jsonl",
                                                       "loglib_tests-logs-2023-11-15.jsonl"}));
  EXPECT_EQ(read_file(dir_ / "loglib_tests-logs-2023-11-14.jsonl"), "a\nc\n");
  EXPECT_EQ(read_file(dir_ / "loglib_tests-logs-2023-11-15.jsonl"), "b\n");
}

TEST_F(SinkTest, FolderAppendsToTodaysExistingFileAndRotatesItWhenAlreadyFull) {
  const fs::path today = dir_ / "loglib_tests-logs-2023-11-14.jsonl";
  write_file(today, "old\n");
  set_mtime(today, k_day1);
  {
    Writer w(folder(dir_, 100, 30, 1 << 20), k_day1);
    w.line("new");
  }
  // The existing 4 bytes are below the cap of 100, so the new line joins them.
  EXPECT_EQ(read_file(today), "old\nnew\n");

  {
    // The file now holds 8 bytes, above the cap of 3, and is rotated before the first new line.
    // The stamp 22-13-21 comes from the writer's clock, one second after k_day1.
    Writer w(folder(dir_, 3, 30, 1 << 20), k_day1 + seconds(1));
    w.line("newer");
  }
  EXPECT_EQ(read_file(today), "newer\n");
  EXPECT_EQ(read_file(dir_ / "loglib_tests-logs-2023-11-14-T22-13-21.jsonl"), "old\nnew\n");
}

TEST_F(SinkTest, RetentionDeletesOldLogFilesOnly) {
  const auto old = k_day1 - std::chrono::hours(24 * 10);
  struct File {
    const char* name;
    bool kept;
  };
  // All of these are ten days old against a limit of seven, so the name alone decides which are
  // deleted.
  const File files[] = {
      {"app-logs-2023-11-04.jsonl", false},
      {"app-logs-2023-11-04-T01-02-03.jsonl", false},
      {"single.jsonl.old", false},       // the rotated part of a single log file
      {"notes.jsonl", true},             // not a log file name
      {"app-logs-2023-11-04.txt", true}, // not a log file name
  };
  for (const File& f : files) {
    write_file(dir_ / f.name, "x\n");
    set_mtime(dir_ / f.name, old);
  }
  fs::create_directory(dir_ / "dir-logs-a.jsonl");  // not a regular file
  write_file(dir_ / "recent-logs-2023-11-12.jsonl", "x\n");
  set_mtime(dir_ / "recent-logs-2023-11-12.jsonl", k_day1 - std::chrono::hours(24 * 2));

  // The total cap of 1 MiB is far above these few bytes, so age is the sole reason for deletion
  // here. The last argument is empty because no file is open.
  prune_log_files(dir_.string(), 7, 1 << 20, k_day1, {});
  for (const File& f : files) EXPECT_EQ(fs::exists(dir_ / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::exists(dir_ / "recent-logs-2023-11-12.jsonl"));
  EXPECT_TRUE(fs::exists(dir_ / "dir-logs-a.jsonl"));
}

TEST_F(SinkTest, RetentionDeletesOldestFilesUntilUnderTheCap) {
  struct Case {
    std::uint64_t cap;
    std::vector<std::string> left;
  };
  // The files add up to 40 bytes, so a cap of 40 still holds them and 39 costs the oldest. A cap
  // of 20 removes two files; a cap of 15 removes three, because the 20 bytes left after two are
  // still too many.
  const Case cases[] = {
      {100, {"a-logs-1.jsonl", "b-logs-2.jsonl", "c-logs-3.jsonl", "d-logs-4.jsonl"}},
      {40, {"a-logs-1.jsonl", "b-logs-2.jsonl", "c-logs-3.jsonl", "d-logs-4.jsonl"}},
      {39, {"b-logs-2.jsonl", "c-logs-3.jsonl", "d-logs-4.jsonl"}},
      {20, {}},  // b and c share a time: which of them goes first is the listing's order
      {15, {"d-logs-4.jsonl"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Ten bytes each; b and c share one modification time.
    const std::pair<const char*, int> files[] = {
        {"a-logs-1.jsonl", 1}, {"b-logs-2.jsonl", 2}, {"c-logs-3.jsonl", 2}, {"d-logs-4.jsonl", 3}};
    for (const auto& [name, hour] : files) {
      write_file(dir_ / name, "123456789\n");
      set_mtime(dir_ / name, k_day1 + std::chrono::hours(hour));
    }
    // The time is one hour after the newest file, and the 30 days leave age out of it, so size
    // alone decides.
    prune_log_files(dir_.string(), 30, c.cap, k_day1 + std::chrono::hours(4), {});
    if (c.cap == 20) {
      EXPECT_FALSE(fs::exists(dir_ / "a-logs-1.jsonl"));
      // Exactly one of the two must be left; which one is not fixed.
      EXPECT_NE(fs::exists(dir_ / "b-logs-2.jsonl"), fs::exists(dir_ / "c-logs-3.jsonl"));
      EXPECT_TRUE(fs::exists(dir_ / "d-logs-4.jsonl"));
      continue;
    }
    EXPECT_EQ(names_in(dir_), c.left) << c.cap;
  }
}

TEST_F(SinkTest, RetentionNeverDeletesTheOpenFile) {
  write_file(dir_ / "a-logs-1.jsonl", std::string(100, 'x'));
  set_mtime(dir_ / "a-logs-1.jsonl", k_day1 - std::chrono::hours(24 * 40));
  write_file(dir_ / "b-logs-2.jsonl", std::string(100, 'x'));
  set_mtime(dir_ / "b-logs-2.jsonl", k_day1 - std::chrono::hours(24 * 40));
  // Both files are past the 30 days and larger than the cap of 10. The second survives because it
  // is passed as the open one.
  prune_log_files(dir_.string(), 30, 10, k_day1, (dir_ / "b-logs-2.jsonl").string());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"b-logs-2.jsonl"});

  // With a cap below one line every rotated file goes, and the lines written
  // after the rotation still reach the open file.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  {
    Writer w(folder(dir_, 0, 30, 5), k_day1);
    w.line("first line");
    // Moving the clock by a second gives the next rotated file a name of its own.
    w.set_time(k_day1 + seconds(1));
    w.line("second line");
    w.set_time(k_day1 + seconds(2));
    w.line("third line");
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"loglib_tests-logs-2023-11-14.jsonl"});
  // The line's 11 bytes exceed the total cap of 5 by themselves, yet the file stays because it is
  // the one being written.
  EXPECT_EQ(read_file(dir_ / "loglib_tests-logs-2023-11-14.jsonl"), "third line\n");
}

TEST_F(SinkTest, TailReturnsNewestNonBlankLinesWithinTheBudget) {
  const fs::path file = dir_ / "t.jsonl";
  write_file(file, "a\nbb\n\n \t\nccc\r\n");
  struct Case {
    std::uint64_t budget;
    std::vector<std::string> lines;
    std::uint64_t total;
    bool reached;
  };
  // Newlines are not counted but a carriage return is: 4 for "ccc\r", 2 for "bb" and 1 for "a"
  // make 7. With 6 the first two fit exactly and "a" is refused, which sets the flag. Blank lines
  // are skipped at no cost, and a budget of 0 returns nothing without setting the flag.
  const Case cases[] = {
      {0, {}, 0, false},
      {100, {"ccc\r", "bb", "a"}, 7, false},
      {7, {"ccc\r", "bb", "a"}, 7, false},
      {6, {"ccc\r", "bb"}, 6, true},
      {5, {"ccc\r"}, 4, true},
      {3, {}, 0, true},
  };
  for (const Case& c : cases) {
    auto tail = read_log_tail(file.string(), c.budget);
    ASSERT_TRUE(tail) << tail.error().text();
    EXPECT_EQ(tail->lines, c.lines) << c.budget;
    EXPECT_EQ(tail->total_bytes, c.total) << c.budget;
    EXPECT_EQ(tail->budget_reached, c.reached) << c.budget;
  }
}

TEST_F(SinkTest, TailStopsAtTheFirstLineThatDoesNotFit) {
  const fs::path file = dir_ / "t.jsonl";
  write_file(file, "older\nshort\n" + std::string(40, 'L') + "\nnewest\n");
  auto tail = read_log_tail(file.string(), 20);
  ASSERT_TRUE(tail);
  // After "newest" takes 6 of the 20 bytes, the 40-byte line does not fit. "short" would, but
  // taking it would leave a hole in the sequence, so the reading ends.
  EXPECT_EQ(tail->lines, std::vector<std::string>{"newest"});
  EXPECT_TRUE(tail->budget_reached);
}

TEST_F(SinkTest, TailAcrossChunksKeepsLongLinesAndSplitCharactersWhole) {
  const fs::path file = dir_ / "t.jsonl";
  // Longer than one 64 KiB chunk, so the line has to be put together from several reads.
  const std::string long_line(100'000, 'x');
  // "é" (two bytes) straddles the 64 KiB boundary counted from the end.
  const std::string tail_text = "é" + std::string(65534, 'y') + "\n";
  const std::string split_line = "z" + tail_text.substr(0, tail_text.size() - 1);
  write_file(file, "first\n" + long_line + "\n" + "z" + tail_text);
  // Counted from the end, the newline and 65534 letters make 65535 bytes, so the 65536th is the
  // second byte of "é". Decoding each chunk by itself would turn both halves into replacement
  // characters.
  ASSERT_EQ(fs::file_size(file) - 65536, 6 + 100'001 + 1 + 1);  // the boundary is inside "é"
  auto tail = read_log_tail(file.string(), 1'000'000);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->lines.size(), 3u);
  EXPECT_EQ(tail->lines[0], split_line);
  EXPECT_EQ(tail->lines[1], long_line);
  EXPECT_EQ(tail->lines[2], "first");
  EXPECT_EQ(tail->total_bytes, split_line.size() + long_line.size() + 5);
}

TEST_F(SinkTest, TailReplacesInvalidBytesAndReportsMissingFiles) {
  const fs::path file = dir_ / "t.jsonl";
  // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
  // the "b" of "byte" is one.
  write_file(file, "ok\nbad\xff\xfe" "byte\n");
  auto tail = read_log_tail(file.string(), 100);
  ASSERT_TRUE(tail);
  // Each invalid byte becomes its own replacement character, and the rest of the line is kept.
  EXPECT_EQ(tail->lines, (std::vector<std::string>{"bad\uFFFD\uFFFDbyte", "ok"}));

  write_file(dir_ / "empty.jsonl", "");
  auto empty = read_log_tail((dir_ / "empty.jsonl").string(), 100);
  ASSERT_TRUE(empty);
  // An empty file is a success with no lines, unlike the missing file below, which is an error.
  EXPECT_TRUE(empty->lines.empty());

  auto missing = read_log_tail((dir_ / "none.jsonl").string(), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "failed to read log file " + (dir_ / "none.jsonl").string() +
                                        ": No such file or directory");
}

TEST_F(SinkTest, RecentLinesContinueIntoTheRotatedFile) {
  const fs::path file = dir_ / "app.jsonl";
  struct Case {
    const char* current;  // nullptr: no current file
    const char* old;      // nullptr: no .old file
    std::uint64_t budget;
    std::vector<std::string> lines;
  };
  // The budget is shared by both files: with 6, "c2" and "c1" use 4 and leave room for "o2" alone.
  // A missing file counts as empty here instead of failing. In the last case "long-current" needs
  // 12 bytes of 10, so neither "c1" nor the rotated file is read.
  const Case cases[] = {
      {"c1\nc2\n", "o1\no2\n", 100, {"c2", "c1", "o2", "o1"}},
      {"c1\nc2\n", "o1\no2\n", 6, {"c2", "c1", "o2"}},
      {"c1\nc2\n", "o1\no2\n", 4, {"c2", "c1"}},
      {nullptr, "o1\no2\n", 100, {"o2", "o1"}},
      {nullptr, nullptr, 100, {}},
      {"c1\n", nullptr, 100, {"c1"}},
      {"c1\nlong-current\n", "o1\n", 10, {}},  // a refused line ends the reading
  };
  for (const Case& c : cases) {
    // Removing a file that does not exist is not an error, so the first case and those that wrote
    // no file pass through here unharmed.
    fs::remove(file);
    fs::remove(dir_ / "app.jsonl.old");
    if (c.current) write_file(file, c.current);
    if (c.old) write_file(dir_ / "app.jsonl.old", c.old);
    auto recent = read_recent_log_lines(file.string(), c.budget);
    ASSERT_TRUE(recent) << recent.error().text();
    EXPECT_EQ(recent->lines, c.lines) << (c.current ? c.current : "-") << " / " << c.budget;
  }
}

}  // namespace sink_test
}  // namespace loglib
