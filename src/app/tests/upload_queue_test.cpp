// The upload queue and its file, with the App signed in to the stand-in
// server: an upload goes on while the UI takes no step, and a queue file left
// behind the chunk under way costs a file sent again, never a mix; every
// sign-in reads the file; a file that cannot be written is told on screen
// each time, the queue shown being the file's, and a pump over a gone entry
// it cannot remove passes over it; a queued folder or pipe starts and pauses
// with its own error, and so does a folder typed into the upload form.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "http.hpp"
#include "server_fixture.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace upload_queue_test {

namespace {

namespace fs = std::filesystem;
namespace am = app::admin_msg;
using namespace std::chrono_literals;
using app::App;
using app::AppEvent;

constexpr std::uint64_t chunk = 8'388'608;

// A folder whose entries nobody may change, root included, while the guard lives.
class Immutable {
public:
  explicit Immutable(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~Immutable() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  [[nodiscard]] bool set() const { return set_; }

private:
  int fd_;
  bool set_ = false;
};

class UploadQueue : public server_test::AdminServerTest {
protected:
  UploadQueue() : AdminServerTest("zuvfe-upload-queue", std::chrono::seconds(60)) { options_.demo = false; }

  App signed_in() {
    App a = sign_in(options_.admin_user, options_.admin_password);
    EXPECT_TRUE(tick_until(a, [&] { return a.session.has_value() && !a.login_form; }));
    return a;
  }

  fs::path write(const std::string& name, std::size_t size) {
    const fs::path p = home_ / name;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // The server's count of the partial upload under `name`; 0 when it holds none.
  std::uint64_t server_count(const std::string& name) {
    auto count = api::testkit::partial_upload_count(server_->base_url(), token_, name);
    EXPECT_TRUE(count) << count.error().text();
    return count.value_or(0);
  }

  static std::size_t toasts_of(const App& a, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(a.toasts.toasts.begin(), a.toasts.toasts.end(), [&](const auto& t) { return t.text == text; }));
  }

};

// The upload sends on without waiting for the UI: with no step taken, the
// server files the whole file while the queue file still holds what the
// start wrote. The steps then write the reports in turn and end the upload.
TEST_F(UploadQueue, TheUploadGoesOnWhileTheUiTakesNoStep) {
  const std::string name = "No Steps (2024).mkv";
  constexpr std::uint64_t size = 4 * chunk + 1'000'000;
  const fs::path source = write("no-steps.mkv", size);
  App a = signed_in();
  a.admin_page.upload_path = source.string();
  a.admin_page.ingest_filename = name;
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_EQ(a.uploads.current, name);
  const fs::path filed = fs::path(server_->data_dir()) / "media" / "movies" / "No Steps (2024)" / name;
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(filed); }, 60s));
  EXPECT_TRUE(walk::slurp(filed) == walk::slurp(source));
  const auto file = api::uploads::load_upload_queue();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].sent, 0u);
  EXPECT_EQ(file[0].sending_to, chunk);
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty() && !a.uploads.current; }));
  EXPECT_EQ(toasts_of(a, name + ": uploaded, ingesting"), 1u);
  EXPECT_TRUE(api::uploads::load_upload_queue().empty());
}

