#pragma once
// The sign-in page's messages: the three fields as typed, and the submit.
#include <string>

#include "app/family.hpp"

namespace app {

struct SigninSlot;
struct SigninEvents;

namespace login_msg {
struct Username { std::string text; };
struct Password { std::string text; };
struct Server { std::string text; };
struct Submit {};
}  // namespace login_msg
struct LoginMsg : Family<login_msg::Username, login_msg::Password, login_msg::Server, login_msg::Submit> {
  using Family::Family;
  using Username = login_msg::Username;
  using Password = login_msg::Password;
  using Server = login_msg::Server;
  using Submit = login_msg::Submit;
  using Slot = SigninSlot;
  using Events = SigninEvents;
};

}  // namespace app
