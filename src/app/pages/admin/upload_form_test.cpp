// The ingest file name that the upload form derives from the chosen path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"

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

}  // namespace
}  // namespace upload_form_test
