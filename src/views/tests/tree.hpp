#pragma once
// Walks over a built element tree for the view tests: the element with an
// id, the element holding it, and every text and label in paint order.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "views/shared.hpp"

namespace view_tree {

using views::El;

// Calls `f` with each child of `e`; a scroll box has its content as its one child.
inline void for_each_child(const El& e, const std::function<void(const El&)>& f) {
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content) f(*s->content);
    return;
  }
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids) f(c);
}

// Depth first: the first element with the id, or its parent (the tree's root has none).
inline const El* find_id(const El& e, std::uint64_t id, const El** parent = nullptr) {
  if (e.id() == id) return &e;
  const El* found = nullptr;
  for_each_child(e, [&](const El& c) {
    if (found) return;
    if (c.id() == id && parent) *parent = &e;
    found = find_id(c, id, parent);
  });
  return found;
}

// The child elements of `e`, scroll content included.
inline std::vector<const El*> children(const El& e) {
  std::vector<const El*> out;
  for_each_child(e, [&](const El& c) { out.push_back(&c); });
  return out;
}

// Every text of the tree, depth first: texts, and the labels of buttons and check boxes.
inline void collect_texts(const El& e, std::vector<std::string>& out) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) out.emplace_back(t->text);
  if (const auto* b = std::get_if<ui::element::ButtonData<app::Msg>>(&e.payload)) out.emplace_back(b->label);
  for_each_child(e, [&](const El& c) { collect_texts(c, out); });
}
inline std::vector<std::string> texts(const El& e) {
  std::vector<std::string> out;
  collect_texts(e, out);
  return out;
}

// The first text element that reads `text`.
inline const El* find_text(const El& e, std::string_view text) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload); t && t->text == text) return &e;
  const El* found = nullptr;
  for_each_child(e, [&](const El& c) {
    if (!found) found = find_text(c, text);
  });
  return found;
}

// The texts joined by line feeds, for messages and substring checks.
inline std::string joined(const El& e) {
  std::string out;
  for (const auto& t : texts(e)) out.append(t).append("\n");
  return out;
}

}  // namespace view_tree
