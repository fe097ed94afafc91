/*
 * Files are nested from the inside out: a payload is complete before el or box puts its size in
 * front, so enclosing lengths come out right on their own. On the Matroska side the results of
 * track_entry and cluster go into mkv_file; on the MP4 side mp4_file turns each track into boxes
 * through trak. Values are written as given, without checks, so a caller can describe a file that
 * contradicts itself.
 */
#pragma once
// Builds small Matroska and MP4 files byte by byte for container edge cases.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace media::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- EBML -------------------------------------------------------------------
inline Bytes ebml_id(std::uint32_t id) {
  // Leading zero bytes are dropped, because an EBML id already carries its length marker in its
  // top bits: 0x4282 becomes 42 82 and 0xD7 a single byte.
  Bytes b;
  for (int s = 24; s >= 0; s -= 8)
    if ((id >> s) || !b.empty()) b.push_back(static_cast<std::uint8_t>(id >> s));
  return b;
}
inline Bytes ebml_size(std::uint64_t n) {  // always 8 bytes
  // A first byte of 0x01 announces an eight-byte size, which leaves 56 bits for n: 5 becomes 01 00
  // 00 00 00 00 00 05.
  Bytes b = {0x01};
  for (int s = 48; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(n >> s));
  return b;
}
inline Bytes el(std::uint32_t id, const Bytes& payload) { return cat({ebml_id(id), ebml_size(payload.size()), payload}); }
inline Bytes el_uint(std::uint32_t id, std::uint64_t v) {
  Bytes p;
  for (int s = 56; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(v >> s));
  return el(id, p);
}
inline Bytes el_str(std::uint32_t id, const std::string& s) { return el(id, Bytes(s.begin(), s.end())); }

inline Bytes ebml_header(const std::string& doc_type = "webm", std::uint64_t read_version = 2) {
  return el(0x1A45DFA3, cat({el_str(0x4282, doc_type), el_uint(0x4285, read_version), el_uint(0x42F2, 4),
                             el_uint(0x42F3, 8)}));
}
struct MkvTrack {
  std::uint64_t number;
  std::uint64_t type;
  std::string codec;
  // True whatever the type, so a track without picture has to clear it.
  bool video_element = true;
  std::uint64_t w = 64, h = 48;
  Bytes codec_private = {};
};
inline Bytes track_entry(const MkvTrack& t) {
  Bytes p = cat({el_uint(0xD7, t.number), el_uint(0x83, t.type), el_str(0x86, t.codec)});
  if (!t.codec_private.empty()) p = cat({p, el(0x63A2, t.codec_private)});
  if (t.video_element) p = cat({p, el(0xE0, cat({el_uint(0xB0, t.w), el_uint(0xBA, t.h)}))});
  return el(0xAE, p);
}
// A SimpleBlock of a track with a relative timestamp.
inline Bytes simple_block(std::uint64_t track, std::int16_t rel, bool key, const Bytes& data) {
  // The 0x80 marks a one-byte track number, so track must stay below 127. rel is stored big-endian
  // in two's complement: -2 becomes FF FE. The last header byte holds the keyframe flag and asks
  // for no lacing, so data is a single frame.
  Bytes p = {static_cast<std::uint8_t>(0x80 | track), static_cast<std::uint8_t>(static_cast<std::uint16_t>(rel) >> 8),
             static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(key ? 0x80 : 0)};
  p.insert(p.end(), data.begin(), data.end());
  return el(0xA3, p);
}
inline Bytes cluster(std::uint64_t ts, std::initializer_list<Bytes> blocks) {
  // Block times count from ts: with mkv_file's default scale of one millisecond, ts 1000 and rel
  // 40 mean 1.04 s.
  Bytes p = el_uint(0xE7, ts);
  for (const auto& b : blocks) p.insert(p.end(), b.begin(), b.end());
  return el(0x1F43B675, p);
}
inline Bytes mkv_file(const std::vector<MkvTrack>& tracks, std::initializer_list<Bytes> clusters,
                      const std::string& doc_type = "webm", std::uint64_t scale = 1'000'000) {
  Bytes tr;
  for (const auto& t : tracks) tr = cat({tr, track_entry(t)});
  Bytes seg = cat({el(0x1549A966, cat({el_uint(0x2AD7B1, scale), el(0x4489, {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0})})),
                   el(0x1654AE6B, tr)});
  for (const auto& c : clusters) seg.insert(seg.end(), c.begin(), c.end());
  return cat({ebml_header(doc_type), el(0x18538067, seg)});
}

