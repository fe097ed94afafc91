#pragma once
// The sign-in page, shown while nobody is signed in: the form's fields and
// progress, the handling of its messages and of the sign-in outcome, and its
// view, the card with the three fields.
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/pages/signin/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

struct Msg;
class Jobs;

// The sign-in form's progress: nothing to show, a request under way, or the last failure.
struct LoginStatus {
  struct Idle {};
  struct Busy {};
  struct Error {
    std::string text;
  };
  std::variant<Idle, Busy, Error> v;
  [[nodiscard]] bool busy() const noexcept { return v.index() == 1; }
  [[nodiscard]] const std::string* error() const noexcept {
    auto* e = std::get_if<Error>(&v);
    return e ? &e->text : nullptr;
  }
};

// Offered by the sign-in form: plain HTTP on the local machine, port 8080.
inline constexpr const char* default_server_address = "http://127.0.0.1:8080";

struct LoginForm {
  std::string username;
  std::string password;
  std::string server;
  LoginStatus status;

  static LoginForm default_();
};

// Applies a message to the open form; the submit checks the fields and starts
// the sign-in as a job of `jobs`. Without a form the message is dropped.
void update_login(std::optional<LoginForm>& form, LoginMsg msg, Jobs& jobs);

}  // namespace app

namespace views {

struct LoginCardStatus {
  enum Kind { None, Progress, Error } kind = None;
  std::string_view text;
  // Onto as many lines as the text needs (the terminal's narrow card), instead of one.
  bool wrap = false;
};

ui::Element<app::Msg> login_form(ui::FrameArena& arena, const ui::runtime::Theme& theme, std::string_view title,
                                 std::string_view subtitle, std::array<ui::Element<app::Msg>, 3> fields,
                                 const LoginCardStatus& status, std::string_view button_label, app::Msg submit,
                                 bool disabled, float height = std::numeric_limits<float>::infinity());

// `height`: the room the page has, in layout units; `windowed`: drawn in a
// window, where the status keeps to one line.
ui::Element<app::Msg> login_page(ui::FrameArena& arena, const app::LoginForm& form, const ui::runtime::Theme& theme,
                                 float height = std::numeric_limits<float>::infinity(), bool windowed = true);

}  // namespace views
