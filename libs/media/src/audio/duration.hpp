#pragma once
// Media time (whole seconds and nanoseconds) and the saturating arithmetic the audio side needs.
#include "media/video/duration.hpp"

namespace media::audio {

using Duration = video::Duration;

// a + b, saturating at Duration::max().
Duration saturating_add(Duration a, Duration b) noexcept;
// a - b, or zero when b is not earlier than a.
Duration saturating_sub(Duration a, Duration b) noexcept;

}  // namespace media::audio
