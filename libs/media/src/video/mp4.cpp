/*
 * Finds the first moov box among the top-level boxes of a source, loads it into memory and turns
 * each trak inside it into a Track with one Sample per declared sample. Boxes are views into that
 * one buffer, so read_tracks keeps it alive while parse_trak copies out what a Track needs. Within
 * a trak the order matters: the size table gives the sample count, the chunk tables are checked
 * against it, and only then are the samples allocated and given offsets, times and sync flags. One
 * Limits object passes through all traks, so they draw on a common entry budget.
 */
#include "media/video/mp4.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace media::video::mp4 {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads big-endian without any bounds check; the caller must have made sure of four bytes. The
// bytes are widened before the shift because a top byte of 0x80 or more would not fit a signed
// int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Owns nothing: both members point into the buffer that was split, so a Box must not outlive it.
struct Box {
  std::string_view type;
  Bytes payload;
};

// Child boxes of an in-memory area; a malformed size is an error.
base::Result<std::vector<Box>> children(Bytes area) {
  std::vector<Box> out;
  std::size_t at = 0;
  // The subtraction cannot wrap, because the check below keeps at within the area. One to seven
  // bytes left at the end are ignored without an error.
  while (area.size() - at >= 8) {
    const std::uint8_t* p = area.data() + at;
    std::uint64_t size = be32(p);
    std::size_t header = 8;
    // A size of 1 means that the real size follows as 64 bits, which makes the header 16 bytes
    // long; a size of 0 means the box fills the rest of the area.
    if (size == 1) {
      if (area.size() - at < 16) return base::fail("truncated box header");
      size = be64(p + 8);
      header = 16;
    } else if (size == 0) {
      size = area.size() - at;
    }
    // The size counts the header too. A size of 4 would make the payload length 4 - 8 wrap around,
    // so it is refused here, while a size of 8 is a valid empty box.
    if (size < header || size > area.size() - at)
      return base::fail("box '{}' has a bad size", std::string_view(reinterpret_cast<const char*>(p + 4), 4));
    out.push_back({std::string_view(reinterpret_cast<const char*>(p + 4), 4),
                   area.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// Returns the first match, so later boxes of the same type are ignored. The pointer refers into
// the vector, which must stay alive and unchanged while it is used.
const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// A missing parent gives an empty list instead of an error, so an absent mdia, minf or stbl simply
// makes the later lookups find nothing.
base::Result<std::vector<Box>> children_of(const Box* b) {
  if (!b) return std::vector<Box>{};
  return children(b->payload);
}

// Full-box payload reader with bounds checks.
struct Reader {
  Bytes b;
  std::size_t at = 0;
  // Compares by subtraction so that at + n is never formed and cannot overflow; the first test
  // keeps b.size() - n from wrapping.
  bool ok(std::size_t n) const { return n <= b.size() && at <= b.size() - n; }
  // Advances without a check of its own. Callers test the fixed part with ok() and compare the
  // declared entry count with the bytes left before they loop.
  std::uint32_t u32() {
    const auto v = be32(b.data() + at);
    at += 4;
    return v;
  }
  std::uint64_t u64() {
    const auto v = be64(b.data() + at);
    at += 8;
    return v;
  }
};

// Shared by all traks of a file: entries_left shrinks with every table, while data_size stays
// fixed as an upper bound on the sample count of a single track.
struct Limits {
  std::uint64_t entries_left = max_table_entries;
  std::uint64_t data_size = 0;
};

// Appends exactly one track on success and none on failure. A missing tkhd is an error, but a
// track without samples is still listed.
base::Result<void> parse_trak(const Box& trak, std::vector<Track>& out, Limits& limits) {
  auto kids = children(trak.payload);
  if (!kids) return std::unexpected(kids.error());
  Track t;
  if (const Box* tkhd = find(*kids, "tkhd")) {
    const Bytes p = tkhd->payload;
    // Version 1 stores the creation and modification times in 64 bits, so the id starts at 4 + 8 +
    // 8 = 20 instead of 4 + 4 + 4 = 12. An empty payload takes 12 and fails the length check.
    const std::size_t off = (!p.empty() && p[0] == 1) ? 20 : 12;
    if (p.size() < off + 4) return base::fail("short tkhd");
    t.id = be32(p.data() + off);
  } else {
    return base::fail("trak without tkhd");
  }
  auto mdia = children_of(find(*kids, "mdia"));
  if (!mdia) return std::unexpected(mdia.error());
  // Stays 0 without an mdhd box, and that value is then copied into every sample.
  std::uint32_t timescale = 0;
  if (const Box* mdhd = find(*mdia, "mdhd")) {
    const Bytes p = mdhd->payload;
    const std::size_t off = (!p.empty() && p[0] == 1) ? 20 : 12;
    if (p.size() < off + 4) return base::fail("short mdhd");
    timescale = be32(p.data() + off);
  }
  // The handler type follows four bytes of version and flags and four more bytes. A missing or
  // short box leaves the kind unknown, which also skips the picture size and codec configuration
  // below.
  if (const Box* hdlr = find(*mdia, "hdlr"); hdlr && hdlr->payload.size() >= 12) {
    const std::string_view h(reinterpret_cast<const char*>(hdlr->payload.data() + 8), 4);
    t.kind = h == "vide" ? TrackKind::video
             : h == "soun" ? TrackKind::audio
             : (h == "subt" || h == "text" || h == "sbtl") ? TrackKind::subtitle
                                                           : TrackKind::unknown;
  }
  auto minf = children_of(find(*mdia, "minf"));
  if (!minf) return std::unexpected(minf.error());
  auto stbl = children_of(find(*minf, "stbl"));
  if (!stbl) return std::unexpected(stbl.error());

  // The eight skipped bytes are version, flags and the entry count. The count is not used: the
  // entries are split as boxes and only the first one describes the track.
  if (const Box* stsd = find(*stbl, "stsd"); stsd && stsd->payload.size() >= 8) {
    auto entries = children(stsd->payload.subspan(8));
    if (!entries) return std::unexpected(entries.error());
    if (!entries->empty()) {
      const Box& e = entries->front();
      t.codec = std::string(e.type);
      // A visual sample entry has 78 bytes of fixed fields, with width and height at 24 and 26;
      // its child boxes start after them.
      if (t.kind == TrackKind::video && e.payload.size() >= 78) {
        t.width = be16(e.payload.data() + 24);
        t.height = be16(e.payload.data() + 26);
        // Malformed child boxes are tolerated here, unlike elsewhere in the trak: the track just
        // keeps no codec configuration.
        auto sub = children(e.payload.subspan(78));
        if (sub) {
          if (const Box* c = find(*sub, "av1C"))
            t.codec_config = std::vector<std::uint8_t>(c->payload.begin(), c->payload.end());
        }
      }
    }
  }

  // Sample tables. Every declared count is checked against the bytes of its
  // box and against the file's whole budget before anything is reserved.
  auto charge = [&](std::uint64_t n) -> base::Result<void> {
    // Testing before subtracting keeps the unsigned budget from wrapping; a table that uses it up
    // exactly still passes.
    if (n > limits.entries_left) return base::fail("sample tables hold more than {} entries", max_table_entries);
    limits.entries_left -= n;
    return {};
  };
  std::uint64_t count = 0;
  std::uint32_t fixed_size = 0;
  Bytes sizes;
  // Fits the 32-bit entries of stsz; only the stz2 branch changes it. With neither box the count
  // stays 0 and the track ends up empty.
  unsigned size_bits = 32;
  if (const Box* stsz = find(*stbl, "stsz")) {
    Reader r{stsz->payload};
    if (!r.ok(12)) return base::fail("short stsz");
    r.at = 4;
    fixed_size = r.u32();
    count = r.u32();
    // A nonzero fixed size applies to all samples and no table follows, so sizes stays empty and
    // size_of must test fixed_size before it indexes.
    if (fixed_size == 0) {
      if (count > (r.b.size() - r.at) / 4) return base::fail("short stsz");
      sizes = r.b.subspan(r.at, static_cast<std::size_t>(count) * 4);
    }
  } else if (const Box* stz2 = find(*stbl, "stz2")) {
    // Compact sizes: 4, 8 or 16 bits per sample, packed high nibble first.
    Reader r{stz2->payload};
    if (!r.ok(12)) return base::fail("short stz2");
    size_bits = r.b[7];
    r.at = 8;
    count = r.u32();
    if (size_bits != 4 && size_bits != 8 && size_bits != 16) return base::fail("bad stz2 field size {}", size_bits);
    if (count > (r.b.size() - r.at) * 8 / size_bits) return base::fail("short stz2");
    // Rounds up to whole bytes: three samples of 4 bits need (12 + 7) / 8 = 2 bytes.
    sizes = r.b.subspan(r.at, static_cast<std::size_t>((count * size_bits + 7) / 8));
  }
  if (count > max_samples) return base::fail("too many samples in track {}", t.id);
  // Every sample takes at least a byte of the file (or of its size table).
  if (count > limits.data_size) return base::fail("track {} declares more samples than the file has bytes", t.id);
  if (auto c = charge(count); !c) return c;
  // Returns before the chunk tables are looked at, so a track without samples does not need them.
  if (count == 0) {
    out.push_back(std::move(t));
    return {};
  }
  // Needs i < count, since sizes was cut to just that many entries. With 4-bit sizes a first byte
  // of 0x3A gives sample 0 the size 3 and sample 1 the size 10.
  auto size_of = [&](std::uint64_t i) -> std::uint32_t {
    if (fixed_size) return fixed_size;
    switch (size_bits) {
      case 4: {
        const std::uint8_t b = sizes[static_cast<std::size_t>(i / 2)];
        return i % 2 ? b & 0x0F : b >> 4;
      }
      case 8: return sizes[static_cast<std::size_t>(i)];
      case 16: return be16(sizes.data() + 2 * i);
      default: return be32(sizes.data() + 4 * i);
    }
  };
  // Chunk offsets.
  std::vector<std::uint64_t> chunks;
  // When both boxes are present, the 32-bit stco wins and co64 is not read.
  if (const Box* stco = find(*stbl, "stco")) {
    Reader r{stco->payload};
    if (!r.ok(8)) return base::fail("short stco");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 4) return base::fail("short stco");
    if (auto c = charge(n); !c) return c;
    chunks.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) chunks.push_back(r.u32());
  } else if (const Box* co64 = find(*stbl, "co64")) {
    Reader r{co64->payload};
    if (!r.ok(8)) return base::fail("short co64");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 8) return base::fail("short co64");
    if (auto c = charge(n); !c) return c;
    chunks.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) chunks.push_back(r.u64());
  } else {
    return base::fail("track {} without chunk offsets", t.id);
  }
  // Chunk numbers start at 1. A run holds until the first chunk of the next run, and the last run
  // holds through the final chunk.
  struct Run {
    std::uint32_t first_chunk, per_chunk;
  };
  std::vector<Run> runs;
  if (const Box* stsc = find(*stbl, "stsc")) {
    Reader r{stsc->payload};
    if (!r.ok(8)) return base::fail("short stsc");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 12) return base::fail("short stsc");
    if (auto c = charge(n); !c) return c;
    runs.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint32_t first = r.u32(), per = r.u32();
      // Skips the sample description index to reach the next entry.
      r.u32();
      runs.push_back({first, per});
    }
  }
  if (runs.empty()) return base::fail("track {} without sample-to-chunk table", t.id);
  // The samples the chunk map can place, counted before the table is built.
  {
    // With 5 chunks and the runs (first 1, 3 per chunk) and (first 3, 2 per chunk), the first run
    // places 2 * 3 = 6 samples and the second 3 * 2 = 6, so 12 in all.
    std::uint64_t placed = 0;
    for (std::size_t k = 0; k < runs.size() && placed < count; ++k) {
      const std::uint64_t first = runs[k].first_chunk;
      const std::uint64_t last = k + 1 < runs.size() ? runs[k + 1].first_chunk : chunks.size() + 1;
      if (first == 0 || last < first) return base::fail("bad sample-to-chunk table");
      // Both ends are clamped to one past the last chunk, so chunk numbers beyond the offset table
      // add no samples.
      const std::uint64_t span_chunks = std::min<std::uint64_t>(last, chunks.size() + 1) - std::min<std::uint64_t>(first, chunks.size() + 1);
      placed += std::min<std::uint64_t>(span_chunks * runs[k].per_chunk, count);
    }
    if (placed < count) return base::fail("sample-to-chunk table covers {} of {} samples", placed, count);
  }
  // These tables are checked and charged before the samples are allocated, so a bad count fails
  // early. The loops further down can then read their entries without single checks.
  for (const Box* b : {find(*stbl, "stts"), find(*stbl, "ctts"), find(*stbl, "stss")}) {
    if (!b) continue;
    Reader r{b->payload};
    if (!r.ok(8)) return base::fail("short {}", b->type);
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / (b->type == "stss" ? 4 : 8)) return base::fail("short {}", b->type);
    if (auto c = charge(n); !c) return c;
  }

  t.samples.resize(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    t.samples[i].size = size_of(i);
    t.samples[i].timescale = timescale;
    // Without an stss box every sample counts as a sync sample; the stss step below clears this
    // first.
    t.samples[i].sync = true;
  }
  // Offsets: walk chunks with their sample counts.
  {
    // Samples lie back to back within a chunk: a chunk at 1000 holding sizes 100 and 50 gives the
    // offsets 1000 and 1100. This relies on the sizes filled in just above.
    std::uint64_t s = 0;
    for (std::size_t k = 0; k < runs.size() && s < count; ++k) {
      const std::uint64_t first = runs[k].first_chunk;
      const std::uint64_t last = k + 1 < runs.size() ? runs[k + 1].first_chunk : chunks.size() + 1;
      if (first == 0 || last < first) return base::fail("bad sample-to-chunk table");
      for (std::uint64_t c = first; c < last && s < count; ++c) {
        if (c > chunks.size()) return base::fail("chunk {} out of range", c);
        std::uint64_t off = chunks[c - 1];
        for (std::uint32_t j = 0; j < runs[k].per_chunk && s < count; ++j, ++s) {
          t.samples[s].offset = off;
          off += t.samples[s].size;
        }
      }
    }
    if (s < count) return base::fail("sample-to-chunk table covers {} of {} samples", s, count);
  }
  // Decode times and durations.
  if (const Box* stts = find(*stbl, "stts")) {
    Reader r{stts->payload};
    if (!r.ok(8)) return base::fail("short stts");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 8) return base::fail("short stts");
    // The entries (2 samples, delta 10) and (1 sample, delta 20) give the decode times 0, 10, 20
    // and the durations 10, 10, 20.
    std::uint64_t s = 0, dts = 0;
    for (std::uint64_t i = 0; i < n && s < count; ++i) {
      const std::uint32_t k = r.u32(), delta = r.u32();
      for (std::uint32_t j = 0; j < k && s < count; ++j, ++s) {
        t.samples[s].dts = dts;
        t.samples[s].duration = delta;
        dts += delta;
      }
    }
    // Samples beyond the table all get the time where it ended and keep a duration of 0.
    for (; s < count; ++s) t.samples[s].dts = dts;
  }
  // Must follow the decode times. It is the final value for samples that ctts does not cover.
  for (auto& s : t.samples) s.cts = static_cast<std::int64_t>(s.dts);
  if (const Box* ctts = find(*stbl, "ctts")) {
    Reader r{ctts->payload};
    if (!r.ok(8)) return base::fail("short ctts");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 8) return base::fail("short ctts");
    std::uint64_t s = 0;
    for (std::uint64_t i = 0; i < n && s < count; ++i) {
      const std::uint32_t k = r.u32();
      // Read as signed whatever the box version, so 0xFFFFFFFF moves a sample one tick earlier.
      const auto off = static_cast<std::int32_t>(r.u32());
      for (std::uint32_t j = 0; j < k && s < count; ++j, ++s)
        t.samples[s].cts = static_cast<std::int64_t>(t.samples[s].dts) + off;
    }
  }
  if (const Box* stss = find(*stbl, "stss")) {
    Reader r{stss->payload};
    if (!r.ok(8)) return base::fail("short stss");
    r.at = 4;
    const std::uint64_t n = r.u32();
    if (n > (r.b.size() - r.at) / 4) return base::fail("short stss");
    // Once the box exists only the listed samples are sync samples, so an empty list leaves none.
    for (auto& s : t.samples) s.sync = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint32_t k = r.u32();
      // Sample numbers start at 1; a 0 or a number past the count is ignored.
      if (k >= 1 && k <= count) t.samples[k - 1].sync = true;
    }
  }
  out.push_back(std::move(t));
  return {};
}

}  // namespace

