/*
 * Turns the range-coded SILK part of an Opus frame into interleaved PCM at the output rate, and
 * makes up a frame when a packet is missing. Decoding reads strictly in bitstream order: header
 * flags, LBRR frames that are parsed and dropped, then the regular frames, whose samples collect
 * at the internal rate until emit resamples and interleaves them together. Concealment takes the
 * rate and channel layout the last packet left behind and ends in the same emit step. Both work on
 * one SilkDecoder, whose histories, previous NLSFs and flags carry over between calls, so packets
 * and losses must be passed in stream order.
 */
#include "opus-decoder/silk/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "opus-decoder/silk/excitation.hpp"
#include "opus-decoder/silk/lpc.hpp"
#include "opus-decoder/silk/nlsf.hpp"
#include "opus-decoder/silk/pitch.hpp"
#include "opus-decoder/silk/plc.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk {

namespace {

constexpr std::size_t kMaxInternal = 960;   // 60 ms at 16 kHz
constexpr std::size_t kMaxResampled = 2880;  // 60 ms at 48 kHz

// The resampler is replaced only when a rate differs, so at steady rates it runs on from packet to
// packet without a restart.
void set_up_slot(ResamplerSlot& slot, std::uint32_t fs_hz, std::uint32_t output_rate) {
  if (!slot.initialised || slot.resampler.fs_in_hz() != fs_hz || slot.resampler.fs_out_hz() != output_rate) {
    slot.resampler = SilkResampler(fs_hz, output_rate);
    slot.initialised = true;
  }
}

void interleave(const SilkDecoder& d, std::int16_t* out, std::size_t n, std::size_t at, const std::int16_t* ch0,
                const std::int16_t* ch1) {
  if (d.api_channels == 1) {
    std::memcpy(out + at, ch0, n * sizeof(std::int16_t));
    return;
  }
  const std::int16_t* right = ch1 != nullptr ? ch1 : ch0;
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * (at + i)] = ch0[i];
    out[2 * (at + i) + 1] = right[i];
  }
}

// The frames of one call at the internal rate, unmixed or buffered already,
// brought to the output rate and interleaved into `out` (`samples` per channel).
void emit(SilkDecoder& d, std::int16_t (&internal)[2][kMaxInternal], std::size_t frames, std::size_t frame_length,
          bool to_lr, bool stereo_to_mono, std::array<std::int16_t, 2> mono_carry, std::int16_t* out,
          std::size_t samples) {
  const std::size_t needed = samples * d.api_channels;
  // Silence is written first, so a slot that was not set up, or a resampler that delivers too
  // little, leaves zeros rather than old data.
  std::fill_n(out, needed, std::int16_t{0});
  std::int16_t up[2][kMaxResampled];
  std::size_t produced[2] = {0, 0};
  if (!to_lr) {
    const bool second = stereo_to_mono && d.api_channels == 2;
    for (std::size_t c = 0; c < (second ? 2u : 1u); ++c) {
      if (!d.resampler[c].initialised) continue;
      // Mono runs one sample late: the resampler reads from buf + 1, and the last two samples move
      // to the front for the next frame. With 160 samples a frame it gets the carried sample and
      // samples 0 to 158, while sample 159 waits in buf[1].
      std::int16_t buf[2 + 320];
      buf[0] = mono_carry[0];
      buf[1] = mono_carry[1];
      for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(buf + 2, internal[0] + i * frame_length, frame_length * sizeof(std::int16_t));
        produced[c] += d.resampler[c].resampler.process(std::span(up[c] + produced[c], kMaxResampled - produced[c]),
                                                        std::span<const std::int16_t>(buf + 1, frame_length));
        buf[0] = buf[frame_length];
        buf[1] = buf[frame_length + 1];
      }
    }
  } else {
    for (std::size_t c = 0; c < 2; ++c) {
      if (!d.resampler[c].initialised) continue;
      for (std::size_t i = 0; i < frames; ++i) {
        produced[c] += d.resampler[c].resampler.process(
            std::span(up[c] + produced[c], kMaxResampled - produced[c]),
            std::span<const std::int16_t>(internal[c] + i * frame_length, frame_length));
      }
    }
  }
  const std::size_t n0 = std::min(samples, produced[0]);
  if (n0 > 0) {
    const bool right = (to_lr || (stereo_to_mono && d.api_channels == 2)) && produced[1] >= n0;
    interleave(d, out, n0, 0, up[0], right ? up[1] : nullptr);
  }
}

}  // namespace

