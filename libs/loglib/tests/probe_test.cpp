// Scenarios that need a fresh process: the level threshold is read once per
// process, the log sink can be started once, and standard error is the output.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "zuvfe_test/program.hpp"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace probe_test {

namespace fs = std::filesystem;

// The status is the exit code, or 128 plus the signal number if the process was killed. The two
// streams are kept apart because the tests compare them separately.
struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string probe_path() { return zuvfe_test::program("loglib_probe"); }

// Runs `exe` with LOG_LEVEL removed from the environment, then `env` added.
ProbeRun run_program(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // The prefix includes the equals sign, so a variable whose name merely begins with LOG_LEVEL
    // is kept. Dropping the inherited value stops the developer's own setting from changing the
    // results.
    if (std::string_view(*e).starts_with("LOG_LEVEL=")) continue;
    env_text.emplace_back(*e);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // execve takes pointers to non-const char but does not modify the strings, so the casts are
  // sound. The array borrows from exe and args, which outlive the call.
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The pointers are taken after env_text is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec removes the original pipe ends from the new program. The copies made by dup2 do
  // not inherit the flag, so descriptors 1 and 2 stay open.
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  // The argument and environment arrays are built before the fork, so the child does nothing but
  // dup2, execve and _exit, which are allowed even if another thread held a lock at the fork.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(exe.c_str(), argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and does not write out the stdio
    // buffers copied from the parent, and 127 is the shell's code for a command that was not
    // found.
    _exit(127);
  }
  // The parent has to drop its write ends: while one stays open, read reports no end of file and
  // the loop below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProbeRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buf[65536];
  // Both pipes are drained together, since a child blocked on one full pipe would hang while the
  // parent waited on the other. The threads scenario writes 900 records of over 3000 bytes, about
  // 2.7 MB, far more than a pipe holds.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report a hang-up without POLLIN, so any event leads to a read. poll
      // skips entries whose descriptor is -1, which is how a finished pipe drops out.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by signal 6 (SIGABRT) gives 134, so a crash also fails the tests' check for
  // status 0.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ProbeRun run_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return run_program(probe_path(), args, env);
}

// The newline that ends the text adds no empty line, and empty text gives no lines. An unfinished
// last line is still returned, so tests that care about it check the final newline themselves.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The record without its timestamp, checked to be a whole JSON line.
std::string without_timestamp(const std::string& line) {
  // The timestamp varies from run to run, so it is cut out together with its comma:
  // {"timestamp":17,"level":"info"} becomes {"level":"info"} and can be compared exactly.
  static const std::regex head(R"re(^\{"timestamp":\d+,)re");
  EXPECT_TRUE(std::regex_search(line, head)) << line;
  return std::regex_replace(line, head, "{");
}

// Joins the messages in order of arrival, so two records "warn" and "error" give "warn,error". The
// pattern takes lower-case letters alone; a line with any other message is skipped.
std::string messages_of(const ProbeRun& run) {
  static const std::regex msg(R"re("message":"([a-z]+)")re");
  std::string seen;
  for (const std::string& l : lines_of(run.err)) {
    std::smatch m;
    if (std::regex_search(l, m, msg)) seen += (seen.empty() ? "" : ",") + m[1].str();
  }
  return seen;
}

// A copy of the build tree runs its own probe, not the one of the tree it was
// copied from, which would pass whatever the copy holds.
TEST(ProbeLookup, ACopyOfTheTreeRunsItsOwnProbe) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  const char* tree = std::getenv("ZUVFE_BUILD_DIR");
  ASSERT_NE(tree, nullptr);
  // For a tree /b and a binary /b/tests/t this gives tests/t. A path that starts with ".." means
  // that the binary is not in the tree and has no matching place in the copy.
  const fs::path inside = self.lexically_relative(tree);  // the binary's place in the tree
  ASSERT_FALSE(inside.empty() || *inside.begin() == "..") << self << " lies outside " << tree;
  std::string folder = (fs::temp_directory_path() / "zuvfe-tree-copy-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const fs::path copy = fs::path(folder) / "build";
  fs::create_directories((copy / inside).parent_path());
  fs::create_directories(copy / "bin");
  fs::copy_file(self, copy / inside);
  // The stream is a temporary and closes at the end of the statement. The script is thus complete
  // before it is run; Linux refuses to execute a file that is still open for writing.
  std::ofstream(copy / "bin" / "loglib_probe") << "#!/bin/sh\necho \"the copy's probe\"\n";
  fs::permissions(copy / "bin" / "loglib_probe", fs::perms::owner_all);

  // The copied binary inherits ZUVFE_BUILD_DIR, which still names the original tree. A lookup that
  // trusted the variable over the binary's own location would run the original probe, and the
  // expected text would be missing.
  const ProbeRun run = run_program((copy / inside).string(),
                                   {"--gtest_also_run_disabled_tests",
                                    "--gtest_filter=ProbeLookup.DISABLED_SaysWhatItsProbeSays"},
                                   {});
  EXPECT_NE(run.out.find("probe said: the copy's probe\n"), std::string::npos) << run.out << run.err;
  fs::remove_all(folder, ec);
}

