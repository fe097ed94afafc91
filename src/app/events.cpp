/*
 * Defines the event's moves and destructor once, where every payload type is complete.
 */
#include "app/events.hpp"

namespace app {

AppEvent::AppEvent(AppEvent&&) noexcept = default;
AppEvent& AppEvent::operator=(AppEvent&&) noexcept = default;
AppEvent::~AppEvent() = default;

}  // namespace app
