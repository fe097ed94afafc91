// Playback session control.
#include <utility>

#include "app/app.hpp"

namespace app {

// Until the player lands, a play request only says so.
void App::open_player(PlayRequest request) {
  (void)std::move(request);
  push_toast(ToastKind::Info, "not built yet");
}

}  // namespace app
