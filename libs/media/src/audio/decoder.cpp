/*
 * Opens an audio source, picks its best audio track and turns that track's packets into
 * interleaved f32 samples. open_file() wraps a path as a byte source for open_reader(), which
 * builds the container reader, then the codec, then the AudioDecoder that owns both. Packets go
 * through decode_chunk(), which hands them to the Opus stream or to LibraryCodec; the latter sends
 * frames that differ from the opened rate or channel count through its FormatConverter. After a
 * seek, reset_codec() has to run before the next packet, since both codecs carry state between
 * packets.
 */
#include "media/audio/decoder.hpp"

#include "media/audio/libav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/utf8.hpp"

namespace media::audio {

namespace {

const libav::Api& av() { return libav::api(); }

// Codecs the library decodes for us; Opus is never among them.
bool library_codec_allowed(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      // PCM ids are the first block of audio ids and end just before the first ADPCM id.
      return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;  // the PCM family
  }
}

// Has no general body, so a sample type without a specialization below fails to link instead of
// converting wrongly.
template <class T>
float to_f32(T v);
// Unsigned 8-bit audio has its zero at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 about 0.992.
template <>
float to_f32(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
// Dividing by the size of the negative limit maps -32768 to exactly -1.0 and 32767 to just under
// 1.0.
template <>
float to_f32(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
template <>
float to_f32(std::int32_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0)); }
template <>
float to_f32(std::int64_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0)); }
// Floating-point samples are not clamped, so values beyond 1.0 pass through.
template <>
float to_f32(float v) { return v; }
template <>
float to_f32(double v) { return static_cast<float>(v); }

// Appends after what is already in `out`. The caller must pass the T that matches the frame's
// sample format, as the planes are reinterpreted without a check.
template <class T>
void append_frame(const AVFrame* f, int channels, bool planar, std::vector<float>& out) {
  const std::size_t n = static_cast<std::size_t>(f->nb_samples);
  const std::size_t ch = static_cast<std::size_t>(channels);
  const std::size_t at = out.size();
  out.resize(at + n * ch);
  float* dst = out.data() + at;
  if (planar) {
    for (std::size_t c = 0; c < ch; ++c) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      // Planar frames hold one plane per channel. With 2 channels, sample 2 of channel 1 lands at
      // index 2 * 2 + 1 = 5.
      for (std::size_t i = 0; i < n; ++i) dst[i * ch + c] = to_f32<T>(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->extended_data[0]);
    for (std::size_t i = 0; i < n * ch; ++i) dst[i] = to_f32<T>(src[i]);
  }
}

bool append_samples(const AVFrame* f, int channels, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av().av_sample_fmt_is_planar(fmt) != 0;
  // Planar formats are mapped to their packed twin, so one case per sample type covers both;
  // `planar` keeps the difference.
  switch (av().av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: append_frame<std::uint8_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S16: append_frame<std::int16_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S32: append_frame<std::int32_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S64: append_frame<std::int64_t>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_FLT: append_frame<float>(f, channels, planar, out); return true;
    case AV_SAMPLE_FMT_DBL: append_frame<double>(f, channels, planar, out); return true;
    default: return false;
  }
}

void read_tags(const AVDictionary* dict, AudioDecoder& d) {
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // back moves to the next. A later match overwrites an earlier one.
  while ((e = av().av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (av().av_strcasecmp(e->key, "title") == 0) d.title = e->value;
    else if (av().av_strcasecmp(e->key, "artist") == 0) d.artist = e->value;
    else if (av().av_strcasecmp(e->key, "album") == 0) d.album = e->value;
  }
}

// Prefers the stream's own duration and falls back to the container's. No value is returned if
// neither is known or the time base is not positive.
std::optional<Duration> track_duration(const AVFormatContext* ctx, const AVStream* st) {
  const AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) return std::nullopt;
  std::int64_t frames = st->duration;
  if (frames == AV_NOPTS_VALUE && ctx->duration != AV_NOPTS_VALUE) {
    // The container's duration is in microseconds: 3000000 in a 1/48000 time base becomes 144000,
    // which the division below turns into 3.0 seconds.
    frames = av().av_rescale_q(ctx->duration, AVRational{1, AV_TIME_BASE}, tb);
  }
  if (frames == AV_NOPTS_VALUE) return std::nullopt;
  const double secs = static_cast<double>(frames) * static_cast<double>(tb.num) / static_cast<double>(tb.den);
  return Duration::from_secs_f64(secs);
}

}  // namespace

