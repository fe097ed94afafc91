#pragma once
// A late answer changes nothing: the table test over every kind of request.
// Each row holds an older request's reply at the stand-in, asks the newer
// request (or makes the change that supersedes the older one) and waits for
// its answer to be applied, then lets the older reply through. What a person
// sees (the whole screen), the library's lists, the image cache and what
// the server was asked must stay as they were.
//
// The test is `LateResults.AnOlderAnswerChangesNothing`; each part of the
// program adds its rows beside its own tests:
//   INSTANTIATE_TEST_SUITE_P(Stats, LateResults, ::testing::Values(late::Row{…}), late::row_name);
// Its fixture, `Harness`, also runs the table of late_waiting_test.cpp.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "api/client/requests.hpp"
#include "app/app.hpp"
#include "app/pages/identify/page.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "gfx/input/input.hpp"

namespace late {

class LateResults;

struct Row {
  const char* name = "";
  // The fault rule that catches the older request, as a JSON object without
  // its "hold" (added by the test), e.g. R"({"path": "/api/stats"})".
  const char* rule = "";
  // Brings the App where the older request is made (page shown, list loaded).
  std::function<void(LateResults&)> prepare;
  // Makes the older request, whose reply the stand-in holds.
  std::function<void(LateResults&)> older;
  // Makes the newer request, or the change that supersedes the older one.
  std::function<void(LateResults&)> newer;
  // True once the newer request's answer has been applied.
  std::function<bool(const app::App&)> newer_applied;
  // Extra checks after the older reply was let through (optional).
  std::function<void(LateResults&)> after;
  // When set, the newer request is held too (under this rule): the older
  // reply is let through while the newer one still waits, and the newer is
  // let through only after the comparison, to be applied then.
  const char* newer_rule = nullptr;
  // The older request is a picture's: it waits in an image worker, not in
  // the pool of calls, and its answer is known to have come once the App
  // has handled one more event.
  bool picture = false;
  // The older request's page cancels it as it makes the newer one (the
  // searches), so a reply held at the stand-in would never come. When set,
  // the older reply is let through once `older` has brought the App where
  // the newer request is made, caught as it reaches the App, and handed to
  // the App only while the newer request waits at the stand-in (newer_rule):
  // a reply that came in the very frame the person asked again.
  bool older_caught = false;
  // Stand-in options the row needs beyond the demo library (optional).
  std::function<void(api::testkit::DevServerOptions&)> server;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info);
// A row's name as a test's: its words run together, each capitalised.
std::string test_name(std::string_view words);
// A failing row is named by its name, not its bytes.
inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// What must not change: the screen, the lists, the pictures and the server's log.
struct Snapshot {
  std::string screen;
  std::string lists;
  std::string images;
  std::size_t server_requests = 0;
};

// The stand-in serving the demo library and an App signed in to it as the
// administrator, driven frame by frame as the terminal front end draws it.
// Both tables run on it (this one and late_waiting_test.cpp's).
class Harness : public ::testing::Test {
public:
  static void SetUpTestSuite();

  app::App& app() { return rt_->app; }
  const api::testkit::DevServer& server() const { return *server_; }
  const std::string& admin_token() const { return token_; }
  // The stand-in as the test's own client reaches it, for a change that
  // another client makes.
  api::ServerAuth server_auth() const { return {server_->base_url(), "Bearer " + token_}; }

  // One frame of 120 x 44 cells, 50 ms after the last one; the screen's text.
  std::string frame(std::vector<gfx::input::InputEvent> events = {});
  // Runs after every frame from now on: what a row keeps of a moment that
  // passes (a short clip that plays and ends while the row waits).
  void watch(std::function<void(const app::App&)> each_frame) { watch_ = std::move(each_frame); }
  // Frames until `done` holds, for at most 30 s; false when it never did.
  bool frames_until(const std::function<bool(const app::App&)>& done);
  // Frames until the screen shows `text`; fails the test when it never does.
  std::string until_text(std::string_view text);
  // A message as a person's input gives it.
  void send(app::Msg msg);
  // Frames until no call and no picture but `held` ones is under way,
  // nothing waits to be handled and no toast shows.
  void settle(std::size_t held = 0);
  Snapshot snapshot();

  // The stand-in holds the reply to the next request the rule matches (a
  // JSON object without its "hold", e.g. R"({"path": "/api/movies"})")
  // under `name`, until `release(name)`.
  void hold(std::string_view rule, std::string_view name);
  // How many replies wait under `name`; under every name held so far.
  std::size_t held(std::string_view name) const;
  std::size_t held() const;
  void release(std::string_view name);

protected:
  // Starts the stand-in and signs the App in; `before_sign_in` changes the
  // server's library first (optional). Waits for the first lists and the
  // user's own record.
  void start(const api::testkit::DevServerOptions& options,
             const std::function<void(const api::testkit::DevServer&, const std::string& token)>& before_sign_in = {});

private:
  std::optional<api::testkit::DevServer> server_;
  std::optional<app::AppRuntime> rt_;
  std::string token_;
  base::Instant t_{};
  std::vector<std::string> holds_;
  std::function<void(const app::App&)> watch_;
};

class LateResults : public Harness, public ::testing::WithParamInterface<Row> {
public:
  void SetUp() override;
  // Runs the row: the older request held, the newer answered, the older let through.
  void run(const Row& row);
};

// Escape, as a person leaves the record shown.
inline void escape(Harness& t) { t.send(app::Msg(app::ShellMsg::Escape{false})); }

// The id of the movie of that title in the loaded list; 0 when absent.
api::RecordId movie_id(const app::App& a, std::string_view title);

// The movie of that title opened from the movies list.
void open_movie(Harness& t, std::string_view title);
// The identify dialog open for that kind, its candidates loaded for its query.
bool dialog_loaded(const app::App& a, app::IdentifyKind kind, std::string_view query);
// Confirms the dialog's first film (not a show, which would move the movie under it).
void confirm_a_film(Harness& t);

}  // namespace late
