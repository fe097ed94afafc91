/*
 * Checks elements built in a frame arena by reading back their fields, payloads and child lists,
 * then the composites made from them, and finally the toast stack. Builders consume an element and
 * return it, which is why the tests assign the moved result back to the same variable. The toast
 * tests run on made-up instants, so no real time passes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gfx/path.hpp"
#include "ui/element/composite.hpp"
#include "ui/element/element.hpp"
#include "ui/element/toast.hpp"

namespace element_test {

namespace {

using ui::FrameArena;
using ui::Length;
using E = ui::Element<int>;
using ui::element::ElementKind;
using ui::element::KeyChord;

// The kind word does two jobs. Container and leaf kinds start at 0x110000, one past the last
// Unicode code point 0x10FFFF, so a text input can keep its mask character in the same word
// without clashing with them.
TEST(Element, KindWordsAndTextInputMask) {
  FrameArena a;
  EXPECT_EQ(E::column(a).kind, 0x110000u);
  EXPECT_EQ(E::row(a).kind, 0x110001u);
  EXPECT_EQ(E::stack(a).kind, 0x110003u);
  EXPECT_EQ(E::text(a, "t").kind, 0x110004u);
  EXPECT_EQ(E::scroll(a, E::empty()).kind, 0x110009u);
  EXPECT_EQ(E::empty().kind, 0x11000Au);
  EXPECT_EQ(E::svg_icon(a, "M0 0L1 1", 0).kind, 0x11000Du);

  auto field = E::text_input(a, "abc", nullptr);
  // An input without a mask holds all ones, which is no code point either; kind_index() has to map
  // both forms to TextInput.
  EXPECT_EQ(field.kind, 0xFFFFFFFFu);
  EXPECT_EQ(field.kind_index(), ElementKind::TextInput);
  field = std::move(field).mask(U'•').placeholder("name");
  // U+2022 is the bullet given to mask() above.
  EXPECT_EQ(field.kind, 0x2022u);
  EXPECT_EQ(field.kind_index(), ElementKind::TextInput);
  EXPECT_EQ(std::get<ui::element::TextInputData<int>>(field.payload).placeholder, "name");

  // Text-input-only builders leave other kinds alone.
  auto text = E::text(a, "hello").mask(U'*').placeholder("p");
  EXPECT_EQ(text.kind, 0x110004u);
  EXPECT_EQ(std::get<ui::element::TextData>(text.payload).text, "hello");
}

TEST(Element, OpacityIsClampedAndIconIsFourByTwo) {
  FrameArena a;
  EXPECT_EQ(E::empty().opacity(-0.5f).opacity(), 0.0f);
  EXPECT_EQ(E::empty().opacity(3.0f).opacity(), 1.0f);
  EXPECT_EQ(E::empty().opacity(0.25f).opacity(), 0.25f);
  auto icon = E::svg_icon(a, "not a path", 1.5f);
  EXPECT_EQ(icon.width(), Length::fixed(4));
  EXPECT_EQ(icon.height(), Length::fixed(2));
  // Path data that does not parse still gives an icon, with an empty command list instead of an
  // error.
  EXPECT_TRUE(std::get<ui::element::IconData>(icon.payload).path->cmds.empty());
}

TEST(Element, ChildrenGrowByDoublingInTheArena) {
  FrameArena a;
  auto col = E::column(a);
  std::vector<std::size_t> caps;
  for (int i = 0; i < 5; ++i) {
    col = std::move(col).child(E::text(a, "x"));
    caps.push_back(col.children_list()->capacity());
  }
  // Capacity doubles only when the list is full: the third child takes it from 2 to 4, the fourth
  // fits, and the fifth takes it to 8.
  EXPECT_EQ(caps, (std::vector<std::size_t>{1, 2, 4, 4, 8}));
  EXPECT_EQ(col.child_count(), 5u);

  std::vector<std::optional<E>> mixed;
  mixed.emplace_back(E::text(a, "a"));
  mixed.emplace_back(std::nullopt);
  mixed.emplace_back(E::text(a, "b"));
  auto row = E::row(a).children(mixed);
  // The nullopt in the middle leaves no gap, so "b" ends up at index 1.
  ASSERT_EQ(row.child_count(), 2u);
  EXPECT_EQ(std::get<ui::element::TextData>((*row.children_list())[1].payload).text, "b");
}

TEST(ElementDeathTest, OnlyContainersCollectChildren) {
  FrameArena a;
  // An absent child is accepted without a check.
  auto t = E::text(a, "t").child(std::optional<E>{});
  EXPECT_EQ(t.kind, 0x110004u);
  // EXPECT_DEATH runs its block in a child process and matches the message there, so the abort
  // does not end the test run.
  EXPECT_DEATH(
      { auto bad = E::text(a, "t").child(std::optional<E>{E::empty()}); },
      "internal error: entered unreachable code: only containers collect children");
  // The list is empty on purpose: children() refuses a non-container even with nothing to add,
  // unlike child() with an absent element.
  EXPECT_DEATH(
      {
        std::vector<E> none;
        auto bad = E::button(a, "b", 1).children(none);
      },
      "only containers collect children");
}

TEST(Element, HandlerBuildersFillOneBlock) {
  FrameArena a;
  auto e = E::row(a);
  // No block exists until the first handler builder runs; later builders must fill that same
  // block, which the pointer comparison below checks.
  EXPECT_EQ(e.handlers, nullptr);
  e = std::move(e).on_named_key(ui::element::key::enter, 0, 1);
  auto* block = e.handlers.get();
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(block->on_click);
  EXPECT_FALSE(block->cursor);
  EXPECT_FALSE(block->autofocus);
  e = std::move(e).on_named_key(ui::element::key::function, 10, 2).on_char(U'r', 3).on_key(KeyChord::ctrl(U'k'), 4)
          .on_click(5).on_click(6);
  EXPECT_EQ(e.handlers.get(), block);
  ASSERT_EQ(block->bindings.size(), 4u);
  using B = std::array<std::uint8_t, 8>;
  // Chords are compared byte for byte. Byte 0 tells the three builders apart: 0 for a named key, 1
  // for a character, 2 for a ctrl chord. A named key puts its code in byte 1 and its number in
  // byte 2, so function key 10 gives 14, 10. Characters start at byte 4, low byte first: 'r' is
  // 0x72 and 'k' is 0x6B.
  EXPECT_EQ(block->bindings[0].first.bytes, (B{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block->bindings[1].first.bytes, (B{0, 14, 10, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block->bindings[2].first.bytes, (B{1, 0, 0, 0, 0x72, 0, 0, 0}));
  EXPECT_EQ(block->bindings[3].first.bytes, (B{2, 0, 0, 0, 0x6B, 0, 0, 0}));
  // Bindings pile up in the order they were added, but there is one click message and the last one
  // set wins.
  EXPECT_EQ(block->on_click, 6);

  // A second value callback replaces and releases the first.
  auto first = ui::element::share([](const ui::element::PointerValue&) -> std::optional<int> { return 1; });
  // The weak pointer sees the release without delaying it. The callback has to be moved into
  // on_value(), because a copy left in the test would keep it alive.
  std::weak_ptr<const void> watch = first;
  e = std::move(e).on_value(std::move(first));
  e = std::move(e).on_value(ui::element::share([](const ui::element::PointerValue&) -> std::optional<int> { return 2; }));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ((*e.handlers->on_value)({}), 2);
}

// The column count is the available width divided by the card width, rounded down and at least 1;
// the gap is not counted. 50 / 12 gives 4, so 5 items make two rows of 4, the second padded. 5 /
// 12 gives 0 and is raised to 1. A card width of 0 counts as 1, so a width of 3 gives 3 columns.
TEST(Element, ColumnFromRowsPadsTheLastRow) {
  FrameArena a;
  struct Case {
    float available, card;
    int items;
    std::vector<std::size_t> row_sizes;
  };
  for (const Case& c : {Case{50, 12, 5, {4, 4}}, Case{5, 12, 3, {1, 1, 1}}, Case{3, 0, 4, {3, 3}},
                        Case{50, 12, 0, {}}}) {
    std::vector<E> items;
    for (int i = 0; i < c.items; ++i) items.push_back(E::text(a, "card").height(Length::fixed(3)));
    auto col = ui::element::column_from_rows<int>(a, c.available, c.card, 2.0f, items);
    EXPECT_EQ(col.kind_index(), ElementKind::Column);
    EXPECT_EQ(col.gap, 2.0f);
    std::vector<std::size_t> sizes;
    for (auto& row : *col.children_list()) {
      sizes.push_back(row.child_count());
      EXPECT_EQ(row.gap, 2.0f);
      // Cards and fillers take equal shares of the row, so a card in a padded row is as wide as
      // those above it.
      for (auto& card : *row.children_list()) EXPECT_EQ(card.width(), Length::fill(1));
    }
    EXPECT_EQ(sizes, c.row_sizes) << c.available << " " << c.card;
  }
  std::vector<E> five;
  for (int i = 0; i < 5; ++i) five.push_back(E::text(a, "c").height(Length::fixed(3)));
  auto col = ui::element::column_from_rows<int>(a, 50, 12, 1, five);
  auto& last = (*col.children_list())[1];
  EXPECT_EQ((*last.children_list())[0].height(), Length::fixed(3));
  // The fillers have height 0, so they hold their columns open without making the row taller than
  // its one real card.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ((*last.children_list())[i].kind_index(), ElementKind::Empty);
    EXPECT_EQ((*last.children_list())[i].height(), Length::fixed(0));
  }
}

TEST(Element, TwoLineTextIsBoldOverMuted) {
  FrameArena a;
  const auto theme = ui::runtime::Theme::dark();
  auto col = ui::element::two_line_text<int>(a, theme, "no results", "nothing in the library matches");
  EXPECT_EQ(col.main_align, 1);
  EXPECT_EQ(col.cross_align, 1);
  EXPECT_EQ(col.gap, 1.0f);
  ASSERT_EQ(col.child_count(), 2u);
  auto& title = (*col.children_list())[0];
  auto& body = (*col.children_list())[1];
  EXPECT_TRUE(title.bold);
  // The title sets no colour of its own; only the body is given one from the theme.
  EXPECT_FALSE(title.text_color);
  EXPECT_FALSE(body.bold);
  EXPECT_EQ(body.text_color, theme.muted_text);
  EXPECT_FALSE(std::get<ui::element::TextData>(body.payload).wrap);
}

namespace toast = ui::element::toast;

std::vector<std::uint64_t> ids(const toast::ToastStack& s) {
  std::vector<std::uint64_t> out;
  for (auto& t : s.toasts) out.push_back(t.id);
  return out;
}

// Ids start at 1 while the texts start at "t0", so the sixth push drops id 1 and leaves "t1" with
// id 2 in front.
TEST(Toast, AtMostFiveOldestLeavesFirst) {
  toast::ToastStack s;
  for (int i = 0; i < 6; ++i) toast::push_str(s, toast::ToastKind::Info, "t" + std::to_string(i));
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(s.toasts.front().text, "t1");
  toast::dismiss(s, 4);
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{2, 3, 5, 6}));
  // An id that is not on the stack is ignored.
  toast::dismiss(s, 99);
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{2, 3, 5, 6}));
}

// A push stores no time; the next tick sets the expiry to its own instant plus 5 seconds. Later
// ticks leave it alone: "a" keeps 15 through the tick at 12.
TEST(Toast, ExpiresFiveSecondsAfterTheFirstTick) {
  const auto at = [](double t) { return base::Instant::from_seconds(t); };
  toast::ToastStack s;
  toast::push_str(s, toast::ToastKind::Error, "a");
  toast::tick(s, at(10.0));
  EXPECT_EQ(s.toasts[0].expires_at, at(15.0));
  toast::push_str(s, toast::ToastKind::Info, "b");
  toast::push_str(s, toast::ToastKind::Info, "c");
  toast::tick(s, at(12.0));  // both pushed between ticks get the later tick's expiry
  EXPECT_EQ(s.toasts[1].expires_at, at(17.0));
  EXPECT_EQ(s.toasts[2].expires_at, at(17.0));
  toast::tick(s, at(14.99));
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 2, 3}));
  // The expiry instant itself counts as expired: "a" survives 14.99 and goes at exactly 15.
  toast::tick(s, at(15.0));
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{2, 3}));
  toast::tick(s, at(17.0));
  EXPECT_TRUE(s.toasts.empty());
}

TEST(Toast, ColumnFloatsNonBlockingInStackOrder) {
  FrameArena a;
  toast::ToastStack s;
  auto row = [](FrameArena& ar, const ui::runtime::Theme&, const toast::Toast& t) {
    return E::text(ar, t.text).id("toast", t.id);
  };
  // An empty stack gives no column at all, not an empty one.
  EXPECT_FALSE(toast::column<int>(s, a, ui::runtime::Theme::dark(), row));
  toast::push_str(s, toast::ToastKind::Info, "older");
  toast::push_str(s, toast::ToastKind::Success, "newer");
  auto col = toast::column<int>(s, a, ui::runtime::Theme::dark(), row);
  ASSERT_TRUE(col);
  EXPECT_TRUE(col->non_blocking);
  EXPECT_EQ(col->main_align, 2);
  EXPECT_EQ(col->cross_align, 2);
  EXPECT_EQ(col->padding, (std::array<float, 4>{1, 1, 1, 1}));
  ASSERT_EQ(col->child_count(), 2u);
  // The id set by the row callback reaches the child unchanged, and the older toast comes first.
  EXPECT_EQ((*col->children_list())[0].id(), ui::element::key_id("toast", std::uint64_t{1}));
}

}  // namespace

}  // namespace element_test