MediaError audio_decode_error(const LibraryError& e) { return MediaError::AudioDecode{e.text()}; }

LibraryCodec::~LibraryCodec() {
  // A moved-from codec holds nothing.
  if (ctx_ == nullptr && frame_ == nullptr && pkt_ == nullptr) return;
  // These calls accept pointers that are still null, so a codec that create() gave up on halfway
  // is released correctly too.
  av().av_packet_free(&pkt_);
  av().av_frame_free(&frame_);
  av().avcodec_free_context(&ctx_);
}

LibraryCodec::LibraryCodec(LibraryCodec&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)),
      frame_(std::exchange(o.frame_, nullptr)),
      pkt_(std::exchange(o.pkt_, nullptr)),
      convert_(std::exchange(o.convert_, std::nullopt)) {}

// Because this swaps, the old decoder lives until the source object is destroyed, and
// self-assignment changes nothing.
LibraryCodec& LibraryCodec::operator=(LibraryCodec&& o) noexcept {
  // The moved-from codec takes ours and releases it.
  std::swap(ctx_, o.ctx_);
  std::swap(frame_, o.frame_);
  std::swap(pkt_, o.pkt_);
  convert_.swap(o.convert_);
  return *this;
}

// `track` must be a valid stream index, as it is not checked here. The allow list is consulted
// before the library is asked for a decoder.
LibResult<LibraryCodec> LibraryCodec::create(const ContainerReader& reader, std::uint32_t track) {
  const AVStream* st = reader.context()->streams[track];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = library_codec_allowed(par->codec_id) ? av().avcodec_find_decoder(par->codec_id) : nullptr;
  if (!codec) {
    return std::unexpected(LibraryError{LibraryError::Kind::Unsupported,
                                        std::string("codec ") + av().avcodec_get_name(par->codec_id)});
  }
  // Owns each allocation from here on, so every early return below frees them through the
  // destructor.
  LibraryCodec c;
  c.ctx_ = av().avcodec_alloc_context3(codec);
  c.frame_ = av().av_frame_alloc();
  c.pkt_ = av().av_packet_alloc();
  if (!c.ctx_ || !c.frame_ || !c.pkt_) return std::unexpected(LibraryError{LibraryError::Kind::Limit, "out of memory"});
  if (int rc = av().avcodec_parameters_to_context(c.ctx_, par); rc < 0) return std::unexpected(LibraryError::from_code(rc));
  // Tells the decoder the unit of the packet timestamps that decode() fills in.
  c.ctx_->pkt_timebase = st->time_base;
  // With one thread there is no frame-threading delay between a packet and its samples.
  c.ctx_->thread_count = 1;
  if (int rc = av().avcodec_open2(c.ctx_, codec, nullptr); rc < 0) return std::unexpected(LibraryError::from_code(rc));
  // Zero makes the converter use the default layout for the channel count.
  const std::uint64_t mask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
  c.convert_.emplace(static_cast<std::uint32_t>(std::max(par->sample_rate, 0)),
                     static_cast<std::uint16_t>(std::clamp(par->ch_layout.nb_channels, 0, 0xFFFF)), mask);
  return c;
}