// Run by the test above in the copy.
TEST(ProbeLookup, DISABLED_SaysWhatItsProbeSays) {
  // With no arguments the real probe prints nothing on standard output and exits with 2, so the
  // text expected by the outer test can come only from the script in the copy.
  const ProbeRun run = run_probe({}, {});
  std::printf("probe said: %s", run.out.c_str());
}

TEST(LogLevelEnv, ThresholdFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* formed;
  };
  // Level names match in any case but otherwise exactly: "Warn" works, while "warning", an unknown
  // word, an empty value and a leading space all fall back to info, as if the variable were unset.
  const Case cases[] = {
      {nullptr, "info,warn,error"},
      {"DEBUG", "debug,info,warn,error"},
      {"error", "error"},
      {"Warn", "warn,error"},
      {"trace", "trace,debug,info,warn,error"},
      {"warning", "info,warn,error"},
      {"verbose", "info,warn,error"},
      {"", "info,warn,error"},
      {" debug", "info,warn,error"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    if (c.value != nullptr) env["LOG_LEVEL"] = c.value;
    const ProbeRun run = run_probe({"levels"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(messages_of(run), c.formed) << (c.value ? c.value : "(unset)");
  }
}

TEST(LogLevelEnv, ArgumentsBelowTheThresholdAreNotEvaluated) {
  EXPECT_EQ(run_probe({"lazy"}, {}).out, "evaluated 0\n");
  EXPECT_EQ(run_probe({"lazy"}, {{"LOG_LEVEL", "debug"}}).out, "evaluated 1\n");
}

TEST(StderrDelivery, EachRecordIsOneJsonLine) {
  const ProbeRun run = run_probe({"record"}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  // Checked on the raw text, because splitting into lines would hide a missing final newline.
  ASSERT_EQ(run.err.back(), '\n');
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  static const std::regex thread(R"re("thread":"(\d+)#(\d+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, thread));
  EXPECT_EQ(m[1], m[2]);  // the main thread has no name
  // The label found in the first line is expected in all three, which also proves that the records
  // name the same thread.
  const std::string label = m[0].str();
  // In the raw string \n is a backslash and an n, the escaped form. A real newline from the title
  // would have split the record and raised the line count above three.
  EXPECT_EQ(without_timestamp(lines[0]),
            R"({"level":"info",)" + label +
                R"(,"module":"innertube::streams","function":"resolve_streams",)"
                R"("message":"YouTube streams resolved",)"
                R"("payload":{"client":"web","title":"Tom \"T\" O'Neil\n"}})");
  EXPECT_EQ(without_timestamp(lines[1]),
            R"({"level":"warn",)" + label +
                R"(,"module":"synhl::grammar","function":"request_load",)"
                R"("message":"grammar load failed",)"
                R"("payload":{"error.text":"request failed: timeout"}})");
  EXPECT_EQ(without_timestamp(lines[2]),
            R"({"level":"info",)" + label +
                R"(,"module":"synhl::grammar","function":"resolve_streams",)"
                R"("message":"grammar manager ready","payload":"no grammars"})");
}

TEST(StderrDelivery, ConcurrentThreadsNeverInterleaveWithinALine) {
  const int threads = 6, records = 150;
  const ProbeRun run = run_probe({"threads", std::to_string(threads), std::to_string(records)}, {});
  ASSERT_EQ(run.status, 0);
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * records));
  // The function is operator() because the worker logs from inside a lambda. The thread patterns
  // take a single digit, so the test works for at most ten threads. The filler must be exactly
  // 3000 characters, which a line broken into by another would not satisfy.
  static const std::regex whole(
      R"re(^\{"timestamp":\d+,"level":"info","thread":"worker-(\d)#\d+","module":"probe::threads",)re"
      R"re("function":"operator\(\)","message":"tick","payload":\{"filler":"x{3000}","seq":(\d+),)re"
      R"re("thread":(\d)\}\}$)re");
  std::map<int, int> next_seq;  // records of one thread arrive in order
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l.substr(0, 200);
    const int t = std::stoi(m[3]);
    EXPECT_EQ(std::stoi(m[1]), t);
    // A new map entry starts at 0, so each thread's sequence must run 0, 1, 2 without gaps or
    // repeats, however the threads are mixed.
    EXPECT_EQ(std::stoi(m[2]), next_seq[t]++);
  }
  // Catches a thread whose records are missing altogether: its entry is created here with 0 and
  // fails the comparison.
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next_seq[t], records);
}

