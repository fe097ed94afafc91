// Probes a video and reads every frame of it through the ffmpeg and ffprobe
// programs the FFMPEG and FFPROBE variables name, in a fresh process: the
// programs are looked up once per process. Prints the probe and the frames.
#include <cstdio>
#include <string>

#include "media/transcode/decode.hpp"
#include "media/transcode/ffmpeg.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: media_ffmpeg_run <video>\n");
    return 2;
  }
  auto source = media::transcode::FfmpegFrameSource::spawn(argv[1]);
  if (!source) {
    std::printf("%s\n", source.error().text().c_str());
    return 1;
  }
  std::printf("%ux%u at %g fps\n", source->width(), source->height(), source->fps());
  int frames = 0;
  for (;;) {
    auto frame = source->next_frame();
    if (!frame) {
      std::printf("%s\n", frame.error().text().c_str());
      return 1;
    }
    if (!*frame) break;
    ++frames;
  }
  std::printf("%d frames\n", frames);
  return 0;
}
