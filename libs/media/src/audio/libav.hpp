#pragma once
// The FFmpeg libraries that read the audio containers and decode the codecs
// other than Opus (libavformat, libavcodec, libavutil, libswresample), loaded
// on first use rather than with the program: they bring some ninety more
// libraries, whose loading was half of the program's start-up, and a run
// needs none of them before it opens its first track.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <expected>
#include <span>
#include <string>

namespace media::audio::libav {

#define ZUVFE_LIBAV_FUNCTIONS(X)                                                                                  \
  X(av_channel_layout_default) X(av_channel_layout_from_mask) X(av_channel_layout_uninit) X(av_dict_free)          \
  X(av_dict_get) X(av_dict_set) X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)        \
  X(av_free) X(av_freep) X(av_get_packed_sample_fmt) X(av_log_set_level) X(av_malloc) X(av_new_packet)             \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_get_side_data) X(av_packet_new_side_data) X(av_packet_unref)    \
  X(av_read_frame) X(av_rescale_q) X(av_sample_fmt_is_planar) X(av_seek_frame) X(av_strcasecmp) X(av_strerror)    \
  X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_flush_buffers) X(avcodec_free_context)               \
  X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame)                  \
  X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_close_input) X(avformat_find_stream_info)            \
  X(avformat_open_input) X(avio_alloc_context) X(avio_context_free) X(swr_alloc_set_opts2) X(swr_build_matrix2)   \
  X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(swr_set_matrix)

struct Api {
#define ZUVFE_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  ZUVFE_LIBAV_FUNCTIONS(ZUVFE_LIBAV_MEMBER)
#undef ZUVFE_LIBAV_MEMBER
};

// The libraries of the version the program was built with, each after those it needs.
std::span<const char* const> sonames();

// Opens `libraries` and finds every function in them; the error names the
// library or function that is missing, and nothing stays open then.
std::expected<Api, std::string> open(std::span<const char* const> libraries);

// Opens sonames() once (any thread); null when that failed, with the reason
// in `error` when given.
const Api* load(std::string* error = nullptr);

// The functions, for code that runs only once load() has succeeded (an
// object made after it exists); otherwise a broken invariant.
const Api& api();

}  // namespace media::audio::libav
