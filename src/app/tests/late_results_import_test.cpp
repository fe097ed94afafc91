// A late answer changes nothing (late_results.hpp): the rows of the import
// form.
#include "late_results.hpp"

namespace late_results_import_test {

namespace {

using late::LateResults;
using late::Row;
namespace am = app::admin_msg;

// The same link resolved twice (the resolve button pressed again): the
// person's edits after the second answer stay when the first one comes last.
Row second_resolve_row() {
  Row row;
  row.name = "a link resolved again";
  row.rule = R"({"path": "/api/import/resolve"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::admin}));
    t.send(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::import})));
    t.send(app::Msg(app::AdminMsg(am::ImportLink{"https://youtu.be/zuvDemo0001"})));
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::AdminMsg(am::ResolveLink{}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::AdminMsg(am::ResolveLink{})));
    ASSERT_TRUE(t.frames_until([](const app::App& a) { return a.import_form.loaded_preview() != nullptr; }));
    // The preview guessed 2019; the person writes another year and confirms the rights.
    EXPECT_EQ(t.app().import_form.year, "2019");
    t.send(app::Msg(app::AdminMsg(am::ImportYear{"1999"})));
    t.send(app::Msg(app::AdminMsg(am::ToggleRights{})));
  };
  row.newer_applied = [](const app::App& a) {
    const api::ImportPreview* p = a.import_form.loaded_preview();
    if (p == nullptr || a.import_form.year != "1999") return false;
    // Its picture has come (or failed), so that nothing is on its way but the held answer.
    const api::ImageState* picture = p->thumbnail ? a.images.get(*p->thumbnail) : nullptr;
    return picture != nullptr && !picture->pending();
  };
  row.after = [](LateResults& t) {
    EXPECT_EQ(t.app().import_form.year, "1999");
    EXPECT_TRUE(t.app().import_form.rights_confirmed);
  };
  return row;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Import, LateResults, ::testing::Values(second_resolve_row()), late::row_name);

}  // namespace late_results_import_test
