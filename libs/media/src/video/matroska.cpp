/*
 * Walks the EBML element tree of a Matroska or WebM source and turns its blocks into frames,
 * queued in file order. Opening checks the EBML header, finds the segment, gathers the timestamp
 * scale and track entries that precede the first cluster, and leaves the cursor at that cluster. A
 * request for a frame drains the pending queue before parsing further, since one laced block can
 * yield several frames. The parsing functions share one buffered cursor, and the element loops
 * move it to an element's computed end after handling it, so unknown or partly read payloads are
 * stepped over.
 */
#include "media/video/matroska.hpp"

#include <algorithm>
#include <cstring>

namespace media::video::mkv {
namespace {

constexpr std::uint32_t id_ebml = 0x1A45DFA3;
constexpr std::uint32_t id_doc_type = 0x4282;
constexpr std::uint32_t id_doc_type_read_version = 0x4285;
constexpr std::uint32_t id_max_id_length = 0x42F2;
constexpr std::uint32_t id_max_size_length = 0x42F3;
constexpr std::uint32_t id_segment = 0x18538067;
constexpr std::uint32_t id_info = 0x1549A966;
constexpr std::uint32_t id_timestamp_scale = 0x2AD7B1;
constexpr std::uint32_t id_tracks = 0x1654AE6B;
constexpr std::uint32_t id_track_entry = 0xAE;
constexpr std::uint32_t id_track_number = 0xD7;
constexpr std::uint32_t id_track_type = 0x83;
constexpr std::uint32_t id_codec_id = 0x86;
constexpr std::uint32_t id_codec_private = 0x63A2;
constexpr std::uint32_t id_video = 0xE0;
constexpr std::uint32_t id_pixel_width = 0xB0;
constexpr std::uint32_t id_pixel_height = 0xBA;
constexpr std::uint32_t id_cluster = 0x1F43B675;
constexpr std::uint32_t id_timestamp = 0xE7;
constexpr std::uint32_t id_simple_block = 0xA3;
constexpr std::uint32_t id_block_group = 0xA0;
constexpr std::uint32_t id_block = 0xA1;
constexpr std::uint32_t id_reference_block = 0xFB;

// Header elements (codec private data, names) are kept in memory; bound them.
constexpr std::uint64_t max_header_element = 64ull << 20;

// Ids that cannot be children of a cluster. Meeting one is how next_frame notices that a cluster
// of unknown size is over, as such a cluster has no stored end.
bool is_top_level(std::uint32_t id) {
  switch (id) {
    case id_cluster: case 0x1C53BB6B: case 0x1254C367: case 0x1043A770: case 0x1941A469:
    case 0x114D9B74: case id_info: case id_tracks: case id_segment: case id_ebml:
      return true;
    default:
      return false;
  }
}

struct Header {
  std::uint32_t id = 0;
  std::uint64_t size = 0;  // MatroskaReader::unknown_size when unknown
  std::uint64_t data = 0;  // position of the payload
};

// The position of the first set bit in the first byte gives the length, 1 to 4 bytes. The marker
// bit stays in the value so that the result compares directly with the id constants: 0x42 0x82 has
// its second bit set, so two bytes are read and the id is 0x4282.
base::Result<std::uint32_t> read_id(Cursor& c) {
  auto b = c.byte();
  if (!b) return std::unexpected(b.error());
  int len = 0;
  for (int i = 0; i < 4; ++i)
    if (*b & (0x80 >> i)) {
      len = i + 1;
      break;
    }
  if (len == 0) return base::fail("invalid element id at offset {}", c.pos() - 1);
  std::uint32_t id = *b;
  for (int i = 1; i < len; ++i) {
    auto n = c.byte();
    if (!n) return std::unexpected(n.error());
    id = (id << 8) | *n;
  }
  return id;
}

// Uses the length coding of read_id with up to 8 bytes, but strips the marker bit: 0x40 0x02 is a
// two-byte size of 2. When all remaining bits are ones, as in the single byte 0xFF, the size is
// reserved to mean unknown.
base::Result<std::uint64_t> read_size(Cursor& c) {
  auto b = c.byte();
  if (!b) return std::unexpected(b.error());
  int len = 0;
  for (int i = 0; i < 8; ++i)
    if (*b & (0x80 >> i)) {
      len = i + 1;
      break;
    }
  if (len == 0) return base::fail("invalid element size at offset {}", c.pos() - 1);
  std::uint64_t v = *b & (0xFF >> len);
  bool all_ones = v == (0xFFu >> len);
  for (int i = 1; i < len; ++i) {
    auto n = c.byte();
    if (!n) return std::unexpected(n.error());
    v = (v << 8) | *n;
    all_ones = all_ones && *n == 0xFF;
  }
  return all_ones ? MatroskaReader::unknown_size : v;
}

base::Result<Header> read_header(Cursor& c) {
  auto id = read_id(c);
  if (!id) return std::unexpected(id.error());
  auto size = read_size(c);
  if (!size) return std::unexpected(size.error());
  return Header{*id, *size, c.pos()};
}

// The end of an element of known size inside a parent ending at parent_end.
base::Result<std::uint64_t> element_end(const Header& h, std::uint64_t parent_end) {
  // An unknown size is not an error here; callers that cannot work with the parent's end must test
  // h.size themselves.
  if (h.size == MatroskaReader::unknown_size) return parent_end;
  // The subtraction avoids computing data + size before it is known to fit, as a huge size would
  // wrap. With parent_end 100 and data 90, size 10 passes and size 11 fails. The second test
  // catches an empty element that starts beyond the parent.
  if (h.size > parent_end - std::min(parent_end, h.data) || h.data > parent_end)
    return base::fail("element 0x{:X} at offset {} runs past its parent", h.id, h.data);
  return h.data + h.size;
}

// Big-endian, 0 to 8 bytes; an empty element reads as 0.
base::Result<std::uint64_t> read_uint(Cursor& c, const Header& h) {
  if (h.size > 8) return base::fail("integer element 0x{:X} of {} bytes", h.id, h.size);
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < h.size; ++i) {
    auto b = c.byte();
    if (!b) return std::unexpected(b.error());
    v = (v << 8) | *b;
  }
  return v;
}

base::Result<std::vector<std::uint8_t>> read_binary(Cursor& c, const Header& h) {
  // The size comes from the file, so it is bounded before memory is allocated for it.
  if (h.size == MatroskaReader::unknown_size || h.size > max_header_element)
    return base::fail("element 0x{:X} too large", h.id);
  std::vector<std::uint8_t> v(h.size);
  if (auto r = c.read(v.data(), v.size()); !r) return std::unexpected(r.error());
  return v;
}

base::Result<std::string> read_string(Cursor& c, const Header& h) {
  auto b = read_binary(c, h);
  if (!b) return std::unexpected(b.error());
  // Strings may be padded with zero bytes; these are dropped so that the text compares equal to
  // plain names.
  std::string s(b->begin(), b->end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

base::Result<void> parse_ebml_header(Cursor& c) {
  auto h = read_header(c);
  if (!h) return std::unexpected(h.error());
  if (h->id != id_ebml) return base::fail("not an EBML file");
  auto end = element_end(*h, c.length());
  if (!end) return std::unexpected(end.error());
  // element_end has answered with the file length in this case, and the loop below would take the
  // segment for a child of the header.
  if (h->size == MatroskaReader::unknown_size) return base::fail("EBML header of unknown size");
  // These values hold when the header leaves the elements out.
  std::string doc_type = "matroska";
  std::uint64_t read_version = 1, max_id = 4, max_size = 8;
  while (c.pos() < *end) {
    auto ch = read_header(c);
    if (!ch) return std::unexpected(ch.error());
    auto ce = element_end(*ch, *end);
    if (!ce) return std::unexpected(ce.error());
    switch (ch->id) {
      case id_doc_type: {
        auto s = read_string(c, *ch);
        if (!s) return std::unexpected(s.error());
        doc_type = *s;
        break;
      }
      case id_doc_type_read_version:
      case id_max_id_length:
      case id_max_size_length: {
        auto v = read_uint(c, *ch);
        if (!v) return std::unexpected(v.error());
        (ch->id == id_doc_type_read_version ? read_version : ch->id == id_max_id_length ? max_id : max_size) = *v;
        break;
      }
      default:
        break;
    }
    // Moves to the computed end whether the payload was read or ignored, so the next header is
    // read at the right place.
    c.set_pos(*ce);
  }
  if (doc_type != "webm" && doc_type != "matroska") return base::fail("unsupported DocType: {}", doc_type);
  if (read_version > 3) return base::fail("unsupported DocTypeReadVersion: {}", read_version);
  // The two length limits match what read_id and read_size can decode.
  if (max_id > 4) return base::fail("unsupported MaxIdLength: {}", max_id);
  if (max_size > 8) return base::fail("unsupported MaxSizeLength: {}", max_size);
  return {};
}

// Expects the cursor at the entry's first child. If an element is repeated, the last one wins.
base::Result<TrackEntry> parse_track_entry(Cursor& c, std::uint64_t end) {
  TrackEntry t;
  while (c.pos() < end) {
    auto h = read_header(c);
    if (!h) return std::unexpected(h.error());
    auto e = element_end(*h, end);
    if (!e) return std::unexpected(e.error());
    switch (h->id) {
      case id_track_number:
      case id_track_type: {
        auto v = read_uint(c, *h);
        if (!v) return std::unexpected(v.error());
        (h->id == id_track_number ? t.number : t.type) = *v;
        break;
      }
      case id_codec_id: {
        auto s = read_string(c, *h);
        if (!s) return std::unexpected(s.error());
        t.codec_id = *s;
        break;
      }
      case id_codec_private: {
        auto b = read_binary(c, *h);
        if (!b) return std::unexpected(b.error());
        t.codec_private = std::move(*b);
        break;
      }
      case id_video: {
        // Built anew for each Video element, so a repeated one replaces the settings as a whole,
        // not just the fields it carries.
        VideoSettings v;
        while (c.pos() < *e) {
          auto vh = read_header(c);
          if (!vh) return std::unexpected(vh.error());
          auto ve = element_end(*vh, *e);
          if (!ve) return std::unexpected(ve.error());
          if (vh->id == id_pixel_width || vh->id == id_pixel_height) {
            auto n = read_uint(c, *vh);
            if (!n) return std::unexpected(n.error());
            (vh->id == id_pixel_width ? v.pixel_width : v.pixel_height) = *n;
          }
          c.set_pos(*ve);
        }
        t.video = v;
        break;
      }
      default:
        break;
    }
    c.set_pos(*e);
  }
  return t;
}

}  // namespace

// Copies what the buffer window starting at buf_pos_ holds, then refills it until n bytes are
// delivered. After an error pos_ may already have moved past the part that was copied.
base::Result<void> Cursor::read(std::uint8_t* out, std::size_t n) {
  // Testing n against the length first keeps length_ - n from wrapping below zero.
  if (n > length_ || pos_ > length_ - n) return base::fail("unexpected end of file at offset {}", pos_);
  while (n > 0) {
    if (pos_ >= buf_pos_ && pos_ < buf_pos_ + buf_.size()) {
      const std::size_t off = static_cast<std::size_t>(pos_ - buf_pos_);
      const std::size_t k = std::min(n, buf_.size() - off);
      std::memcpy(out, buf_.data() + off, k);
      out += k;
      n -= k;
      pos_ += k;
      continue;
    }
    // Buffered reads and skip move pos_ without touching the source, so its own position has to be
    // set before each refill.
    if (auto r = src_->seek(pos_); !r) return r;
    if (n >= 65536) {
      // Large payloads go straight to the caller.
      if (auto r = src_->read_exact({out, n}); !r) return r;
      pos_ += n;
      return {};
    }
    // Reads ahead by at most 64 KiB, cut at the known length.
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(65536, length_ - pos_)));
    std::size_t got = 0;
    while (got < buf_.size()) {
      auto r = src_->read({buf_.data() + got, buf_.size() - got});
      if (!r) {
        // The window test takes the buffer's size as the count of valid bytes, so a half-filled
        // buffer must not remain.
        buf_.clear();
        return std::unexpected(r.error());
      }
      if (*r == 0) break;
      got += *r;
    }
    buf_.resize(got);
    buf_pos_ = pos_;
    // Without this the outer loop would retry forever on a source shorter than its stated length.
    if (got == 0) return base::fail("unexpected end of file at offset {}", pos_);
  }
  return {};
}

