#pragma once
// Decoding of the normalised band shapes of one CELT frame, anti-collapse
// noise and denormalisation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/celt/rate.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt::bands {

// State shared by the partitions of one band.
struct PartitionState {
  const CeltMode& mode;
  std::size_t band = 0;
  std::int32_t remaining_bits = 0;
  int spread = 0;
  RangeDecoder& dec;
  std::uint32_t& noise_seed;
};

// Decodes one partition of a band into x; `source` is the folding source
// (empty for none). Returns the collapse mask of the partition's blocks.
std::uint32_t decode_partition(PartitionState& st, std::span<float> x, int b, int blocks,
                               std::span<const float> source, int lm, float gain, std::uint32_t fill);

struct BandInput {
  std::size_t start = 0;
  std::size_t end = 0;
  const rate::BandInts* pulses = nullptr;
  bool short_blocks = false;
  int spread = 2;
  const std::array<int, kBandCount>* tf_change = nullptr;
  std::int32_t total_bits = 0;
  std::int32_t balance = 0;
  std::size_t coded_bands = 0;
  int lm = 0;
};

// x holds the frame's bins (120 << lm values). Returns one collapse mask per band.
std::vector<std::uint8_t> decode_bands_mono(const CeltMode& mode, const BandInput& in, std::span<float> x,
                                            RangeDecoder& dec, std::uint32_t& noise_seed);

// x and y come back as left and right. Returns masks at index band * 2 + channel.
std::vector<std::uint8_t> decode_bands_stereo(const CeltMode& mode, const BandInput& in, std::span<float> x,
                                              std::span<float> y, RangeDecoder& dec, std::uint32_t& noise_seed,
                                              bool dual_stereo, int intensity, bool inversion_disabled);

// The folding source transformed as a band with these time-frequency settings
// will be.
std::vector<float> prepare_fold_source(std::span<const float> source, int n, int blocks, int recombine,
                                       int tf_change, bool long_block);
// The same into out[0..n).
void prepare_fold_source_into(std::span<const float> source, int n, int blocks, int recombine, int tf_change,
                              bool long_block, float* out);

// Interleaves and undoes the Haar steps of a band after its partitions are
// decoded; returns the collapse mask folded back to the band's blocks.
std::uint32_t undo_tf_change(std::span<float> x, int n_b, int blocks, int recombine, int time_divide,
                             bool long_block, std::uint32_t cm);

void anti_collapse(const CeltMode& mode, std::span<float> x, std::span<float> y,
                   std::span<const std::uint8_t> collapse_masks, int lm, int channels, std::size_t start,
                   std::size_t end, std::span<const float> energies, std::span<const float> prev1,
                   std::span<const float> prev2, const rate::BandInts& pulses, std::uint32_t seed);

// Scales each unit-norm band of x by its energy into out (bands start..end-1 only).
void denormalise(const CeltMode& mode, std::span<const float> x, std::span<float> out,
                 std::span<const float> energies, std::size_t start, std::size_t end, int lm, bool silence);

}  // namespace opus_decoder::celt::bands
