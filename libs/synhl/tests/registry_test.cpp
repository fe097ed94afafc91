/*
 * Drives the grammar registry through its free functions and checks what shows outside: return
 * values, events on a channel, JSON log lines on stderr and files under a temporary home. A test
 * builds the home first, hands a channel to init, and then asks for loads, since a background
 * request made earlier starts nothing. Background loads report on the channel, while blocking ones
 * answer with a bool and log a failure. To prove that no extra event came, a test reads the
 * expected ones, waits until the load threads let go of the channel, and then looks for more.
 */
#include "synhl/grammar/registry.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include "parser.h"  // the runtime's TSLanguage layout, to make a language of a newer ABI

#include "support.hpp"
#include "synhl/grammar/build.hpp"
#include "testkit/threads.hpp"

namespace synhl::grammar {
namespace registry_test {

using namespace synhl::testing;
using namespace std::chrono_literals;

// A home with prebuilt json and javascript libraries; python points at a
// local folder that does not exist, so its load fails without any network.
struct Home {
  TempHome home;
  Home() {
    install_prebuilt(home, {"json", "javascript"});
  }
};

// Takes at most `want` events and leaves later ones in the channel, so a following try_recv can
// still show an extra event. After 60 seconds it returns what it has, which is why callers assert
// the size before they index the result.
std::vector<GrammarEvent> drain(const GrammarEventSender& ch, std::size_t want) {
  std::vector<GrammarEvent> out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
    if (auto e = ch->recv_for(100ms)) out.push_back(std::move(*e));
  }
  return out;
}

// Waits until no background load holds the channel any more (the test and
// the registry keep one reference each): every event that a load sends has
// been sent by then, so an empty channel means no extra event.
bool loads_finished(const GrammarEventSender& ch) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The channel comes in by reference, so this call adds no count of its own. With one load
  // running the count is 3; a further copy kept by a test would hold it above 2 until the deadline
  // and make the result false.
  while (ch.use_count() > 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Registry, LanguagesWithoutGrammarDoNothing) {
  TempHome home;
  for (Lang l : {Lang::Plain, Lang::JsonLines, Lang::Csv, Lang::Tsv, Lang::Log}) {
    EXPECT_FALSE(is_ready(l));
    EXPECT_FALSE(loaded(l).has_value());
    request_load(l);
    EXPECT_FALSE(finish_blocking_load(l));
    EXPECT_FALSE(ensure_for_test(l));
  }
  EXPECT_FALSE(fs::exists(home.wox()));
}

TEST(Registry, NoLoadStartsBeforeInit) {
  Home h;
  // The json library is installed in this home, so a load could succeed; only the missing init
  // keeps the request from becoming pending.
  request_load(Lang::Json);
  EXPECT_FALSE(is_pending("json"));
  EXPECT_FALSE(is_ready(Lang::Json));
}

TEST(Registry, BackgroundLoadSendsOneReadyEventPerLanguage) {
  Home h;
  auto ch = GrammarEventChannel::make(0);
  init(ch);
  request_load(Lang::JavaScript);
  request_load(Lang::TypeScript);  // same grammar, already pending: nothing new starts
  // Two events for one load: JavaScript and TypeScript share the grammar named javascript, and
  // each language gets its own Ready, in this order.
  auto events = drain(ch, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(events[0].value).lang, Lang::JavaScript);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(events[1].value).lang, Lang::TypeScript);
  ASSERT_TRUE(loads_finished(ch));
  EXPECT_FALSE(ch->try_recv().has_value());
  EXPECT_TRUE(is_ready(Lang::TypeScript));
  EXPECT_FALSE(is_pending("javascript"));
  auto g = loaded(Lang::TypeScript);
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE(g->text(QueryKind::highlights).has_value());
  EXPECT_NE(g->text(QueryKind::highlights)->find("@keyword"), std::string::npos);  // ecma inherited
  EXPECT_FALSE(g->text(QueryKind::indents).has_value());
  // Loaded: blocking load returns at once and sends nothing.
  EXPECT_TRUE(finish_blocking_load(Lang::JavaScript));
  EXPECT_FALSE(ch->try_recv().has_value());
  // Already loaded: no new load.
  request_load(Lang::JavaScript);
  EXPECT_FALSE(is_pending("javascript"));
}