TEST(PerfSpan, TraceSpanWritesOnlyWhenTheThresholdAdmitsIt) {
  EXPECT_EQ(run_probe({"span"}, {}).err, "");
  const ProbeRun run = run_probe({"span"}, {{"LOG_LEVEL", "trace"}});
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  // The elapsed milliseconds may be printed with an exponent, as in 4.1e-5, hence the e and the
  // minus in the character class. Both memory fields are expected to be null.
  static const std::regex record(
      R"re(^\{"timestamp":\d+,"level":"trace","thread":"\d+#\d+","module":"synhl::highlight",)re"
      R"re("function":"top_level_node_line_ranges","message":"perf span","payload":)re"
      R"re(\{"elapsed_ms":[0-9.e-]+,"elapsed_us":\d+,"file":"libs/synhl/src/highlight","line":666,)re"
      R"re("rss_bytes":null,"rss_delta_bytes":null,"span":"top_level_node_line_ranges"\}\}$)re");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, record)) << l;
}

TEST(PerfSpan, LeftThroughUnwindingStillReports) {
  const ProbeRun run = run_probe({"span-unwinding"}, {});
  ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find(R"("message":"perf span")"), std::string::npos);
  EXPECT_NE(run.err.find(R"("span":"unwound")"), std::string::npos);
}

TEST(LogSink, StartingTwiceFailsAndTheFirstSinkKeepsRunning) {
  const ProbeRun run = run_probe({"sink-twice"}, {});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // An exact comparison, so a failure of the first start, which prints a line beginning "first:",
  // would show up here too.
  EXPECT_EQ(run.out, "second: logger already initialized\n");
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;  // no "initialized logger to use" for the refused start
  EXPECT_NE(lines[0].find(R"("message":"through the writer")"), std::string::npos);
}

TEST(LogSink, WriterGoneTurnsEachRecordIntoASendFailureLine) {
  const fs::path dir = fs::temp_directory_path() / ("loglib-gone-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A regular file in the path makes creating the folder fail even for root, which a folder
  // without write permission would not.
  std::ofstream(dir / "blocker") << "a file where the log folder should be";
  const ProbeRun run = run_probe({"writer-gone", (dir / "blocker" / "logs").string()}, {});
  fs::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.err);
  // One line is the writer's own failure and the other is the record that met the closed channel.
  // The flush that follows adds nothing and must still return, or the probe would hang.
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_TRUE(lines[0].starts_with("failed to open log file: ")) << lines[0];
  const std::string prefix =
      "failed to send log message: sending on a closed channel, Original log: {\"timestamp\":";
  // The timestamp inside the quoted record varies, so the line is compared at its start and its
  // end.
  EXPECT_TRUE(lines[1].starts_with(prefix)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"("message":"nobody listens","payload":{}})")) << lines[1];
}

// The writer is detached and never joined: a flush before exit leaves every
// line in the file; without one, the lines still in its buffer are lost.
TEST(LogSink, AFlushBeforeExitLeavesEveryLineInTheFile) {
  for (const char* scenario : {"file-sink", "file-sink-exit"}) {
    // The two scenario names differ in nothing but whether the probe flushes before it returns.
    const bool flushed = std::string_view(scenario) == "file-sink";
    const fs::path dir = fs::temp_directory_path() / ("loglib-flush-" + std::to_string(getpid()));
    const fs::path file = dir / "sub" / "app.jsonl";
    const ProbeRun run = run_probe({scenario, file.string(), "300"}, {});
    ASSERT_EQ(run.status, 0) << scenario << run.out;
    EXPECT_EQ(run.err, "initialized logger to use " + file.string() + "\n") << scenario;
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    fs::remove_all(dir);
    const auto lines = lines_of(content.str());
    if (flushed) {
      ASSERT_EQ(lines.size(), 300u);
    } else {
      // The last line always waits in the buffer; whole buffers may have gone out before.
      ASSERT_LT(lines.size(), 300u);
    }
    // Losing buffered lines is accepted but a torn line is not: what reached the file must stop at
    // a line boundary, or be empty.
    EXPECT_TRUE(content.str().empty() || content.str().ends_with("}\n")) << scenario << ": a line cut short";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Line i must carry index i, so the lines that survive are the first ones sent, with no gap
      // among them.
      EXPECT_TRUE(lines[i].ends_with("\"payload\":{\"i\":" + std::to_string(i) + "}}")) << scenario << " " << i;
    }
  }
}

}  // namespace probe_test