base::Result<std::uint8_t> Cursor::byte() {
  std::uint8_t b = 0;
  if (auto r = read(&b, 1); !r) return std::unexpected(r.error());
  return b;
}

// Only moves the position; nothing is read. Skipping exactly to the end is allowed.
base::Result<void> Cursor::skip(std::uint64_t n) {
  if (n > length_ - std::min(length_, pos_)) return base::fail("unexpected end of file at offset {}", pos_);
  pos_ += n;
  return {};
}

base::Result<MatroskaReader> MatroskaReader::open(std::unique_ptr<ByteSource> src) {
  if (auto s = src->seek(0); !s) return std::unexpected(s.error());
  auto len = src->length();
  if (!len) return std::unexpected(len.error());
  MatroskaReader r(Cursor(std::move(src), *len));
  Cursor& c = r.cur_;
  if (auto h = parse_ebml_header(c); !h) return std::unexpected(h.error());
  // The segment, skipping anything (Void) before it.
  Header seg{};
  for (;;) {
    auto h = read_header(c);
    if (!h) return std::unexpected(h.error());
    if (h->id == id_segment) {
      seg = *h;
      break;
    }
    auto e = element_end(*h, c.length());
    if (!e) return std::unexpected(e.error());
    // Without a size there is no place to jump to in search of the segment.
    if (h->size == unknown_size) return base::fail("no segment");
    c.set_pos(*e);
  }
  // A segment that claims more bytes than the file holds (a cut-off or
  // still-growing file) ends with the file; a damaged cluster then fails when read.
  const std::uint64_t left = c.length() - std::min(c.length(), seg.data);
  // With the payload at 1000 in a file of 5000 bytes, a claimed size of 10000 ends the segment at
  // 5000, and a size of 2000 ends it at 3000.
  r.segment_end_ = seg.data + (seg.size == unknown_size ? left : std::min(seg.size, left));
  // If no cluster turns up, this stays at the segment end and next_frame reports the end of the
  // stream at once.
  r.first_cluster_ = r.segment_end_;
  while (c.pos() < r.segment_end_) {
    // Keeps the position of the header, not the payload, because next_frame must read the cluster
    // header itself.
    const std::uint64_t at = c.pos();
    auto h = read_header(c);
    if (!h) return std::unexpected(h.error());
    // Tested before the unknown-size check, since a cluster may have an unknown size. The scan
    // stops here, so track entries placed after the first cluster are not picked up.
    if (h->id == id_cluster) {
      r.first_cluster_ = at;
      break;
    }
    if (h->size == unknown_size) return base::fail("element 0x{:X} of unknown size in segment", h->id);
    auto e = element_end(*h, r.segment_end_);
    if (!e) return std::unexpected(e.error());
    if (h->id == id_info) {
      while (c.pos() < *e) {
        auto ih = read_header(c);
        if (!ih) return std::unexpected(ih.error());
        auto ie = element_end(*ih, *e);
        if (!ie) return std::unexpected(ie.error());
        if (ih->id == id_timestamp_scale) {
          auto v = read_uint(c, *ih);
          if (!v) return std::unexpected(v.error());
          r.timestamp_scale_ = *v;
        }
        c.set_pos(*ie);
      }
    } else if (h->id == id_tracks) {
      while (c.pos() < *e) {
        auto th = read_header(c);
        if (!th) return std::unexpected(th.error());
        auto te = element_end(*th, *e);
        if (!te) return std::unexpected(te.error());
        if (th->id == id_track_entry) {
          auto t = parse_track_entry(c, *te);
          if (!t) return std::unexpected(t.error());
          r.tracks_.push_back(std::move(*t));
        }
        c.set_pos(*te);
      }
    }
    c.set_pos(*e);
  }
  // Reading the cluster's header has moved the cursor past it, so step back.
  c.set_pos(r.first_cluster_);
  return r;
}

