#pragma once
// Our decoder's output of a whole audio track, for comparing with a reference.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "media/audio/decoder.hpp"

namespace media::testing {

struct DecodedAudio {
  std::vector<float> samples;  // interleaved
  bool whole_frames = true;  // every chunk held whole frames of all channels
};

// Every packet of the decoder's track through the decoder; a failed read or
// decode fails the test and ends the track.
inline DecodedAudio decode_track(audio::AudioDecoder& d) {
  DecodedAudio out;
  audio::Packet p;
  std::vector<float> chunk;
  for (;;) {
    auto got = d.reader->next_packet(p);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().text());
    if (!got || !*got) break;
    if (p.track_id != d.track_id) continue;
    auto r = d.next_chunk(p, chunk);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if (chunk.size() % d.channels != 0) out.whole_frames = false;
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace media::testing
