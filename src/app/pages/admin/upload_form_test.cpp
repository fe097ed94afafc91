// The ingest file name that the upload form derives from the chosen path, and
// the path two file dialogs leave it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "testkit/env.hpp"

namespace upload_form_test {

namespace {

namespace am = app::admin_msg;

struct Step {
  bool path;  // a path change, else the user types the name
  std::string text;
};

TEST(UploadForm, IngestNameFollowsThePathUntilTheUserNamesIt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  std::vector<Step> typing;
  const std::string path = "/media/in/Harbor Lights (2019).mkv";
  for (std::size_t n = 1; n <= path.size(); ++n) typing.push_back({true, path.substr(0, n)});
  std::vector<Step> typed_then_named = typing;
  typed_then_named.push_back({false, "Harbor Lights (2019) remux.mkv"});
  typed_then_named.push_back({true, path + ".bak"});
  std::vector<Step> named_then_cleared = typed_then_named;
  named_then_cleared.push_back({false, ""});
  named_then_cleared.push_back({true, "/media/in/Up & Away (2020).mkv"});
  const Case cases[] = {
      {"picked at once", {{true, path}}, "Harbor Lights (2019).mkv"},
      {"typed letter by letter", typing, "Harbor Lights (2019).mkv"},
      {"named by the user, then the path changed", typed_then_named, "Harbor Lights (2019) remux.mkv"},
      {"name cleared, then a new path", named_then_cleared, "Up & Away (2020).mkv"},
      {"a folder typed so far", {{true, "/media/in/"}}, ""},
  };
  for (const Case& c : cases) {
    app::App a = app::App::default_();
    for (const Step& s : c.steps) {
      if (s.path) a.update(app::Msg(app::AdminMsg(am::UploadPath{s.text})));
      else a.update(app::Msg(app::AdminMsg(am::IngestFilename{s.text})));
    }
    EXPECT_EQ(a.admin_page.ingest_filename, c.expected) << c.name;
  }
}

// Two dialogs opened one after the other: the form names what the second one
// picked, though the first one's answer comes last.
TEST(UploadForm, ThePathComesFromTheNewestFileDialog) {
  auto home = testkit::TempHome::create("zuvfe-file-dialogs");
  ASSERT_TRUE(home) << home.error().text();
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(home->path()) / "bin";
  fs::create_directories(bin);
  // The first dialog is answered a second after the second one.
  const fs::path opened = fs::path(home->path()) / "opened";
  std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                << "if [ -e '" << opened.string() << "' ]; then echo /media/second.mkv; exit 0; fi\n"
                                << "touch '" << opened.string() << "'\nsleep 1\necho /media/first.mkv\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const testkit::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

  app::App a = app::App::default_();
  a.update(app::Msg(app::AdminMsg(am::BrowseFile{})));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(opened) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  a.update(app::Msg(app::AdminMsg(am::BrowseFile{})));
  for (int picks = 0; picks < 2;) {
    auto event = a.jobs->take_for(std::chrono::seconds(10));
    ASSERT_TRUE(event) << "a dialog never answered";
    if (std::holds_alternative<app::AppEvent::FilePicked>(event->value)) ++picks;
    a.handle_event(std::move(*event));
  }
  EXPECT_EQ(a.admin_page.upload_path, "/media/second.mkv");
}

}  // namespace
}  // namespace upload_form_test
