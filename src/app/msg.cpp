/*
 * Holds the message's defaulted copy, move and destructor code in one translation unit.
 */
#include "app/msg.hpp"

namespace app {

Msg::Msg(const Msg&) = default;
Msg::Msg(Msg&&) noexcept = default;
Msg& Msg::operator=(const Msg&) = default;
Msg& Msg::operator=(Msg&&) noexcept = default;
Msg::~Msg() = default;

}  // namespace app