// On an error, `chunk` may already hold samples from earlier frames of this packet; decode_chunk()
// clears them.
LibResult<void> LibraryCodec::decode(const Packet& packet, std::vector<float>& chunk) {
  av().av_packet_unref(pkt_);
  // The data is copied because decoders may read past the end of a packet, and av_new_packet()
  // allocates the padding they need.
  if (int rc = av().av_new_packet(pkt_, static_cast<int>(packet.data.size())); rc < 0) {
    return std::unexpected(LibraryError::from_code(rc));
  }
  if (!packet.data.empty()) std::memcpy(pkt_->data, packet.data.data(), packet.data.size());
  pkt_->pts = packet.ts;
  pkt_->dts = packet.ts;
  pkt_->duration = static_cast<std::int64_t>(packet.dur);
  if (packet.trim_start != 0 || packet.trim_end != 0) {
    // The library's skip record is 10 bytes: samples to drop at the start and at the end, each as
    // a 32-bit little-endian number, then two reason bytes. A start trim of 1105 (0x451) is stored
    // as 51 04 00 00.
    if (std::uint8_t* side = av().av_packet_new_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
      const auto s = static_cast<std::uint32_t>(packet.trim_start);
      const auto e = static_cast<std::uint32_t>(packet.trim_end);
      for (int i = 0; i < 4; ++i) {
        side[i] = static_cast<std::uint8_t>(s >> (8 * i));
        side[4 + i] = static_cast<std::uint8_t>(e >> (8 * i));
      }
      side[8] = side[9] = 0;
    }
  }
  int rc = av().avcodec_send_packet(ctx_, pkt_);
  if (rc < 0) return std::unexpected(LibraryError::from_code(rc));
  // One packet may give no frame or several. Reading until the decoder asks for more input also
  // leaves it ready to accept the next packet.
  for (;;) {
    rc = av().avcodec_receive_frame(ctx_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return std::unexpected(LibraryError::from_code(rc));
    if (!convert_->matches(frame_)) {
      auto r = convert_->convert(frame_, chunk);
      // Released before the result is checked, so the frame is let go on both paths.
      av().av_frame_unref(frame_);
      if (!r) return r;
      continue;
    }
    // Back in the open format: what the resampler still holds comes first.
    if (auto r = convert_->drain(chunk); !r) {
      av().av_frame_unref(frame_);
      return r;
    }
    const bool ok = append_samples(frame_, frame_->ch_layout.nb_channels, chunk);
    av().av_frame_unref(frame_);
    if (!ok) return std::unexpected(LibraryError{LibraryError::Kind::Unsupported, "sample format"});
  }
}

// Both the decoder and the resampler hold audio from before the seek, which must not be mixed into
// the new position.
void LibraryCodec::reset() {
  av().avcodec_flush_buffers(ctx_);
  convert_->reset();
}

bool reset_codec(Codec& codec, bool at_start) {
  if (auto* o = std::get_if<opus::OpusStream>(&codec)) {
    o->reset(at_start);
    return true;
  }
  std::get<LibraryCodec>(codec).reset();
  return false;
}

media::Result<void> AudioDecoder::next_chunk(const Packet& packet, std::vector<float>& chunk) {
  return decode_chunk(codec, channels, packet, chunk);
}

media::Result<void> decode_chunk(Codec& codec, std::uint16_t channels, const Packet& packet, std::vector<float>& chunk) {
  if (auto* o = std::get_if<opus::OpusStream>(&codec)) return o->decode_packet(packet, chunk);
  // decode() only appends, so the previous packet's samples have to go first. The Opus branch gets
  // `chunk` as it is.
  chunk.clear();
  auto r = std::get<LibraryCodec>(codec).decode(packet, chunk);
  if (!r) {
    chunk.clear();
    // A damaged packet costs only its own audio and the caller can go on with the next one; other
    // kinds of error are reported.
    if (r.error().kind == LibraryError::Kind::Malformed) return {};
    return media::fail(audio_decode_error(r.error()));
  }
  // Whole frames only.
  if (channels != 0) chunk.resize(chunk.size() - chunk.size() % channels);
  return {};
}

media::Result<AudioDecoder> open_reader(std::unique_ptr<ByteSource> source, std::optional<std::string> hint) {
  auto reader = ContainerReader::open(std::move(source), hint);
  if (!reader) return media::fail(audio_decode_error(reader.error()));
  AVFormatContext* ctx = (*reader)->context();
  // Bare MP3, ADTS AAC and FLAC streams state rate and channels only in their
  // frames; the library reads a few to learn them. These hold a single track.
  const std::string format = (*reader)->format_name();
  if (format == "aac" || format == "mp3" || format == "flac") {
    if (int rc = av().avformat_find_stream_info(ctx, nullptr); rc < 0) {
      return media::fail(audio_decode_error(LibraryError::from_code(rc)));
    }
  }
  const int index = av().av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return media::fail(MediaError::NoAudioTrack{});
  // The container reader skips the other tracks (a movie's video) instead of
  // copying and parsing every one of their packets for nothing.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != index) ctx->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* st = ctx->streams[index];
  const AVCodecParameters* par = st->codecpar;

  const auto track = static_cast<std::uint32_t>(index);
  // An unusable time base gets a numerator of 0, which the duration step below tests for.
  const TimeBase time_base{st->time_base.num > 0 && st->time_base.den > 0 ? static_cast<std::uint32_t>(st->time_base.num) : 0u,
                           st->time_base.den > 0 ? static_cast<std::uint32_t>(st->time_base.den) : 0u};

  std::optional<Codec> codec;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  if (par->codec_id == AV_CODEC_ID_OPUS) {
    if (par->extradata == nullptr || par->extradata_size <= 0) {
      return media::fail(MediaError::AudioDecode{"opus track missing OpusHead"});
    }
    // The reader states trims in samples at 48 kHz, so that is the unit the stream converts from.
    auto stream = opus::parse_opus_head(std::span(par->extradata, static_cast<std::size_t>(par->extradata_size)), 1,
                                        opus::kRate);
    if (!stream) return media::fail(std::move(stream.error()));
    // Opus tracks are always opened at opus::kRate, whatever rate the container states.
    sample_rate = opus::kRate;
    channels = stream->channels();
    codec.emplace(std::move(*stream));
  } else {
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return media::fail(MediaError::NoAudioTrack{});
    // The count is stored in 16 bits, so a larger one would be cut off by the cast below.
    if (par->ch_layout.nb_channels > 0xFFFF) return media::fail(MediaError::NoAudioTrack{});
    auto lib = LibraryCodec::create(**reader, track);
    if (!lib) return media::fail(audio_decode_error(lib.error()));
    sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    channels = static_cast<std::uint16_t>(par->ch_layout.nb_channels);
    codec.emplace(std::move(*lib));
  }
  AudioDecoder d{std::move(*codec), {}, {}, {}, {}, {}, {}, 0, 0, 0};
  d.duration = time_base.num != 0 ? track_duration(ctx, st) : std::nullopt;
  read_tags(ctx->metadata, d);
  // Read after the container's tags so that a title, artist or album on the track itself wins.
  read_tags(st->metadata, d);
  // Moved last, since ctx, st and par all point into what the reader owns.
  d.reader = std::move(*reader);
  d.time_base = time_base;
  d.track_id = track;
  d.sample_rate = sample_rate;
  d.channels = channels;
  return d;
}

media::Result<AudioDecoder> open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return media::fail(MediaError::Io{path, std::error_code(errno, std::generic_category())});
  // The container reader reads ahead 64 KiB at a time; reads that large pass the file buffer.
  auto file = std::make_unique<video::BufferedFileSource>(fd);
  std::optional<std::string> hint;
  if (path.has_extension()) {
    // "song.mp3" gives the hint "mp3". An extension that is not valid UTF-8 gives no hint, and the
    // file is still opened.
    std::string ext = path.extension().string().substr(1);
    if (base::utf8::valid(ext)) hint = std::move(ext);
  }
  return open_reader(std::move(file), std::move(hint));
}

}  // namespace media::audio
