#include "media/audio/output.hpp"

#include <SDL2/SDL.h>

#include "gfx/sdl_parts.hpp"

namespace media::audio {

namespace {

// Opens the default device under SDL's lock, which ends with this call: a
// stream that fails to open is destroyed after it, and its end takes the same
// lock, which would never come free if the failure still held it.
SDL_AudioDeviceID open_device(const SDL_AudioSpec& want, SDL_AudioSpec& have) {
  const gfx::sdl::Held held = gfx::sdl::hold();
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

}  // namespace

std::expected<std::unique_ptr<OutputStream>, std::string> OutputStream::open(std::uint16_t channels,
                                                                               std::uint32_t sample_rate,
                                                                               DataCallback data, ErrorCallback error) {
  std::unique_ptr<OutputStream> s(new OutputStream());
  s->data_ = std::move(data);
  s->error_ = std::move(error);
  // Players start and end on threads of their own, beside the window's loop.
  if (!gfx::sdl::start(SDL_INIT_AUDIO)) return std::unexpected(std::string("no default output device"));
  s->subsystem_ = true;
  if (channels == 0 || channels > 255 || sample_rate == 0 || sample_rate > 0x7FFFFFFF) {
    return std::unexpected(std::string("unsupported stream configuration"));
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 0;  // the library's default buffer size
  want.callback = &OutputStream::trampoline;
  want.userdata = s.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID dev = open_device(want, have);
  if (dev == 0) return std::unexpected(std::string(SDL_GetError()));
  s->device_ = dev;
  s->buffer_frames_ = have.samples;
  return s;
}

OutputStream::~OutputStream() {
  const gfx::sdl::Held held = gfx::sdl::hold();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (subsystem_) gfx::sdl::stop(held, SDL_INIT_AUDIO);
}

std::expected<void, std::string> OutputStream::play() {
  SDL_ClearError();
  SDL_PauseAudioDevice(device_, 0);
  if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return std::unexpected(std::string(SDL_GetError()));
  return {};
}

void OutputStream::release_thread_state() { SDL_TLSCleanup(); }

void OutputStream::trampoline(void* self, std::uint8_t* bytes, int len) {
  auto* s = static_cast<OutputStream*>(self);
  // A removed device keeps calling back with its output discarded; report it once.
  if (!s->lost_reported_ && SDL_GetAudioDeviceStatus(s->device_) == SDL_AUDIO_STOPPED) {
    s->lost_reported_ = true;
    if (s->error_) s->error_("audio device disconnected");
  }
  s->data_(std::span(reinterpret_cast<float*>(bytes), static_cast<std::size_t>(len) / sizeof(float)));
}

}  // namespace media::audio
