// The upload queue and its file, with the App signed in to the stand-in
// server: each report of an upload is written to the queue file before the
// next chunk goes out, every sign-in reads the file, and a file that cannot
// be written is told on screen each time, the queue shown being the file's.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

class UploadQueue : public server_test::ServerTest {
protected:
  UploadQueue() : ServerTest("zuvfe-upload-queue", std::chrono::seconds(60)) { options_.demo = false; }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
  }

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

  std::string token_;
};

// The UI takes its time between steps: the upload waits at each confirmed
// chunk until its report is written, with the end of the next chunk, and only
// then sends that chunk. Every report reaches the file; none is skipped.
TEST_F(UploadQueue, EachReportIsWrittenBeforeTheNextChunkGoesOut) {
  const std::string name = "Step By Step (2024).mkv";
  constexpr std::uint64_t size = 4 * chunk + 1'000'000;
  App a = signed_in();
  a.admin_page.upload_path = write("steps.mkv", size).string();
  a.admin_page.ingest_filename = name;
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_EQ(a.uploads.current, name);
  std::vector<std::uint64_t> written;
  for (std::uint64_t confirmed = chunk;; confirmed = std::min(confirmed + chunk, size)) {
    SCOPED_TRACE(confirmed);
    const auto file = api::uploads::load_upload_queue();
    ASSERT_EQ(file.size(), 1u);
    // The chunk under way is the one the file names.
    EXPECT_EQ(file[0].sending_to, confirmed);
    // The server took it, and nothing more goes out while its report waits for the UI.
    ASSERT_TRUE(testkit::wait_until([&] { return server_count(name) == confirmed; }, 30s)) << server_count(name);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server_count(name), confirmed);
    ASSERT_TRUE(tick_until(a, [&] {
      const auto now = api::uploads::load_upload_queue();
      return now.empty() || now[0].sent == confirmed;
    }));
    written.push_back(confirmed);
    if (confirmed == size) break;
  }
  EXPECT_EQ(written, (std::vector<std::uint64_t>{chunk, 2 * chunk, 3 * chunk, 4 * chunk, size}));
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty() && !a.uploads.current; }));
  EXPECT_EQ(a.toasts.toasts.back().text, name + ": uploaded, ingesting");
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

}  // namespace
}  // namespace upload_queue_test
