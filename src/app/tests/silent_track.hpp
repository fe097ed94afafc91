#pragma once
// A track of silence started on the sound driver a test chose (the dummy
// one): a 16-bit mono WAV of `samples` samples at `rate` written into `dir`.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "media/audio/decoder.hpp"
#include "media/audio/player.hpp"

namespace app_tests {

inline std::shared_ptr<media::audio::AudioPlayer> started_silence(const std::filesystem::path& dir, std::uint32_t rate,
                                                                  std::uint32_t samples) {
  std::string wav = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) wav += static_cast<char>(v >> (8 * i));
  };
  u32(36 + samples * 2);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  wav += "data";
  u32(samples * 2);
  wav.append(samples * 2, '\0');
  const std::filesystem::path file = dir / "silence.wav";
  std::ofstream(file, std::ios::binary) << wav;
  auto decoder = media::audio::open_file(file);
  EXPECT_TRUE(decoder) << decoder.error().text();
  if (!decoder) return nullptr;
  auto player = media::audio::AudioPlayer::start(std::move(*decoder));
  EXPECT_TRUE(player) << player.error().text();
  if (!player) return nullptr;
  return std::make_shared<media::audio::AudioPlayer>(std::move(*player));
}

}  // namespace app_tests