TEST(Registry, AFailedLoadReportsAndCanBeRetried) {
  Home h;
  auto ch = GrammarEventChannel::make(0);
  init(ch);
  // The capture opens before the request and is read after loads_finished, so a line written on
  // the load thread falls inside it.
  StderrCapture cap;
  request_load(Lang::Python);
  auto events = drain(ch, 1);
  ASSERT_TRUE(loads_finished(ch));
  EXPECT_FALSE(ch->try_recv().has_value());  // one event per failed load
  const std::string log = cap.take();
  ASSERT_EQ(events.size(), 1u);
  const auto& failed = std::get<GrammarEvent::Failed>(events[0].value);
  EXPECT_EQ(failed.grammar, "python");
  EXPECT_EQ(failed.error, "compile failed: local grammar source has no /nonexistent/python/src/parser.c");
  EXPECT_NE(log.find("\"function\":\"{{closure}}\",\"message\":\"grammar load failed\","
                     "\"payload\":{\"error\":\"compile failed: local grammar source has no "
                     "/nonexistent/python/src/parser.c\",\"grammar\":\"python\"}"),
            std::string::npos)
      << log;
  EXPECT_FALSE(is_ready(Lang::Python));
  EXPECT_FALSE(is_pending("python"));
  request_load(Lang::Python);
  EXPECT_EQ(drain(ch, 1).size(), 1u);
  ASSERT_TRUE(loads_finished(ch));
  EXPECT_FALSE(ch->try_recv().has_value());
}

// A load the system gives no thread ends as a failed load does, in the
// system's words, and leaves nothing pending: the next request loads it.
TEST(Registry, ALoadRefusedItsThreadEndsAsAFailedLoad) {
  Home h;
  auto ch = GrammarEventChannel::make(0);
  init(ch);
  std::string log;
  {
    // The refusal holds until the end of this block; the retry further down needs a thread again.
    const testkit::RefuseThreads refuse({"grammar-load"});
    StderrCapture cap;
    request_load(Lang::JavaScript);
    // The log is read with no wait: without a thread, the failure is handled inside request_load,
    // before it returns.
    log = cap.take();
    EXPECT_EQ(refuse.refused("grammar-load"), 1);
  }
  const auto events = drain(ch, 1);
  ASSERT_EQ(events.size(), 1u);
  const auto& failed = std::get<GrammarEvent::Failed>(events[0].value);
  EXPECT_EQ(failed.grammar, "javascript");
  EXPECT_EQ(failed.error, "spawn failed: Resource temporarily unavailable");
  EXPECT_NE(log.find("\"function\":\"{{closure}}\",\"message\":\"grammar load failed\","
                     "\"payload\":{\"error\":\"spawn failed: Resource temporarily unavailable\",\"grammar\":\"javascript\"}"),
            std::string::npos)
      << log;
  EXPECT_FALSE(is_pending("javascript"));
  EXPECT_FALSE(is_ready(Lang::JavaScript));
  request_load(Lang::JavaScript);
  const auto again = drain(ch, 2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(again[0].value).lang, Lang::JavaScript);
  EXPECT_TRUE(is_ready(Lang::TypeScript));
  ASSERT_TRUE(loads_finished(ch));
}

TEST(Registry, BlockingLoadsAndLoadAll) {
  Home h;
  auto ch = GrammarEventChannel::make(0);
  init(ch);
  StderrCapture cap;
  // Python fails before Json loads. The first event on the channel is still Json's Ready, so a
  // failed blocking load is logged but sends no event ahead of it.
  EXPECT_FALSE(finish_blocking_load(Lang::Python));
  EXPECT_TRUE(finish_blocking_load(Lang::Json));
  const std::string log = cap.take();
  EXPECT_NE(log.find("\"function\":\"finish_blocking_load\",\"message\":\"grammar load failed\","
                     "\"payload\":{\"error.to_string\":\"compile failed: "),
            std::string::npos)
      << log;
  auto events = drain(ch, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(events[0].value).lang, Lang::Json);

  StderrCapture cap2;
  EXPECT_FALSE(ensure_for_test(Lang::Python));
  EXPECT_NE(cap2.take().find("\"message\":\"grammar load failed (test)\",\"payload\":{\"error.to_string\":"),
            std::string::npos);
  EXPECT_TRUE(ensure_for_test(Lang::JavaScript));
}

