#pragma once
// The element record typed by the application's message, and the shared
// builders over it, are compiled once, in views/element.cpp; every other file
// that builds elements links to those copies instead of compiling its own.
#include <string>
#include <string_view>

#include "app/msg.hpp"
#include "ui/element/composite.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

extern template struct ui::element::Element<app::Msg>;
extern template ui::element::Element<app::Msg> ui::element::two_line_text<app::Msg>(
    FrameArena&, const ui::runtime::Theme&, std::string_view, std::string_view);
extern template ui::element::Element<app::Msg> ui::element::two_line_text_owned<app::Msg>(
    FrameArena&, const ui::runtime::Theme&, std::string_view, std::string);
