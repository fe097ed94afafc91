#pragma once
// The audio output library's stream on the default output device: 32-bit
// float samples at a given rate and channel count, with a data callback and an
// error callback that run on the library's own thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace media::audio {

class OutputStream {
public:
  using DataCallback = std::function<void(std::span<float>)>;
  using ErrorCallback = std::function<void(const std::string&)>;

  // Fails with "no default output device" or the library's own text.
  static std::expected<std::unique_ptr<OutputStream>, std::string> open(std::uint16_t channels,
                                                                        std::uint32_t sample_rate, DataCallback data,
                                                                        ErrorCallback error);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  std::expected<void, std::string> play();
  // Frees what the library keeps per calling thread (its error text); call when the thread ends.
  static void release_thread_state();
  // Frames per device buffer as the library chose them.
  [[nodiscard]] std::uint32_t buffer_frames() const noexcept { return buffer_frames_; }

private:
  OutputStream() = default;
  static void trampoline(void* self, std::uint8_t* bytes, int len);

  DataCallback data_;
  ErrorCallback error_;
  std::uint32_t device_ = 0;
  std::uint32_t buffer_frames_ = 0;
  bool lost_reported_ = false;
  bool subsystem_ = false;
};

}  // namespace media::audio