// The queue file holds the count and chunk end of the last report the UI
// wrote. Here the UI writes the report of the first chunk and takes no step
// after it; the upload goes on and the server holds three chunks, past the
// chunk end the file names, when the App ends (as a kill would end it). The
// next start cannot take those bytes for the file's own: it sends the file
// from its first byte again, and files it whole.
TEST_F(UploadQueue, AQueueFileBehindTheUploadCostsTheFileSentAgainNeverAMix) {
  const std::string name = "Behind (2024).mkv";
  constexpr std::uint64_t size = 4 * chunk + 1'000'000;
  const fs::path source = write("behind.mkv", size);
  // The second chunk waits in the server long enough for a step to write the
  // first one's report; the fourth waits there until the App has ended.
  auto rules = api::testkit::add_fault(server_->base_url(), token_, R"js([
      {"path": "/api/uploads/chunk", "query_regex": "offset=8388608(&|$)", "times": 1, "delay_ms": 1500},
      {"path": "/api/uploads/chunk", "query_regex": "offset=25165824(&|$)", "times": 1, "delay_ms": 20000,
       "drop": true}])js");
  ASSERT_TRUE(rules) << rules.error().text();
  {
    App a = signed_in();
    a.admin_page.upload_path = source.string();
    a.admin_page.ingest_filename = name;
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
    ASSERT_TRUE(tick_until(a, [&] {
      const auto file = api::uploads::load_upload_queue();
      return file.size() == 1 && file[0].sent == chunk;
    }));
    ASSERT_TRUE(testkit::wait_until([&] { return server_count(name) == 3 * chunk; }, 60s)) << server_count(name);
    // The fourth chunk has reached the server, which holds it.
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          auto rules = api::testkit::http_request("GET", server_->base_url() + "/__control/faults", token_);
          auto list = api::read_json<api::JsonValue>(rules ? rules->body : "[]");
          const auto* array = list ? std::get_if<api::JsonArray>(&list->v) : nullptr;
          return array != nullptr && std::all_of(array->begin(), array->end(), [](const api::JsonValue& rule) {
                   return std::get<std::uint64_t>(std::get<api::JsonObject>(rule.v).at("hits").v) > 0;
                 });
        },
        60s));
    const auto file = api::uploads::load_upload_queue();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].sent, chunk);
    EXPECT_EQ(file[0].sending_to, 2 * chunk);
  }
  ASSERT_EQ(server_count(name), 3 * chunk);
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", token_));
  // Started again, signed in by its saved sign-in.
  App b = App::new_(false, false);
  ASSERT_TRUE(b.session);
  ASSERT_TRUE(tick_until(b, [&] { return toasts_of(b, name + ": uploaded, ingesting") == 1; }))
      << [&] {
           std::string out = walk::slurp(home_ / ".zuv" / "uploads.json");
           for (const auto& t : b.toasts.toasts) out += "\n" + t.text;
           return out;
         }();
  const fs::path filed = fs::path(server_->data_dir()) / "media" / "movies" / "Behind (2024)" / name;
  EXPECT_TRUE(walk::slurp(filed) == walk::slurp(source)) << "the server filed other bytes than the file's";
  // The count asked, then the file from its first byte, replacing what the server held.
  auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", token_);
  ASSERT_TRUE(log);
  std::vector<std::string> chunks;
  auto value = api::read_json<api::JsonValue>(log->body);
  ASSERT_TRUE(value);
  for (const api::JsonValue& e : std::get<api::JsonArray>(value->v)) {
    const auto& fields = std::get<api::JsonObject>(e.v);
    if (std::get<std::string>(fields.at("path").v) == "/api/uploads/chunk")
      chunks.push_back(std::get<std::string>(fields.at("query").v));
  }
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_NE(chunks[0].find("offset=8388608"), std::string::npos) << chunks[0];
  EXPECT_NE(chunks[1].find("offset=0&restart=1"), std::string::npos) << chunks[1];
}

// The queue shown after a sign-in is the file's, also at the second sign-in of a run.
TEST_F(UploadQueue, EverySignInReadsTheQueueFile) {
  App a = signed_in();
  EXPECT_TRUE(a.uploads.queue.empty());
  a.handle_event(AppEvent::Movies{std::unexpected(base::Error("HTTP 401: token expired"))});
  ASSERT_TRUE(a.login_form);
  const std::string name = "Left Behind (2023).mkv";
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{write("left.mkv", 300'000).string(), name, false, 0, 300'000, std::nullopt, false}}));
  ASSERT_TRUE(tick_until(a, [&] { return !a.login_form->server.empty(); }));
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value() && !a.login_form; }));
  EXPECT_EQ(toasts_of(a, "resuming 1 interrupted upload(s)"), 1u);
  EXPECT_TRUE(tick_until(a, [&] { return toasts_of(a, name + ": uploaded, ingesting") == 1; }));
  EXPECT_TRUE(api::uploads::load_upload_queue().empty());
}

