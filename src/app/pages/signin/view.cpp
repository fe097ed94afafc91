// The sign-in page: the three fields, the card around them and its status.
#include <algorithm>
#include <cmath>

#include "app/pages/signin/page.hpp"
#include "app/text.hpp"
#include "ui/layout/layout.hpp"
#include "views/shared.hpp"

namespace views {

// Builds the card first and places it afterwards, because the space above it depends on its
// measured height.
El login_form(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view subtitle,
              std::array<El, 3> fields, const LoginCardStatus& status, std::string_view button_label,
              app::Msg submit, bool disabled, float height) {
  auto card = El::column(arena).width(Length::fixed(48)).with([&](El& e) {
    e.padding = {1.5f, 3, 1.5f, 3};
    e.gap = 1;
    e.background = theme.card;
    e.border_color = theme.surface;
    e.radius = theme.control_radius;
  });
  auto head = El::text(arena, title).height(Length::fixed(1));
  head.text_color = theme.accent;
  head.bold = true;
  card.append_child(std::move(head));
  auto sub = El::text(arena, subtitle).height(Length::fixed(1));
  sub.text_color = theme.muted_text;
  sub.dim = true;
  card.append_child(std::move(sub));
  for (auto& f : fields) card.append_child(std::move(f));

  auto status_box = El::column(arena);
  // The single status line keeps its height even without text, so the button does not jump when a
  // message appears. A wrapped status grows with its text instead.
  if (!status.wrap) status_box.set_height(Length::fixed(1));
  auto line = status.wrap ? El::wrapped_text(arena, status.text).width(Length::fill(1)) : El::text(arena, status.text);
  if (status.kind == LoginCardStatus::Progress) line.text_color = theme.accent;
  if (status.kind == LoginCardStatus::Error) line.text_color = theme.error;
  status_box.append_child(std::move(line));
  card.append_child(std::move(status_box));

  auto buttons = El::row(arena).height(Length::fixed(2)).with([](El& e) { e.main_align = ui::element::align_end; });
  // When disabled, the button is given no message to send.
  std::optional<app::Msg> action;
  if (!disabled) action = std::move(submit);
  buttons.append_child(text_button(arena, theme, "login-submit", button_label, std::move(action)));
  card.append_child(std::move(buttons));

  // A short screen (the usual terminal has 24 rows) moves the card up and
  // then tightens it, so the status line and the button stay in view; on a
  // shorter one still the page scrolls.
  float top = 6;
  bool scrolls = false;
  // An infinite height means the room is unknown: the card then keeps its full spacing, 6 units
  // above it and no scrolling.
  if (std::isfinite(height)) {
    // The width measured must equal the card's fixed width, since wrapped status text changes
    // height with it.
    float h = ui::layout::measure(card, 48).second;
    if (h > height) {
      // Seven children have six gaps, so this saves 3 units, and the padding saves 1 more. A card
      // of 26 in a room of 24 shrinks to 22 and gets 2 units above it. One still too tall gets 0
      // and scrolls.
      card.gap = 0.5f;
      card.padding[0] = card.padding[2] = 1;
      h = ui::layout::measure(card, 48).second;
    }
    top = std::clamp(std::floor(height - h), 0.0f, 6.0f);
    scrolls = h > height;
  }
  auto outer = El::column(arena).with([&](El& e) {
    e.padding = {top, 0, 0, 0};
    e.cross_align = ui::element::align_center;
  });
  outer.append_child(std::move(card));
  if (!scrolls) return outer;
  return El::scroll(arena, std::move(outer)).id("login-scroll").width(Length::fill(1)).height(Length::fill(1));
}

El login_page(FrameArena& arena, const app::LoginForm& form, const Theme& theme, float height, bool windowed) {
  const app::Msg submit = app::Msg(app::login_msg::Submit{});

  // Enter in any of the fields submits, even while the button is disabled, so `update_login` has
  // to make its own checks.
  auto field = [&](std::string_view id, std::string_view value, ui::element::TextChangeCallback<app::Msg> cb) {
    return El::text_input(arena, value, std::move(cb)).id(id).on_named_key(ui::element::key::enter, 0, submit);
  };
  auto server = field("login-url", form.server, on_text<app::login_msg::Server>()).placeholder(app::default_server_address);
  auto user = field("login-user", form.username, on_text<app::login_msg::Username>()).autofocus();
  auto pass = field("login-pass", form.password, on_text<app::login_msg::Password>()).mask(U'*');

  // `wrap` must be set after the branches below, since assigning a whole status puts it back to
  // false. The error text is a view into the form, not a copy.
  LoginCardStatus status;
  if (form.status.busy()) status = {LoginCardStatus::Progress, "signing in..."};
  else if (auto* e = form.status.error()) status = {LoginCardStatus::Error, *e};
  // A terminal's card is narrow: an error cut to its width would hide its cause.
  status.wrap = !windowed;

  // Stricter than the check in `update_login`, as a blank server also disables the button.
  const bool disabled = form.status.busy() || app::trim_unicode(form.username).empty() || form.password.empty() ||
                        app::trim_unicode(form.server).empty();
  std::array<El, 3> fields{form_field(arena, theme, "server", std::move(server), 2),
                           form_field(arena, theme, "username", std::move(user), 2),
                           form_field(arena, theme, "password", std::move(pass), 2)};
  return login_form(arena, theme, "zuv", "sign in to your media server", std::move(fields), status,
                    form.status.busy() ? "signing in..." : "sign in", submit, disabled, height)
      .on_named_key(ui::element::key::escape, 0, app::Msg(app::shell_msg::Quit{}));
}

}  // namespace views