// --- MP4 ----------------------------------------------------------------------
inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes box(const char* type, const Bytes& payload) {
  // The size counts its own four bytes and the four of the type, so a 4-byte payload gives 12.
  // type must point to at least four characters.
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), Bytes(type, type + 4), payload});
}
inline Bytes full(std::uint8_t version, const Bytes& rest) { return cat({Bytes{version, 0, 0, 0}, rest}); }

struct Mp4Sample {
  std::uint32_t size;
  std::uint32_t offset;  // one chunk per sample
  std::uint32_t delta;
  std::int32_t cts_offset;
  bool sync;
};
struct Mp4Track {
  std::uint32_t id;
  const char* handler;   // "vide", "soun"
  const char* codec;     // "av01", "avc1", "mp4a"
  std::uint16_t w = 64, h = 48;
  std::uint32_t timescale = 1000;
  Bytes av1c = {};       // payload of av1C; none when empty
  std::vector<Mp4Sample> samples = {};
  Bytes tables = {};     // raw sample-table boxes instead of those of `samples`
};
inline Bytes trak(const Mp4Track& t) {
  // The fixed 78 bytes of a visual sample entry, used for every handler, sound included; av1C
  // follows them as a child box.
  Bytes entry = cat({Bytes(6, 0), be16(1), Bytes(16, 0), be16(t.w), be16(t.h), Bytes(50, 0)});
  if (!t.av1c.empty()) entry = cat({entry, box("av1C", t.av1c)});
  Bytes stsd = box("stsd", full(0, cat({be32(1), box(t.codec, entry)})));
  Bytes stts, ctts, stss, stsz, stco;
  std::uint32_t nsync = 0;
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    const auto& s = t.samples[i];
    stts = cat({stts, be32(1), be32(s.delta)});
    ctts = cat({ctts, be32(1), be32(static_cast<std::uint32_t>(s.cts_offset))});
    if (s.sync) {
      // Sample numbers count from 1 here. Without sync samples the box is still written with no
      // entries, which means that no sample is sync; a missing box would mean that all are.
      stss = cat({stss, be32(static_cast<std::uint32_t>(i + 1))});
      ++nsync;
    }
    stsz = cat({stsz, be32(s.size)});
    stco = cat({stco, be32(s.offset)});
  }
  const auto n = static_cast<std::uint32_t>(t.samples.size());
  // Raw tables replace every box but stsd. Otherwise ctts uses version 1 for signed offsets, the
  // single stsc entry puts one sample in each chunk, and the leading 0 in stsz says that sizes are
  // listed per sample.
  Bytes stbl = !t.tables.empty() ? cat({stsd, t.tables}) : cat({stsd, box("stts", full(0, cat({be32(n), stts}))), box("ctts", full(1, cat({be32(n), ctts}))),
                    box("stss", full(0, cat({be32(nsync), stss}))),
                    box("stsc", full(0, cat({be32(1), be32(1), be32(1), be32(1)}))),
                    box("stsz", full(0, cat({be32(0), be32(n), stsz}))), box("stco", full(0, cat({be32(n), stco})))});
  Bytes hdlr = box("hdlr", full(0, cat({be32(0), Bytes(t.handler, t.handler + 4), Bytes(12, 0), Bytes{0}})));
  Bytes mdhd = box("mdhd", full(0, cat({be32(0), be32(0), be32(t.timescale), be32(0), be32(0)})));
  Bytes tkhd = box("tkhd", full(0, cat({be32(0), be32(0), be32(t.id), Bytes(68, 0)})));
  return box("trak", cat({tkhd, box("mdia", cat({mdhd, hdlr, box("minf", box("stbl", stbl))}))}));
}
// ftyp, an mdat holding mdat_payload, then moov; the payload starts at
// mp4_data_offset, so sample offsets are known up front.
inline constexpr std::uint32_t mp4_data_offset = 28;
inline Bytes mp4_file(const std::vector<Mp4Track>& tracks, const Bytes& mdat_payload) {
  Bytes moov;
  for (const auto& t : tracks) moov = cat({moov, trak(t)});
  // ftyp takes 8 + 12 = 20 bytes and the mdat header 8, which gives the 28 of mp4_data_offset;
  // another brand here would shift it. With moov last, its length can't move the samples.
  return cat({box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, be32(0), Bytes{'i', 's', 'o', 'm'}})),
              box("mdat", mdat_payload), box("moov", moov)});
}

}  // namespace media::testing