SilkDecoder::SilkDecoder(std::uint32_t rate, std::uint8_t channels) : output_rate(rate), api_channels(channels) {}

void SilkDecoder::reset() {
  const std::uint32_t rate = output_rate;
  const std::uint8_t channels = api_channels;
  *this = SilkDecoder(rate, channels);
}

DecodeResult<SilkFrameOutput> decode_frame(SilkDecoder& d, RangeDecoder& rd, std::size_t frame_bytes,
                                           std::size_t frame_size, std::uint32_t config, std::uint32_t packet_channels,
                                           bool hybrid, std::int16_t* out, std::size_t capacity) {
  if (packet_channels < 1 || packet_channels > 2 || config >= 16) return invalid_packet();
  std::size_t frames, nb_subfr;
  // frame_size counts samples at 48 kHz whatever the output rate is: 480 is 10 ms in two
  // subframes, and 2880 is 60 ms as three frames of 20 ms.
  switch (frame_size) {
    case 480: frames = 1, nb_subfr = 2; break;
    case 960: frames = 1, nb_subfr = 4; break;
    case 1920: frames = 2, nb_subfr = 4; break;
    case 2880: frames = 3, nb_subfr = 4; break;
    default: return invalid_packet();
  }
  static constexpr std::uint32_t kRates[4] = {8000, 12000, 16000, 16000};
  const std::uint32_t fs_hz = kRates[config >> 2];
  const std::uint32_t fs_khz = fs_hz / 1000;
  const std::size_t order = fs_khz == 16 ? 16 : 10;
  // At 16 kHz a 20 ms frame has 320 samples in four subframes of 80; at 12 kHz a 10 ms frame has
  // 120 in two of 60.
  const std::size_t frame_length = (nb_subfr == 2 ? 10 : 20) * fs_khz;
  const std::size_t subfr_length = frame_length / nb_subfr;
  const std::size_t samples = frame_size * d.output_rate / 48000;
  const std::size_t needed = samples * d.api_channels;
  // Checked before a bit is read or any state changes, so the caller can repeat the call with a
  // larger buffer.
  if (capacity < needed) return decode_fail(OutputTooSmall{needed, capacity});
  const std::size_t nch = packet_channels;
  const bool stereo = nch == 2;

  // A mono packet after a stereo one at the same rate still runs the right
  // channel through its own resampler, so the old right channel continues.
  const bool stereo_to_mono = nch == 1 && d.prev_packet_channels == 2 && d.index_state[0].fs_khz == fs_khz;
  // A stereo packet after a mono one starts the side channel afresh.
  if (nch == 2 && d.prev_packet_channels == 1) {
    d.channel[1].reset();
    d.index_state[1] = {};
    d.prev_nlsf_q15[1] = {};
    d.first_frame_after_reset[1] = 1;
  }
  // Decoded to one channel, a stereo packet gives its mid channel.
  const bool to_lr = stereo && d.api_channels == 2;

  // A change of internal rate restarts the channel's synthesis.
  for (std::size_t c = 0; c < nch; ++c) {
    auto& ix = d.index_state[c];
    if (ix.fs_khz != 0 && ix.fs_khz != fs_khz) {
      // The filter and pitch histories restart; concealment and comfort
      // noise restart themselves at the new rate, keeping their noise seeds.
      auto& ch = d.channel[c];
      ch.out_buf.fill(0);
      ch.s_lpc.fill(0);
      ch.lag_prev = 100;
      ch.prev_gain_index = 10;
      ch.prev_signal_type = 0;
      d.first_frame_after_reset[c] = 1;
    }
    ix.nb_subfr = nb_subfr;
    ix.fs_khz = fs_khz;
  }

  set_up_slot(d.resampler[0], fs_hz, d.output_rate);
  if (stereo) set_up_slot(d.resampler[1], fs_hz, d.output_rate);
  if (stereo && d.api_channels == 2 && d.prev_packet_channels == 1) {
    // The right channel takes a copy of the left one's resampler, so both sides go on from the
    // same past instead of the right one starting cold. The stereo prediction starts from cleared
    // weights and side history.
    d.resampler[1] = d.resampler[0];
    d.stereo.pred_prev_q13 = {};
    d.stereo.side_history = {};
  }

  // Header flags.
  bool vad[2][3] = {};
  bool lbrr_flag[2] = {};
  bool lbrr[2][3] = {};
  for (std::size_t c = 0; c < nch; ++c) {
    // For one channel the activity flags of its frames come first, then its LBRR flag; the mid
    // channel's group is complete before the side's begins.
    for (std::size_t i = 0; i < frames; ++i) vad[c][i] = rd.decode_bit_logp(1);
    lbrr_flag[c] = rd.decode_bit_logp(1);
  }
  for (std::size_t c = 0; c < nch; ++c) {
    if (!lbrr_flag[c]) continue;
    if (frames == 1) {
      lbrr[c][0] = true;
    } else {
      const int s = frames == 2 ? rd.decode_icdf(tables::silk_LBRR_flags_2_iCDF, 8)
                                : rd.decode_icdf(tables::silk_LBRR_flags_3_iCDF, 8);
      // The symbol plus one is a bit mask with frame i at bit i. A symbol of 2 gives 3, so frames
      // 0 and 1 have LBRR data. The mask is never 0, which fits a channel whose LBRR flag is set.
      for (std::size_t i = 0; i < frames; ++i) lbrr[c][i] = (((s + 1) >> i) & 1) != 0;
    }
  }

  // LBRR frames only advance the decoder.
  std::int16_t pulses[336];
  // LBRR data sits before the regular frames in the same range-coded stream, so its weights,
  // indices and pulses have to be read in full although the results are dropped.
  if (lbrr_flag[0] || lbrr_flag[1]) {
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < nch; ++c) {
        if (!lbrr[c][i]) continue;
        if (stereo && c == 0) {
          stereo::decode_prediction_weights(rd);
          if (!lbrr[1][i]) stereo::decode_mid_only_flag(rd);
        }
        // Mode 2 codes against the previous frame, so that frame must have had LBRR data too;
        // otherwise this one stands alone with mode 0.
        const int mode = (i > 0 && lbrr[c][i - 1]) ? 2 : 0;
        auto ix = silk_decode_indices(rd, d.index_state[c], vad[c][i], true, mode);
        if (!ix) return std::unexpected(ix.error());
        if (!lbrr::decode_pulses_into(rd, ix->signal_type, ix->quant_offset_type, frame_length, pulses)) {
          return invalid_packet();
        }
      }
    }
  }

  // Regular frames at the internal rate.
  std::int16_t internal[2][kMaxInternal];
  // The zeros matter for a mid-only frame, where nothing is written for the side and unmixing must
  // see silence.
  std::memset(internal, 0, sizeof internal);
  // Copied before the loop because mid_history moves on with the frames, while emit needs the two
  // samples that preceded this call.
  const auto mono_carry = d.stereo.mid_history;
  for (std::size_t i = 0; i < frames; ++i) {
    std::array<std::int32_t, 2> weights{};
    bool only_middle = false;
    if (stereo) {
      weights = stereo::decode_prediction_weights(rd);
      if (!vad[1][i]) only_middle = stereo::decode_mid_only_flag(rd);
      // The first frame that codes the side again after mid-only frames
      // starts its prediction afresh.
      if (!only_middle && d.prev_decode_only_middle) {
        auto& side = d.channel[1];
        side.out_buf.fill(0);
        side.s_lpc.fill(0);
        side.prev_gain_index = 10;
        side.lag_prev = 100;
        side.prev_signal_type = 0;
        d.first_frame_after_reset[1] = 1;
      }
    }
    for (std::size_t c = 0; c < nch; ++c) {
      if (c == 1 && only_middle) continue;
      int mode = 0;
      // The first frame of a packet stands alone with mode 0. Later ones use mode 2, except a side
      // channel whose previous frame was mid-only: it has no direct predecessor and gets mode 1.
      if (i > 0) mode = (c == 1 && d.prev_decode_only_middle) ? 1 : 2;
      auto ix = silk_decode_indices(rd, d.index_state[c], vad[c][i], false, mode);
      if (!ix) return std::unexpected(ix.error());

      std::array<std::int16_t, 16> nlsf{};
      nlsf::decode_nlsf(nlsf, ix->nlsf_indices, fs_khz == 16 ? nlsf::wb_codebook() : nlsf::nb_mb_codebook());
      auto& sets = d.frame_lpc_q12[c][i];
      lpc::nlsf_to_lpc(sets[1], nlsf, order);
      // After a reset the stored NLSFs are no fitting start for a blend, so the coded factor is
      // ignored and 4 turns interpolation off.
      const int interp = d.first_frame_after_reset[c] ? 4 : ix->nlsf_interp_q2;
      if (interp < 4) {
        std::array<std::int16_t, 16> nlsf0{};
        for (std::size_t k = 0; k < order; ++k) {
          const std::int32_t prev = d.prev_nlsf_q15[c][k];
          // interp counts quarters: going from 1000 towards 2000 with a factor of 1 gives 1000 +
          // (1000 >> 2) = 1250.
          nlsf0[k] = static_cast<std::int16_t>(prev + ((interp * (nlsf[k] - prev)) >> 2));
        }
        lpc::nlsf_to_lpc(sets[0], nlsf0, order);
      } else {
        sets[0] = sets[1];
      }
      // The next frame interpolates from the decoded NLSFs, not from the blended ones.
      d.prev_nlsf_q15[c] = nlsf;
      // The first frame after a loss starts with a slightly widened filter.
      if (d.channel[c].loss_cnt > 0) {
        plc::bw_expand(sets[0], order, 63570);
        plc::bw_expand(sets[1], order, 63570);
      }
      d.first_frame_after_reset[c] = 0;

      if (!lbrr::decode_pulses_into(rd, ix->signal_type, ix->quant_offset_type, frame_length, pulses)) {
        return invalid_packet();
      }
      SilkFrameParams p;
      p.pulses = pulses;
      p.frame_length = frame_length;
      p.nb_subfr = nb_subfr;
      p.lpc_order = order;
      p.signal_type = ix->signal_type;
      p.quant_offset_type = ix->quant_offset_type;
      p.gain_indices = ix->gain_indices;
      p.ltp_indices = ix->ltp_indices;
      p.fs_khz = fs_khz;
      p.lag_index = ix->lag_index;
      p.gains_conditional = mode == 2;
      p.contour_index = ix->contour_index;
      p.per_index = ix->per_index;
      p.ltp_scale_index = ix->ltp_scale_index;
      p.seed = ix->seed;
      p.nlsf_interp_q2 = static_cast<std::int8_t>(interp);
      auto& chs = d.channel[c];
      // Needs the loss count and signal type as the previous frame left them, so it has to come
      // before the core gets the channel state and before loss_cnt is cleared.
      p.after_voiced_loss = chs.loss_cnt > 0 && chs.prev_signal_type == 2 && ix->signal_type != 2;
      p.lag_prev = chs.lag_prev;
      const std::span<std::int16_t> frame_out(internal[c] + i * frame_length, frame_length);
      const SilkFrameSummary summary = silk_decode_core(p, sets, frame_out, chs);
      const plc::FrameShape shape{frame_length, nb_subfr, subfr_length, order, fs_khz, false};
      plc::update(chs, shape, ix->signal_type, summary, sets[1]);
      chs.loss_cnt = 0;
      plc::comfort_noise(chs, shape, d.prev_nlsf_q15[c], summary.gains_q16, frame_out);
      plc::glue_frames(chs, frame_out);
      chs.lag_prev = summary.pitch_l[nb_subfr - 1];
    }

    std::int16_t* mid = internal[0] + i * frame_length;
    if (to_lr) {
      stereo::unmix_mid_side(d.stereo, std::span(mid, frame_length),
                             std::span(internal[1] + i * frame_length, frame_length), weights,
                             d.index_state[0].fs_khz);
    } else {
      // Without left/right output the last two mid samples are kept here, so that emit can feed
      // them in ahead of the next mono packet.
      d.stereo.mid_history = {mid[frame_length - 2], mid[frame_length - 1]};
    }

    d.prev_decode_only_middle = only_middle ? 1 : 0;
  }

  SilkFrameOutput result;
  result.samples = samples;
  if (!hybrid) {
    const std::int32_t tell = rd.tell();
    // The redundancy flag is read only if at least 17 bits remain. With 40 bytes and tell at 300,
    // 317 fits into 320; the flag moves tell to 301, so 38 bytes count as used and 2 are left as
    // redundancy.
    if (tell + 17 <= static_cast<std::int32_t>(8 * frame_bytes)) {
      result.celt_to_silk = rd.decode_bit_logp(1);
      const std::int32_t used = std::max((rd.tell() + 7) >> 3, 0);
      const std::int64_t left = static_cast<std::int64_t>(frame_bytes) - used;
      result.redundancy_bytes = left > 0 ? static_cast<std::size_t>(left) : 0;
      result.redundancy = left > 0;
    }
  }
  d.final_range = rd.rng();
  d.prev_packet_channels = static_cast<std::uint8_t>(packet_channels);

  emit(d, internal, frames, frame_length, to_lr, stereo_to_mono, mono_carry, out, samples);

  // The range decoder's own error state is looked at only here, after synthesis, so out and the
  // decoder state have already been written when this fails.
  if (rd.error()) return invalid_packet();
  return result;
}