// Clearing the cluster state makes next_frame take the next header as a segment-level one;
// clearing the queue keeps frames from the old position from being delivered.
base::Result<void> MatroskaReader::rewind() {
  cur_.set_pos(first_cluster_);
  in_cluster_ = false;
  cluster_ts_ = 0;
  pending_.clear();
  return {};
}

// Returns true with a frame, or false at the end of the segment, leaving the argument untouched.
// Frames are not filtered by track; the caller selects by the frame's track number.
base::Result<bool> MatroskaReader::next_frame(Frame& frame) {
  for (;;) {
    if (!pending_.empty()) {
      frame = std::move(pending_.front());
      pending_.pop_front();
      return true;
    }
    if (cur_.pos() >= segment_end_) return false;
    // Only a cluster of known size can end by position; one of unknown size ends by the id of what
    // follows.
    if (in_cluster_ && cluster_end_ != unknown_size && cur_.pos() >= cluster_end_) in_cluster_ = false;
    auto h = read_header(cur_);
    if (!h) {
      // Trailing bytes too short for a header end the stream.
      if (segment_end_ - cur_.pos() < 2) return false;
      return std::unexpected(h.error());
    }
    // Entered between clusters, and also inside a cluster of unknown size, where only the id tells
    // a child from the element after the cluster.
    if (!in_cluster_ || cluster_end_ == unknown_size) {
      if (h->id == id_cluster) {
        in_cluster_ = true;
        // Block times are relative to their own cluster, so the previous cluster's time must not
        // carry over.
        cluster_ts_ = 0;
        cluster_end_ = h->size == unknown_size ? unknown_size : 0;
        if (h->size != unknown_size) {
          auto e = element_end(*h, segment_end_);
          if (!e) return std::unexpected(e.error());
          cluster_end_ = *e;
        }
        continue;
      }
      // Inside a cluster of unknown size, an id that is not top-level falls through and is handled
      // as a child below.
      if (!in_cluster_ || is_top_level(h->id)) {
        in_cluster_ = false;
        if (h->size == unknown_size) return base::fail("element 0x{:X} of unknown size in segment", h->id);
        auto e = element_end(*h, segment_end_);
        if (!e) return std::unexpected(e.error());
        cur_.set_pos(*e);
        continue;
      }
    }
    const std::uint64_t parent_end = cluster_end_ == unknown_size ? segment_end_ : cluster_end_;
    if (h->size == unknown_size) return base::fail("element 0x{:X} of unknown size in cluster", h->id);
    auto e = element_end(*h, parent_end);
    if (!e) return std::unexpected(e.error());
    switch (h->id) {
      case id_timestamp: {
        auto v = read_uint(cur_, *h);
        if (!v) return std::unexpected(v.error());
        // Applies to the blocks read after it, so it must precede them in the cluster.
        cluster_ts_ = *v;
        break;
      }
      case id_simple_block:
        if (auto b = read_block(h->size, true, std::nullopt); !b) return std::unexpected(b.error());
        break;
      case id_block_group:
        if (auto b = read_block_group(*e); !b) return std::unexpected(b.error());
        break;
      default:
        break;
    }
    // Needed even after a block was read, as read_block_group may leave the cursor short of the
    // group's end.
    cur_.set_pos(*e);
  }
}

