/*
 * Gathers the shared tables and sizes into one CeltMode, built on the first call of mode() and
 * returned by reference after that; its spans view the tables, which must outlive it.
 */
#include "opus-decoder/celt/mode.hpp"

#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt {

const CeltMode& mode() {
  static const CeltMode m{
      .band_edges = tables::band_edges,
      .alloc_table = tables::alloc_table,
      .log_n = tables::log_n,
      .window = tables::window,
      .cache_index = tables::cache_index,
      .cache_bits = tables::cache_bits,
      .cache_caps = tables::cache_caps,
      .overlap = kOverlap,
      .band_count = kBandCount,
      .preemph = tables::preemph,
      .short_mdct_size = kShortMdctSize,
      .alloc_row_count = kAllocRowCount,
  };
  return m;
}

}  // namespace opus_decoder::celt