TEST(Registry, BlockingLoadWaitsForAPendingBackgroundLoad) {
  Home h;
  auto ch = GrammarEventChannel::make(0);
  init(ch);
  request_load(Lang::Json);
  // The background load may be running or already done at this point. The call must return true
  // either way and add no event of its own, so the channel ends up with exactly one.
  EXPECT_TRUE(finish_blocking_load(Lang::Json));
  EXPECT_TRUE(is_ready(Lang::Json));
  auto events = drain(ch, 1);
  ASSERT_TRUE(loads_finished(ch));
  EXPECT_FALSE(ch->try_recv().has_value());  // only the background load reports
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(events[0].value).lang, Lang::Json);
}

TEST(Registry, ASecondInitRedirectsLaterLoads) {
  Home h;
  auto first = GrammarEventChannel::make(0);
  auto second = GrammarEventChannel::make(0);
  init(first);
  request_load(Lang::Json);
  // The json load may still be running when the channel is replaced. Its event must arrive on
  // `first` all the same, because a load reports to the channel that was set when it was
  // requested.
  init(second);
  request_load(Lang::JavaScript);
  auto a = drain(first, 1);
  auto b = drain(second, 2);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(a[0].value).lang, Lang::Json);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(b[0].value).lang, Lang::JavaScript);
  EXPECT_EQ(std::get<GrammarEvent::Ready>(b[1].value).lang, Lang::TypeScript);
}

TEST(Registry, ParsersAndQueriesForTheHighlighter) {
  Home h;
  ASSERT_TRUE(ensure_for_test(Lang::Json));
  auto g = loaded(Lang::Json);
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(make_parser("json", g->language()).has_value());
  EXPECT_TRUE(check_parser(g->language()).has_value());
  StderrCapture cap;
  // A query that does not compile gives a null pointer and a log line under the name passed in.
  // The position counts from 1: in "(nope) @x" the bracket is column 1 and the unknown name starts
  // at column 2, hence 1:2.
  EXPECT_EQ(compile_query("jsonl", g->language(), "(nope) @x"), nullptr);
  const std::string log = cap.take();
  EXPECT_NE(log.find("\"function\":\"compile_query\",\"message\":\"invalid syntax query\","
                     "\"payload\":{\"error.to_string\":\"Query error at 1:2. Invalid node type nope\","
                     "\"name\":\"jsonl\"}"),
            std::string::npos)
      << log;
  // A language of ABI 16 is refused by parsers.
  TSLanguage newer;
  // This is a shallow copy: the tables it points to still belong to the loaded json library, and
  // only the version number in the copy changes.
  std::memcpy(&newer, g->language(), sizeof newer);
  newer.abi_version = 16;
  auto c = check_parser(&newer);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().to_string(),
            "tree-sitter parser init failed: Incompatible language version 16. Expected minimum 13, maximum 15");
  StderrCapture cap2;
  // Here the refusal is logged, without the prefix that check_parser puts before the message. The
  // language is a copy of json's, so the "rust" in the log can only come from the first argument.
  EXPECT_FALSE(make_parser("rust", &newer).has_value());
  EXPECT_NE(cap2.take().find("\"message\":\"failed to initialize tree-sitter parser\",\"payload\":{"
                             "\"error.to_string\":\"Incompatible language version 16. Expected minimum "
                             "13, maximum 15\",\"name\":\"rust\"}"),
            std::string::npos);
}