// Scans the whole group before reading the block, because a reference element may follow the block
// and decides whether its frames are keyframes. Then it goes back to the first block found;
// further ones are ignored.
base::Result<void> MatroskaReader::read_block_group(std::uint64_t end) {
  std::optional<Header> block;
  bool referenced = false;
  while (cur_.pos() < end) {
    auto h = read_header(cur_);
    if (!h) return std::unexpected(h.error());
    auto e = element_end(*h, end);
    if (!e) return std::unexpected(e.error());
    if (h->id == id_block && !block) block = *h;
    if (h->id == id_reference_block) referenced = true;
    cur_.set_pos(*e);
  }
  // A group without a block yields no frames and is not an error.
  if (!block) return {};
  cur_.set_pos(block->data);
  return read_block(block->size, false, referenced ? Keyframe::no : Keyframe::yes);
}

// Expects the cursor at the block's payload and appends one frame per lace to pending_. The
// group_key argument matters only for blocks that are not simple.
base::Result<void> MatroskaReader::read_block(std::uint64_t size, bool simple, std::optional<Keyframe> group_key) {
  const std::uint64_t start = cur_.pos();
  const std::uint64_t end = start + size;
  // Track number: a size-style variable-length integer.
  auto track = read_size(cur_);
  if (!track) return std::unexpected(track.error());
  std::uint8_t hdr[3];
  if (cur_.pos() + 3 > end) return base::fail("block at offset {} too short", start);
  if (auto r = cur_.read(hdr, 3); !r) return r;
  // The block time is a signed 16-bit offset from the cluster: bytes 0xFF 0xF6 mean -10, so a
  // cluster time of 100 gives 90, and one of 5 is held at 0.
  const auto rel = static_cast<std::int16_t>(static_cast<std::uint16_t>((hdr[0] << 8) | hdr[1]));
  const std::uint8_t flags = hdr[2];
  std::uint64_t ts = cluster_ts_;
  if (rel < 0) {
    // Widening before the negation lets -32768 become 32768.
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int32_t>(rel));
    ts = ts >= back ? ts - back : 0;
  } else {
    ts += static_cast<std::uint64_t>(rel);
    // A sum below its starting value has wrapped, so it saturates.
    if (ts < cluster_ts_) ts = ~std::uint64_t{0};
  }
  Keyframe key = simple ? ((flags & 0x80) ? Keyframe::yes : Keyframe::no) : group_key.value_or(Keyframe::unknown);

  std::vector<std::uint64_t> sizes;
  const int lacing = (flags >> 1) & 3;
  if (lacing == 0) {
    sizes.push_back(end - std::min(end, cur_.pos()));
  } else {
    auto n8 = cur_.byte();
    if (!n8) return std::unexpected(n8.error());
    // The stored byte is the number of frames minus one.
    const std::size_t count = std::size_t{*n8} + 1;
    if (lacing == 1) {  // Xiph
      // Each size is a run of bytes added up until one is below 255: 255, 255, 10 means 520. The
      // last frame's size is not stored, hence one pass fewer than there are frames.
      for (std::size_t i = 0; i + 1 < count; ++i) {
        std::uint64_t s = 0;
        for (;;) {
          auto b = cur_.byte();
          if (!b) return std::unexpected(b.error());
          s += *b;
          if (*b != 255) break;
        }
        sizes.push_back(s);
      }
    } else if (lacing == 3) {  // EBML
      // The first size is stored outright and later ones as signed differences from the size
      // before.
      auto first = read_size(cur_);
      if (!first) return std::unexpected(first.error());
      sizes.push_back(*first);
      std::int64_t prev = static_cast<std::int64_t>(*first);
      for (std::size_t i = 1; i + 1 < count; ++i) {
        const std::uint64_t at = cur_.pos();
        auto b = cur_.byte();
        if (!b) return std::unexpected(b.error());
        int len = 0;
        for (int k = 0; k < 8; ++k)
          if (*b & (0x80 >> k)) {
            len = k + 1;
            break;
          }
        if (len == 0) return base::fail("bad lace size at offset {}", at);
        // The first byte was read only to learn the length, which the bias depends on; go back so
        // that read_size decodes the whole number.
        cur_.set_pos(at);
        auto raw = read_size(cur_);
        if (!raw) return std::unexpected(raw.error());
        // Differences are stored with an offset to keep them unsigned. One byte has a bias of 63,
        // so 0xBF (63) means no change and 0xC1 (65) means +2: after a frame of 500 bytes comes
        // one of 502.
        const std::int64_t bias = (std::int64_t{1} << (7 * len - 1)) - 1;
        const std::int64_t delta = static_cast<std::int64_t>(*raw) - bias;
        prev += delta;
        if (prev < 0 || static_cast<std::uint64_t>(prev) > end - std::min(end, cur_.pos()))
          return base::fail("bad lace size at offset {}", at);
        sizes.push_back(static_cast<std::uint64_t>(prev));
      }
    }
    const std::uint64_t left = end - std::min(end, cur_.pos());
    std::uint64_t used = 0;
    for (const auto s : sizes) {
      // Comparing with what remains keeps the running sum from wrapping on oversized values.
      if (s > left - std::min(left, used)) return base::fail("lace sizes exceed the block at offset {}", start);
      used += s;
    }
    if (lacing == 2) {  // fixed
      // Fixed lacing stores no sizes, so the data must divide evenly: 1200 bytes in 4 frames gives
      // 300 each.
      if (left % count != 0) return base::fail("bad fixed lacing at offset {}", start);
      sizes.assign(count, left / count);
    } else {
      if (used > left) return base::fail("lace sizes exceed the block at offset {}", start);
      // The last frame takes the remainder: with 1000 bytes left and stored sizes of 300 and 200,
      // it gets 500.
      sizes.push_back(left - used);
    }
  }
  // Lace sizes may have been read beyond the block's end, where the clamped subtractions above
  // yield 0 instead of failing.
  if (cur_.pos() > end) return base::fail("block at offset {} too short", start);
  // Frames of one block share its timestamp and keyframe state; no time is added for the later
  // ones.
  for (const std::uint64_t s : sizes) {
    Frame f;
    f.track = *track;
    f.timestamp = ts;
    f.size = s;
    f.keyframe = key;
    // A frame over the limit is still queued with its true size but without data, and its bytes
    // are skipped so that the frames after it are read from the right place.
    if (s <= max_frame_bytes) {
      f.data.resize(static_cast<std::size_t>(s));
      if (auto r = cur_.read(f.data.data(), f.data.size()); !r) return r;
    } else if (auto r = cur_.skip(s); !r) {
      return r;
    }
    pending_.push_back(std::move(f));
  }
  return {};
}

}  // namespace media::video::mkv