DecodeResult<SilkFrameOutput> decode_frame_bytes(SilkDecoder& d, std::span<const std::uint8_t> frame,
                                                 std::size_t frame_size, std::uint32_t config,
                                                 std::uint32_t packet_channels, std::int16_t* out,
                                                 std::size_t capacity) {
  RangeDecoder rd(frame);
  return decode_frame(d, rd, frame.size(), frame_size, config, packet_channels, false, out, capacity);
}

DecodeResult<std::size_t> conceal(SilkDecoder& d, std::size_t n, std::int16_t* out, std::size_t capacity,
                                  std::uint32_t /*loss_count*/) {
  const std::size_t needed = n * d.api_channels;
  if (capacity < needed) return decode_fail(OutputTooSmall{needed, capacity});
  // Silence covers the early returns below and the part of a long gap that lies beyond the single
  // frame made here.
  std::fill_n(out, needed, std::int16_t{0});
  const std::size_t nch = std::clamp<std::size_t>(d.prev_packet_channels, 1, 2);
  const std::uint32_t fs_khz = d.index_state[0].fs_khz;
  if (fs_khz != 8 && fs_khz != 12 && fs_khz != 16) return n;
  const std::uint32_t fs_hz = fs_khz * 1000;
  // One lost frame of 10 or 20 ms, of which the first n samples are used.
  const std::size_t nb_subfr = n * 1000 / d.output_rate <= 10 ? 2 : 4;
  const std::size_t subfr_length = 5 * fs_khz;
  const std::size_t frame_length = nb_subfr * subfr_length;
  const std::size_t order = fs_khz == 16 ? 16 : 10;
  // For n = 960 at 48 kHz the gap is 20 ms, so at 16 kHz four subframes of 80 samples make 320,
  // which become 960 again. For n = 120 the frame is still 10 ms long and yields 480.
  const std::size_t produced = frame_length * d.output_rate / fs_hz;
  if (!d.resampler[0].initialised) return n;
  // After a mid-only frame the lost frame has no side either.
  const bool has_side = d.prev_decode_only_middle == 0;
  if (nch == 2 && d.prev_decode_only_middle) {
    auto& side = d.channel[1];
    side.out_buf.fill(0);
    side.s_lpc.fill(0);
    side.prev_gain_index = 10;
    side.lag_prev = 100;
    side.prev_signal_type = 0;
    d.first_frame_after_reset[1] = 1;
  }
  std::int16_t internal[2][kMaxInternal];
  std::memset(internal, 0, sizeof internal);
  for (std::size_t c = 0; c < nch; ++c) {
    if (c == 1 && !has_side) continue;
    auto& ch = d.channel[c];
    d.index_state[c].nb_subfr = nb_subfr;
    const plc::FrameShape shape{frame_length, nb_subfr, subfr_length, order, fs_khz, d.first_frame_after_reset[c] != 0};
    const std::span<std::int16_t> frame(internal[c], frame_length);
    plc::conceal(ch, shape, frame);
    // The history is stored before comfort noise and gluing get the frame, so later pitch
    // prediction builds on what plc::conceal produced. It spans 20 ms, which is 320 samples at 16
    // kHz.
    update_out_buf(ch, frame, 20 * fs_khz);
    plc::comfort_noise(ch, shape, d.prev_nlsf_q15[c], {}, frame);
    plc::glue_frames(ch, frame);
  }
  // The next decoded gain is not held back by the concealed level.
  for (std::size_t c = 0; c < nch; ++c) d.channel[c].prev_gain_index = 10;
  const auto mono_carry = d.stereo.mid_history;
  const bool to_lr = nch == 2 && d.api_channels == 2;
  if (to_lr) {
    // A lost frame carries no weights, so the previous ones are held and the stereo image stays in
    // place.
    const std::array<std::int32_t, 2> w{d.stereo.pred_prev_q13[0], d.stereo.pred_prev_q13[1]};
    stereo::unmix_mid_side(d.stereo, std::span(internal[0], frame_length), std::span(internal[1], frame_length), w,
                           fs_khz);
  } else {
    d.stereo.mid_history = {internal[0][frame_length - 2], internal[0][frame_length - 1]};
  }
  // prev_decode_only_middle stays: a run of lost frames keeps the side silent.
  std::vector<std::int16_t> full(produced * d.api_channels);
  // Rendered into a buffer of its own because the frame can be longer than the n samples the
  // caller has room for.
  emit(d, internal, 1, frame_length, to_lr, false, mono_carry, full.data(), produced);
  std::copy_n(full.begin(), std::min(needed, full.size()), out);
  return n;
}

}  // namespace opus_decoder::silk