TEST(Registry, ResetRebuildsEverythingItCan) {
  Home h;
  // The json library loaded first is another grammar (css under the json
  // symbol), with a user-edited query that suits both: after the reset the
  // grammar rebuilt from the json sources must be the one in use.
  const fs::path css_src = src_dir(package("css"));
  const fs::path shim = h.home.home() / "shim.c";
  // The shim exports the symbol that a json library must have and forwards it to the css grammar
  // linked into the same file.
  write_text(shim, "const void *tree_sitter_css(void);\nconst void *tree_sitter_json(void) { return tree_sitter_css(); }\n");
  run_ok("cc", {"-shared", "-fPIC", "-O0", "-I", css_src.string(), (css_src / "parser.c").string(),
                (css_src / "scanner.c").string(), shim.string(), "-o", (h.home.wox() / "grammars/json.so").string()});
  // Both grammars have a comment node, so this query compiles before and after the reset; a query
  // for json's own nodes would not fit the css library.
  write_text(h.home.wox() / "queries/json/highlights.scm", "(comment) @comment\n");
  ASSERT_TRUE(ensure_for_test(Lang::Json));
  auto before = loaded(Lang::Json);
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(ts::Query::compile(before->language(), "(pair key: (string) @k)").has_value());
  fs::create_directories(h.home.wox() / "build/leftover");
  const auto report = reset();
  EXPECT_FALSE(fs::exists(h.home.wox() / "build/leftover"));
  // Home installed only json and javascript; the other names are here because reset builds from
  // sources. These 6 and the 18 failures below add up to the 24 grammars that grammar_status
  // lists.
  EXPECT_EQ(report.loaded,
            (std::vector<std::string>{"rust", "javascript", "json", "markdown", "markdown_inline", "css"}));
  ASSERT_EQ(report.failed.size(), 18u);
  EXPECT_EQ(report.failed[0],
            (std::pair<std::string, std::string>{
                "python", "compile failed: local grammar source has no /nonexistent/python/src/parser.c"}));
  // The earlier language handle stays valid: its library was retired, not closed.
  EXPECT_TRUE(check_parser(before->language()).has_value());
  EXPECT_TRUE(is_ready(Lang::TypeScript));
  auto after = loaded(Lang::Json);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(ts::Query::compile(after->language(), "(pair key: (string) @k)").has_value());
}

TEST(Registry, StatusReportAndReset) {
  Home h;
  // The rows are a snapshot, so they are fetched again after the load. In each row abi_or_error is
  // a variant: text such as "not built" while there is no library, the ABI number once there is
  // one. std::get throws if the other kind is held, which fails the test.
  auto rows = grammar_status();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0].grammar, "rust");
  EXPECT_EQ(std::get<std::string>(rows[0].abi_or_error), "not built");
  for (const auto& q : rows[0].queries) EXPECT_EQ(q.state, QueryStatus::State::Absent);
  ASSERT_TRUE(ensure_for_test(Lang::Json));
  rows = grammar_status();
  const auto json = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.grammar == "json"; });
  ASSERT_NE(json, rows.end());
  EXPECT_EQ(std::get<std::uint32_t>(json->abi_or_error), 14u);
  EXPECT_EQ(json->queries[0].state, QueryStatus::State::Compiled);
  EXPECT_GT(json->queries[0].patterns, 3u);
}

}  // namespace registry_test
}  // namespace synhl::grammar

namespace synhl::grammar {
namespace registry_test {

// Every seeded query of the grammars the tests carry compiles against them.
TEST(Registry, SeededQueriesCompileAgainstTheTestGrammars) {
  synhl::testing::TempHome home;
  synhl::testing::install_prebuilt(home, {"json", "javascript", "rust", "css", "markdown", "markdown_inline"});
  synhl::testing::StderrCapture cap;
  for (Lang l : {Lang::Json, Lang::JavaScript, Lang::Rust, Lang::Css, Lang::Markdown, Lang::MarkdownInline}) {
    EXPECT_TRUE(ensure_for_test(l)) << l;
  }
  // A query that does not compile is reported on stderr, as compile_query shows above, so the
  // empty capture checks the queries as well as the loads.
  EXPECT_EQ(cap.take(), "");
  auto rust = loaded(Lang::Rust);
  ASSERT_TRUE(rust.has_value());
  for (QueryKind k : kQueryKinds) EXPECT_TRUE(rust->text(k).has_value()) << query_kind_name(k);
}

}  // namespace registry_test
}  // namespace synhl::grammar

namespace synhl::grammar {
namespace registry_test {

TEST(Registry, InitLogsASeedingFailure) {
  const char* old = std::getenv("HOME");
  // The text is copied because the pointer from getenv need not stay valid once the environment
  // changes.
  const std::string saved = old ? old : "";
  unsetenv("HOME");
  synhl::testing::StderrCapture cap;
  init(GrammarEventChannel::make(0));
  const std::string log = cap.take();
  setenv("HOME", saved.c_str(), 1);
  EXPECT_NE(log.find("\"level\":\"warn\""), std::string::npos);
  EXPECT_NE(log.find("\"module\":\"synhl::grammar\",\"function\":\"init\",\"message\":\"failed to seed ~/.wox\","
                     "\"payload\":\"HOME is not set\"}"),
            std::string::npos)
      << log;
}

}  // namespace registry_test
}  // namespace synhl::grammar
