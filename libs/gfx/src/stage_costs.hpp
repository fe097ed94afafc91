#pragma once
// CPU time spent in the stages of putting frames on screen with the software
// renderer, summed over every thread that ran them since the process
// started. Nothing in the program reads it; the playback benchmark does.
#include <cstdint>

namespace gfx::costs {

enum class Stage : std::uint8_t {
  video,    // NV12 frames converted and scaled into the frame buffer
  paint,    // painting the damaged region, the video included
  present,  // handing the painted pixels to the window system
};

// CPU time of the calling thread, in nanoseconds.
std::uint64_t thread_cpu_ns() noexcept;
void add(Stage stage, std::uint64_t ns) noexcept;
[[nodiscard]] std::uint64_t total(Stage stage) noexcept;

// Adds the calling thread's CPU time from construction to destruction.
class Timed {
public:
  explicit Timed(Stage stage) noexcept : stage_(stage), start_(thread_cpu_ns()) {}
  ~Timed() { add(stage_, thread_cpu_ns() - start_); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

private:
  Stage stage_;
  std::uint64_t start_;
};

}  // namespace gfx::costs