// Reads only box headers and the first moov payload. The walk goes on after moov, so a malformed
// box behind it still fails the call.
base::Result<std::vector<Track>> read_tracks(ByteSource& src, std::uint64_t size, std::uint64_t data_size) {
  std::vector<std::uint8_t> moov;
  bool have_moov = false;
  std::uint64_t at = 0;
  while (size - at >= 8) {
    std::uint8_t h[16];
    // Seeks for every box because the payloads passed over are not read.
    if (auto s = src.seek(at); !s) return std::unexpected(s.error());
    if (auto r = src.read_exact({h, 8}); !r) return std::unexpected(r.error());
    std::uint64_t bsize = be32(h);
    std::uint64_t header = 8;
    if (bsize == 1) {
      if (size - at < 16) return base::fail("truncated box header at offset {}", at);
      if (auto r = src.read_exact({h + 8, 8}); !r) return std::unexpected(r.error());
      bsize = be64(h + 8);
      header = 16;
    } else if (bsize == 0) {
      bsize = size - at;
    }
    const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
    if (bsize < header || bsize > size - at)
      return base::fail("box '{}' at offset {} runs past the end of the file", type, at);
    if (type == "moov" && !have_moov) {
      // Checked before the resize, so a declared size alone cannot claim the memory.
      if (bsize - header > max_moov_bytes) return base::fail("moov box too large");
      moov.resize(static_cast<std::size_t>(bsize - header));
      if (auto r = src.read_exact(moov); !r) return std::unexpected(r.error());
      have_moov = true;
    }
    at += bsize;
  }
  if (!have_moov) return base::fail("no moov box");
  auto kids = children(moov);
  if (!kids) return std::unexpected(kids.error());
  std::vector<Track> tracks;
  Limits limits{max_table_entries, data_size};
  for (const auto& b : *kids)
    if (b.type == "trak")
      if (auto r = parse_trak(b, tracks, limits); !r) return std::unexpected(r.error());
  // A stable sort keeps tracks that share an id in file order.
  std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.id < b.id; });
  return tracks;
}

}  // namespace media::video::mp4
