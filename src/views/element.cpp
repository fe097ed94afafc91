/*
 * Holds the explicit instantiation definitions that match the header's extern template
 * declarations one for one; a declaration added there without its definition here can leave
 * callers with unresolved symbols.
 */
#include "views/element.hpp"

template struct ui::element::Element<app::Msg>;
template ui::element::Element<app::Msg> ui::element::two_line_text<app::Msg>(FrameArena&, const ui::runtime::Theme&,
                                                                             std::string_view, std::string_view);
template ui::element::Element<app::Msg> ui::element::two_line_text_owned<app::Msg>(FrameArena&,
                                                                                   const ui::runtime::Theme&,
                                                                                   std::string_view, std::string);
