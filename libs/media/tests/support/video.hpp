#pragma once
// Fixtures for the video tests: clips made with ffmpeg at test time and
// ffmpeg's own decode of a file as raw planar YUV.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/video/demux.hpp"
#include "media/video/av1.hpp"
#include "support/tools.hpp"

namespace media::testing {

// An AV1 clip of `frames` frames at 10 per second; empty path when ffmpeg failed.
inline std::filesystem::path make_clip(const std::filesystem::path& dir, const std::string& name, int w, int h,
                                       int frames, const std::string& pix_fmt = "yuv420p", int gop = 5,
                                       const std::vector<std::string>& extra = {}) {
  const auto out = dir / name;
  std::string src = "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=10";
  if (w % 2 || h % 2)  // odd sides need an exact crop of a larger picture
    src = "testsrc2=s=" + std::to_string(w + w % 2) + "x" + std::to_string(h + h % 2) +
          ":r=10,format=yuv444p,crop=w=" + std::to_string(w) + ":h=" + std::to_string(h) + ":x=0:y=0:exact=1";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                   "-i", src,
                                   "-frames:v", std::to_string(frames)};
  args.insert(args.end(), extra.begin(), extra.end());
  for (const char* a : {"-c:v", "libaom-av1", "-cpu-used", "8", "-crf", "40", "-g"}) args.emplace_back(a);
  args.push_back(std::to_string(gop));
  args.push_back("-pix_fmt");
  args.push_back(pix_fmt);
  args.push_back(out.string());
  if (run(args).status != 0) return {};
  return out;
}

// ffmpeg's decode (through dav1d) of the first `frames` frames as planar YUV.
inline std::vector<std::uint8_t> ffmpeg_planes(const std::filesystem::path& file, int frames,
                                               const std::string& pix_fmt = "yuv420p") {
  return run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-c:v", "libdav1d", "-i", file.string(),
              "-map", "0:v:0", "-frames:v", std::to_string(frames), "-fps_mode", "passthrough", "-f", "rawvideo",
              "-pix_fmt", pix_fmt, "pipe:1"})
      .out;
}

// Every frame of a demuxer, decoded on the calling thread.
inline std::vector<video::VideoFrame> decode_all(video::Av1Demuxer& d, std::size_t limit = 1000) {
  std::vector<video::VideoFrame> out;
  auto dec = video::av1::Av1Decoder::open(true);
  EXPECT_TRUE(dec.has_value());
  if (!dec) return out;
  if (const auto* obus = d.config_obus(); obus && *obus) {
    auto r = dec->send_packet(**obus, {});
    EXPECT_TRUE(r.has_value());
  }
  for (;;) {
    auto p = d.next_packet();
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    if (!p) break;
    auto* pk = std::get_if<video::Av1Packet>(&*p);
    if (!pk) break;
    auto f = dec->send_packet(pk->data, pk->pts);
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().text());
    if (!f) break;
    for (auto& x : *f) out.push_back(std::move(x));
    if (out.size() >= limit) return out;
  }
  auto rest = dec->drain();
  EXPECT_TRUE(rest.has_value());
  if (rest)
    for (auto& x : *rest) out.push_back(std::move(x));
  return out;
}

}  // namespace media::testing
