// Decoding speed of whole tracks, as multiples of real time: three minutes of
// stereo Opus through the own decoder (beside libopus through libavcodec as the
// peer), and the same audio as FLAC. Fixtures are made with the system ffmpeg.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <filesystem>

#include "audio_fixtures.hpp"
#include "media/audio/decoder.hpp"

namespace {

namespace fx = audio_fixtures;
// Both the length given to aevalsrc and the amount of audio credited to one iteration: an
// iteration taking 0.9 s is reported as 200 times real time.
constexpr double kSeconds = 180.0;

// The codec arguments go after the input, because ffmpeg applies options to the file that follows
// them, here the output. On failure a message goes to stderr and the empty path is returned as it
// is.
std::filesystem::path fixture(const std::string& name, std::vector<std::string> codec) {
  // The bar between the two expressions separates channels, so the source is stereo at 48 kHz.
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "aevalsrc=exprs='0.3*sin(2*PI*(220+40*sin(t))*t)+0.05*random(0)|0.25*sin(2*PI*330*t)+0.05*random(1)':s=48000:d=" +
          std::to_string(kSeconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  auto p = fx::make(name, args);
  if (p.empty()) std::fprintf(stderr, "could not make %s with ffmpeg\n", name.c_str());
  return p;
}

// Opening the file is inside the timed loop, so container parsing and decoder setup count towards
// the result. The sample count restarts on each pass, which makes the frames counter the length of
// one decode and not a running total.
void decode_with_ours(benchmark::State& state, const std::filesystem::path& file) {
  std::size_t samples = 0;
  for (auto _ : state) {
    auto d = media::audio::open_file(file);
    if (!d) {
      state.SkipWithError(d.error().text().c_str());
      return;
    }
    media::audio::Packet p;
    std::vector<float> chunk;
    samples = 0;
    // A read error and the end of the file both end the loop through value_or(false). The frames
    // counter shows how far the decode got: 180 s at 48 kHz is 8,640,000 frames.
    while (d->reader->next_packet(p).value_or(false)) {
      if (p.track_id != d->track_id) continue;
      if (!d->next_chunk(p, chunk)) break;
      // The chunk size counts floats over all channels, so 1920 floats of stereo add 960 frames.
      samples += chunk.size() / d->channels;
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  // This counter kind multiplies the value by the number of iterations before dividing by time, so
  // the length of a single pass is the right value to give.
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = static_cast<double>(samples);
}

void BM_OpusOwnDecoder(benchmark::State& state) {
  decode_with_ours(state, fixture("bench-3min.opus.ogg", {"-c:a", "libopus", "-b:a", "128k"}));
}

void BM_FlacLibraryDecoder(benchmark::State& state) {
  decode_with_ours(state, fixture("bench-3min.flac", {"-c:a", "flac"}));
}

// The peer: libopus through libavcodec on the same file, packets read the same way.
void BM_OpusLibopusPeer(benchmark::State& state) {
  // The name and codec arguments match those in BM_OpusOwnDecoder, and must stay the same for the
  // two results to be comparable.
  const auto file = fixture("bench-3min.opus.ogg", {"-c:a", "libopus", "-b:a", "128k"});
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder_by_name("libopus");
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    // Stream parameters, including the codec's header data, have to be in the context before
    // avcodec_open2, which sets the decoder up from them.
    avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar);
    // Asks for interleaved float, the sample type our decoder writes. The request has to precede
    // avcodec_open2 to have an effect.
    av_opt_set_int(dec, "request_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) {
        while (avcodec_receive_frame(dec, frame) >= 0) benchmark::DoNotOptimize(frame->data[0]);
      }
      // av_read_frame hands over a reference with every packet, so it is released here for packets
      // of other streams too, not just for decoded ones.
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
  }
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_OpusOwnDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusLibopusPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacLibraryDecoder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