// With uploads.json that cannot be written, a started upload and a cancel of
// another each say so on screen (and on the standard error), and the queue
// shown is what the file holds: the new entry is not there, the cancelled one
// still is.
TEST_F(UploadQueue, AQueueFileThatCannotBeWrittenIsToldEachTime) {
  App a = signed_in();
  const std::string paused = "Paused (2019).mkv";
  const api::PendingUpload held{write("paused.mkv", 200'000).string(), paused, false, 0, 200'000, "HTTP 500: boom", false};
  ASSERT_TRUE(api::uploads::write_upload_queue({held}));
  a.uploads.queue = api::uploads::load_upload_queue();
  const fs::path zuv = home_ / ".zuv";
  const std::string before = walk::slurp(zuv / "uploads.json");
  auto err = walk::StandardError::to(home_ / "stderr.txt");
  ASSERT_TRUE(err) << err.error().text();
  const std::string told = "failed to persist upload queue: Operation not permitted";
  {
    const Immutable locked(zuv);
    if (!locked.set()) GTEST_SKIP() << "this file system keeps no immutable folders";
    a.page = app::page::admin;
    a.admin_page.upload_path = write("new.mkv", 300'000).string();
    a.admin_page.ingest_filename = "New (2024).mkv";
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
    EXPECT_EQ(toasts_of(a, told), 1u);
    EXPECT_EQ(a.uploads.queue, std::vector{held});
    EXPECT_FALSE(a.uploads.current) << "an upload the file does not hold started";

    a.update(app::Msg(app::AdminMsg(am::CancelUpload{paused})));
    EXPECT_EQ(toasts_of(a, told), 2u);
    EXPECT_EQ(a.uploads.queue, std::vector{held});
  }
  EXPECT_EQ(walk::slurp(zuv / "uploads.json"), before);
  const std::string text = err->text();
  std::size_t lines = 0;
  for (auto at = text.find("zuvfe: " + told + "\n"); at != std::string::npos; at = text.find("zuvfe: " + told, at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << text;
}

// A gone file's entry whose removal cannot be written stays in the file: the
// pump passes over it and starts the next file, and says the write failed;
// once the file can be written, the next pump removes it.
TEST_F(UploadQueue, APumpPassesOverAGoneEntryItCannotRemove) {
  App a = signed_in();
  const std::string gone = "Gone (2001).mkv", next = "Next (2002).mkv";
  const std::vector<api::PendingUpload> queued = {
      {(home_ / "gone.mkv").string(), gone, false, 0, 300'000, std::nullopt, false},
      {write("next.mkv", 300'000).string(), next, false, 0, 300'000, std::nullopt, false}};
  ASSERT_TRUE(api::uploads::write_upload_queue(queued));
  a.uploads.queue = api::uploads::load_upload_queue();
  const fs::path zuv = home_ / ".zuv";
  const std::string told = "failed to persist upload queue: Operation not permitted";
  {
    const Immutable locked(zuv);
    if (!locked.set()) GTEST_SKIP() << "this file system keeps no immutable folders";
    a.uploads.pump(a.uploads_env());
    EXPECT_EQ(a.uploads.current, next);
    EXPECT_GE(toasts_of(a, told), 1u);
    const auto file = api::uploads::load_upload_queue();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].filename, gone);
  }
  ASSERT_TRUE(tick_until(a, [&] { return toasts_of(a, next + ": uploaded, ingesting") == 1; }));
  EXPECT_TRUE(api::uploads::load_upload_queue().empty());
}

// A queued path whose metadata reads but that is no regular file starts
// like any other, and its upload pauses with its own error, which the toast
// tells; opening a pipe waits for no writer. A gone file leaves the queue
// without a word, and the file after them uploads.
TEST_F(UploadQueue, AQueuedPathThatIsNoRegularFilePausesWithItsOwnError) {
  const fs::path folder = home_ / "a folder.mkv";
  fs::create_directories(folder);
  std::ofstream(folder / "inside") << "x";  // a folder of any file system then has a length
  const fs::path pipe = home_ / "a pipe.mkv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string name;
    std::optional<std::string> error;  // none: it leaves the queue
  };
  const Case cases[] = {
      {folder, "Folder (2001).mkv", "read failed: Is a directory"},
      {pipe, "Pipe (2002).mkv", "empty file"},
      {home_ / "gone.mkv", "Gone (2003).mkv", std::nullopt},
  };
  std::vector<api::PendingUpload> queued;
  for (const Case& c : cases) queued.push_back({c.path.string(), c.name, false, 0, 4096, std::nullopt, false});
  const std::string last = "After Them (2004).mkv";
  queued.push_back({write("after.mkv", 300'000).string(), last, false, 0, 300'000, std::nullopt, false});
  ASSERT_TRUE(api::uploads::write_upload_queue(queued));

  App a = signed_in();
  ASSERT_TRUE(tick_until(a, [&] { return toasts_of(a, last + ": uploaded, ingesting") == 1; }));
  const auto file = api::uploads::load_upload_queue();
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_TRUE(std::none_of(file.begin(), file.end(), [&](const auto& e) { return e.filename == c.name; }));
      EXPECT_TRUE(std::none_of(a.toasts.toasts.begin(), a.toasts.toasts.end(),
                               [&](const auto& t) { return t.text.find("gone.mkv") != std::string::npos; }));
      continue;
    }
    ASSERT_LT(at, file.size());
    EXPECT_EQ(file[at].filename, c.name);
    EXPECT_EQ(file[at].error, c.error);
    EXPECT_EQ(toasts_of(a, "upload paused: " + *c.error), 1u);
    ++at;
  }
  EXPECT_EQ(file.size(), at);
}

// A folder typed into the upload form is queued as any path whose metadata
// reads, and its upload pauses with its own error.
TEST_F(UploadQueue, AFolderTypedIntoTheFormIsQueuedAndPauses) {
  const fs::path folder = home_ / "typed folder";
  fs::create_directories(folder);
  std::ofstream(folder / "inside") << "x";  // a folder of any file system then has a length
  const std::string name = "Typed (2005).mkv";
  App a = signed_in();
  a.update(app::Msg(app::AdminMsg(am::UploadPath{folder.string()})));
  a.update(app::Msg(app::AdminMsg(am::IngestFilename{name})));
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.size() == 1 && a.uploads.queue[0].error && !a.uploads.current; }));
  const auto file = api::uploads::load_upload_queue();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].path, folder.string());
  EXPECT_EQ(file[0].filename, name);
  EXPECT_EQ(file[0].error, "read failed: Is a directory");
  EXPECT_EQ(toasts_of(a, "upload paused: read failed: Is a directory"), 1u);
}

}  // namespace
}  // namespace upload_queue_test
