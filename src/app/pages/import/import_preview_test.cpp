// The card of a resolved import link: which lines a person sees for full and
// sparse previews.
#include <gtest/gtest.h>

#include "app/pages/import/preview.hpp"

namespace import_preview_test {

namespace {

using namespace views;

// Every text of the tree, depth first.
void collect(const El& e, std::vector<std::string>& out) {
  // A node's own text is taken before its children's, so the list follows the order in which the
  // card appended its lines: title, source, description, facts, detected kind.
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) out.emplace_back(t->text);
  if (const auto* kids = e.children_list()) {
    for (const El& k : *kids) collect(k, out);
  }
}

std::vector<std::string> texts(const El& e) {
  std::vector<std::string> out;
  collect(e, out);
  return out;
}

TEST(ImportPreviewCard, ShowsWhatTheLinkHolds) {
  api::ImportPreview full;
  full.source = "youtube";
  full.video_id = "zuvDemo0001";
  full.title = "Harbor Lights - Official Trailer";
  full.channel = "Demo Pictures";
  full.duration = "0:03";
  full.description = "Harbor Lights - Official Trailer, uploaded by Demo Pictures.";
  full.suggest = api::YouTubeSuggest{"movie", "Harbor Lights", 2019, {}, {}, {}, {}, {}};
  api::ImportPreview sparse;
  sparse.source = "magnet";
  // Sixty characters stand before the newline, so the cut at 50 leaves 49 of them plus the
  // ellipsis, and the second line never reaches the card.
  sparse.title = std::string(60, 'x') + "\nend";
  api::ImportPreview length_only = sparse;
  length_only.title = "t";
  length_only.duration = "12:01";

  // Each case refers to its preview instead of copying it, so the previews are declared first and
  // outlive the table.
  struct Case {
    const char* name;
    const api::ImportPreview& preview;
    std::vector<std::string> want;
  } cases[] = {
      {"full", full,
       {"Harbor Lights - Official Trailer", "youtube", "Harbor Lights - Official Trailer, uploaded by Demo Pictures.",
        "Demo Pictures · 0:03", "auto-detected: movie"}},
      {"title only, cut at 50", sparse, {std::string(49, 'x') + "…", "magnet"}},
      {"length without channel", length_only, {"t", "magnet", "12:01"}},
  };
  FrameArena arena;
  for (const Case& c : cases) {
    EXPECT_EQ(texts(import_preview_card(arena, Theme::dark(), c.preview, nullptr)), c.want) << c.name;
  }
}

TEST(ImportPreviewCard, ThumbnailOrPlaceholderKeepTheSize) {
  FrameArena arena;
  api::ImportPreview p;
  p.source = "youtube";
  p.title = "t";
  // Four by four pixels at four bytes each make the 64 bytes.
  auto bitmap = gfx::bitmap::Bitmap::from_rgba_vec(4, 4, std::vector<std::uint8_t>(64, 255), true);
  ASSERT_TRUE(bitmap);
  const gfx::bitmap::Bitmap* ready = &*bitmap;
  // The cast gives both entries one pointer type; with a bare nullptr the list would have no
  // single type to deduce.
  for (const gfx::bitmap::Bitmap* thumb : {static_cast<const gfx::bitmap::Bitmap*>(nullptr), ready}) {
    auto card = import_preview_card(arena, Theme::dark(), p, thumb);
    // The card holds one row, and the row's first child is the slot, so a change to the nesting in
    // import_preview_card has to be followed here.
    const El& slot = (*(*card.children_list())[0].children_list())[0];
    EXPECT_EQ(slot.width(), Length::fixed(10.7f));
    EXPECT_EQ(slot.height(), Length::fixed(3));
    EXPECT_EQ(std::holds_alternative<ui::element::ImageData>(slot.payload), thumb != nullptr);
  }
}

}  // namespace
}  // namespace import_preview_test
