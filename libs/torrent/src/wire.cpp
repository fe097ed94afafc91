/*
 * Speaks the BitTorrent peer protocol over a TCP stream: it opens a connection with a handshake,
 * then reads and writes length-prefixed messages. Reading a message also updates the connection's
 * choke flag and piece bitfield, so callers need not apply those themselves. The metadata exchange
 * is built on the same reader and writer and needs a connection whose handshake showed extension
 * support. Waiting for input is a separate step that consumes nothing, which lets a caller stop
 * between messages.
 */
#include "torrent/wire.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace torrent::wire {

namespace {

// Exactly 19 characters; the length byte and the comparison in the handshake rely on that number.
constexpr std::string_view protocol = "BitTorrent protocol";

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Bits count from the high end of each byte: index 10 is byte 1, mask 0x80 >> 2 = 0x20. An index
// beyond the field reads as not set, so a short bitfield needs no padding.
bool bit_set(ByteView bitfield, std::uint32_t index) {
  std::size_t byte = index / 8;
  return byte < bitfield.size() && (bitfield[byte] & (0x80 >> (index % 8))) != 0;
}

void PeerConn::mark_have(std::uint32_t index) {
  // The index comes from the peer and decides how far the bitfield grows, so this limit bounds the
  // memory one message can claim.
  if (index >= max_have_index) return;
  std::size_t need = index / 8 + 1;
  if (bitfield.size() < need) bitfield.resize(need, 0);
  bitfield[index / 8] |= static_cast<std::uint8_t>(0x80 >> (index % 8));
}

// Zero pieces gives false, not the vacuous true. Bits beyond the count are not looked at.
bool PeerConn::has_all(std::uint32_t piece_count) const {
  if (piece_count == 0) return false;
  for (std::uint32_t i = 0; i < piece_count; ++i)
    if (!bit_set(bitfield, i)) return false;
  return true;
}

// Lays out 1 + 19 + 8 + 20 + 20 = 68 bytes. The reserved bytes start at offset 20, so the 0x10 in
// the sixth of them lands at offset 25, where handshake looks for the same extension bit in the
// reply. The info hash starts at 28 and the peer id at 48.
Bytes handshake_bytes(const InfoHash& info_hash, const PeerId& peer_id) {
  Bytes hs;
  hs.reserve(68);
  hs.push_back(19);
  hs.insert(hs.end(), protocol.begin(), protocol.end());
  std::uint8_t reserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
  hs.insert(hs.end(), reserved, reserved + 8);
  hs.insert(hs.end(), info_hash.begin(), info_hash.end());
  hs.insert(hs.end(), peer_id.begin(), peer_id.end());
  return hs;
}

base::Result<PeerConn> handshake(const net::PeerAddr& addr, const InfoHash& info_hash, const PeerId& peer_id,
                                 const std::atomic<bool>* stop) {
  auto stream = net::TcpStream::connect(addr, connect_timeout, stop);
  if (!stream) return std::unexpected(stream.error());
  // Set before the first exchange, so a peer that accepts the connection and then stays silent
  // cannot block the handshake for good.
  if (auto r = stream->set_timeouts(io_timeout, io_timeout); !r) return std::unexpected(r.error());
  if (auto r = stream->set_nodelay(); !r) return std::unexpected(r.error());
  Bytes hs = handshake_bytes(info_hash, peer_id);
  if (auto r = stream->write_all(hs.data(), hs.size()); !r) return std::unexpected(r.error());
  std::uint8_t reply[68];
  if (auto r = stream->read_exact(reply, sizeof reply); !r) return std::unexpected(r.error());
  if (reply[0] != 19 || std::memcmp(reply + 1, protocol.data(), 19) != 0)
    return base::fail("peer returned invalid protocol handshake");
  // A peer that answers for another torrent is turned away here. The peer id that follows at
  // offset 48 is read but not compared.
  if (!std::equal(info_hash.begin(), info_hash.end(), reply + 28)) return base::fail("peer returned mismatched infohash");
  PeerConn conn(std::move(*stream));
  conn.peer_supports_extensions = (reply[25] & 0x10) != 0;
  return conn;
}

// Blocks until one whole frame has been read. The length prefix counts the id byte and the
// payload, so a 16384-byte block arrives with length 1 + 8 + 16384 = 16393. After a read or size
// error the stream may stand in the middle of a frame, so no further message can be read from it
// reliably.
base::Result<Message> read_message(PeerConn& conn) {
  std::uint8_t head[4];
  if (auto r = conn.stream.read_exact(head, 4); !r) return std::unexpected(r.error());
  std::uint32_t len = be32(head);
  if (len == 0) return Message{Message::KeepAlive{}};
  if (len > max_frame) return base::fail("message too large: {} bytes", len);
  std::uint8_t id = 0;
  if (auto r = conn.stream.read_exact(&id, 1); !r) return std::unexpected(r.error());
  // Only a bitfield, id 5, may exceed the plain limit, as its size grows with the number of
  // pieces. Both limits are applied before the payload is allocated, since the length is the
  // peer's claim.
  if (len > max_plain_frame && id != 5) return base::fail("message too large: {} bytes", len);
  Bytes payload(len - 1);
  if (!payload.empty())
    if (auto r = conn.stream.read_exact(payload.data(), payload.size()); !r) return std::unexpected(r.error());
  switch (id) {
    case 0:
      conn.peer_choking = true;
      return Message{Message::Choke{}};
    case 1:
      conn.peer_choking = false;
      return Message{Message::Unchoke{}};
    case 2: return Message{Message::Interested{}};
    case 3: return Message{Message::NotInterested{}};
    case 4: {
      if (payload.size() != 4) return base::fail("bad have message length");
      std::uint32_t index = be32(payload.data());
      conn.mark_have(index);
      return Message{Message::Have{index}};
    }
    case 5:
      // Copied before the move below empties the payload. It replaces the whole field, including
      // bits set by earlier have messages.
      conn.bitfield = payload;
      return Message{Message::Bitfield{std::move(payload)}};
    case 6:
      if (payload.size() != 12) return base::fail("bad request message length");
      return Message{Message::Request{be32(payload.data()), be32(payload.data() + 4), be32(payload.data() + 8)}};
    case 7: {
      // Index and offset take 8 bytes and the rest is the block, which may be empty.
      if (payload.size() < 8) return base::fail("short piece message");
      Message::Piece p{be32(payload.data()), be32(payload.data() + 4), Bytes(payload.begin() + 8, payload.end())};
      return Message{std::move(p)};
    }
    case 8:
      if (payload.size() != 12) return base::fail("bad cancel message length");
      return Message{Message::Cancel{be32(payload.data()), be32(payload.data() + 4), be32(payload.data() + 8)}};
    case 9:
      if (payload.size() != 2) return base::fail("bad port message length");
      return Message{Message::Port{static_cast<std::uint16_t>(payload[0] << 8 | payload[1])}};
    case 20:
      // The first byte is the extended message id, so at least one is needed; id 0 marks the
      // extended handshake.
      if (payload.empty()) return base::fail("short extended message");
      return Message{Message::Extended{payload[0], Bytes(payload.begin() + 1, payload.end())}};
    // An unknown id is not an error: its payload has already been read, so the stream stays
    // aligned on the next frame, and only the id is passed on.
    default: return Message{Message::Other{id}};
  }
}

namespace {

// Builds the id byte and payload without the length prefix. A keep-alive leaves the body empty,
// which gives the zero-length frame the protocol expects. A new message type needs a branch here,
// or it too would come out empty and be sent as a keep-alive.
Bytes body_of(const Message& msg) {
  Bytes b;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Message::KeepAlive>) {
        } else if constexpr (std::is_same_v<T, Message::Choke>) b.push_back(0);
        else if constexpr (std::is_same_v<T, Message::Unchoke>) b.push_back(1);
        else if constexpr (std::is_same_v<T, Message::Interested>) b.push_back(2);
        else if constexpr (std::is_same_v<T, Message::NotInterested>) b.push_back(3);
        else if constexpr (std::is_same_v<T, Message::Have>) {
          b.push_back(4);
          put32(b, m.index);
        } else if constexpr (std::is_same_v<T, Message::Bitfield>) {
          b.push_back(5);
          b.insert(b.end(), m.bits.begin(), m.bits.end());
        } else if constexpr (std::is_same_v<T, Message::Request> || std::is_same_v<T, Message::Cancel>) {
          // Request and cancel share one layout and differ only in the id. Each body is 1 + 12 =
          // 13 bytes.
          b.push_back(std::is_same_v<T, Message::Request> ? 6 : 8);
          put32(b, m.index);
          put32(b, m.begin);
          put32(b, m.length);
        } else if constexpr (std::is_same_v<T, Message::Piece>) {
          b.push_back(7);
          put32(b, m.index);
          put32(b, m.begin);
          b.insert(b.end(), m.block.begin(), m.block.end());
        } else if constexpr (std::is_same_v<T, Message::Port>) {
          b.push_back(9);
          b.push_back(static_cast<std::uint8_t>(m.port >> 8));
          b.push_back(static_cast<std::uint8_t>(m.port));
        } else if constexpr (std::is_same_v<T, Message::Extended>) {
          b.push_back(20);
          b.push_back(m.id);
          b.insert(b.end(), m.payload.begin(), m.payload.end());
        } else if constexpr (std::is_same_v<T, Message::Other>) {
          b.push_back(m.id);
        }
      },
      msg.v);
  return b;
}

}  // namespace

Bytes frame(const Message& msg) {
  Bytes body = body_of(msg);
  Bytes out;
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Sends the prefix and the body in two writes, which spares joining them in a new buffer as frame
// does. If the second write fails, the peer has an incomplete frame and the connection should be
// dropped.
base::Result<void> write_message(PeerConn& conn, const Message& msg) {
  Bytes body = body_of(msg);
  if (body.size() > 0xffffffffull) return base::fail("message too large to send");
  Bytes head;
  put32(head, static_cast<std::uint32_t>(body.size()));
  if (auto r = conn.stream.write_all(head.data(), head.size()); !r) return r;
  if (body.empty()) return {};
  return conn.stream.write_all(body.data(), body.size());
}

// One xorshift round on 64 bits; the order of the shifts matters. From 1 it goes to 0x2001, then
// 0x2041, then 0x40822041. Zero maps to itself, so callers should seed with something else.
std::uint64_t xorshift_step(std::uint64_t s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Eight fixed characters followed by twelve decimal digits drawn from the clock and the process
// id. Each digit takes a fresh step of the state; a state ending in 7 gives the character '7'.
PeerId make_peer_id() {
  PeerId id{};
  std::memcpy(id.data(), "-ZV0001-", 8);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = now.count() < 0 ? 0
                                        : static_cast<std::uint64_t>(
                                              std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  std::uint64_t state = nanos ^ static_cast<std::uint64_t>(::getpid());
  for (std::size_t i = 8; i < 20; ++i) {
    state = xorshift_step(state);
    id[i] = static_cast<std::uint8_t>('0' + state % 10);
  }
  return id;
}

// Swaps extended handshakes, then requests the info dictionary in 16384-byte pieces, one at a time
// and in order. Other messages that arrive meanwhile are consumed, though read_message still
// applies choke, have and bitfield changes to the connection. The bytes are not hashed here, so
// matching them to the info hash is up to the caller.
base::Result<Bytes> fetch_metadata(PeerConn& conn, std::chrono::milliseconds time_limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + time_limit;
  auto timed_out = [&] { return Clock::now() >= deadline; };
  if (!conn.peer_supports_extensions) return base::fail("peer lacks extension protocol");
  // Every read, down to each byte of a message, ends at the overall deadline;
  // the connection's own read time-out comes back afterwards.
  struct RestoreTimeout {
    PeerConn& c;
    ~RestoreTimeout() {
      c.stream.set_read_deadline(std::nullopt);
      (void)net::set_recv_timeout(c.stream.fd(), io_timeout);
    }
  } restore{conn};
  // Set only once the restoring object exists, so each return below, including the error ones,
  // puts the connection's usual limits back.
  conn.stream.set_read_deadline(deadline);
  auto read_bounded = [&]() -> base::Result<Message> {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return base::fail("metadata exchange timed out");
    (void)net::set_recv_timeout(conn.stream.fd(), std::min(left + std::chrono::milliseconds(1), io_timeout));
    auto m = read_message(conn);
    // A read cut off by the deadline fails with some stream error; it is renamed so that the
    // caller sees the real cause.
    if (!m && timed_out()) return base::fail("metadata exchange timed out");
    return m;
  };
  // Tells the peer to send its metadata messages under extended id 1, which the receive loop below
  // filters on.
  if (auto r = write_message(conn, Message{Message::Extended{0, to_bytes("d1:md11:ut_metadatai1eee")}}); !r)
    return std::unexpected(r.error());

  Bytes hs;
  for (;;) {
    auto m = read_bounded();
    if (!m) return std::unexpected(m.error());
    if (const auto* e = m->get<Message::Extended>(); e && e->id == 0) {
      hs = e->payload;
      break;
    }
  }
  auto decoded = read_bencode(hs, 0, 0);
  if (!decoded) return std::unexpected(decoded.error());
  // The handshake must be a single bencoded value and nothing more, unlike the piece messages
  // below, where raw data follows the dictionary.
  if (decoded->end != hs.size()) return base::fail("extended handshake has trailing bytes");
  const bencode::Value& v = decoded->value;
  const bencode::Value* m = v.get("m");
  const bencode::Value* ut = m ? m->get("ut_metadata") : nullptr;
  if (!ut || !ut->as_int()) return base::fail("peer lacks ut_metadata");
  const bencode::Value* size_v = v.get("metadata_size");
  if (!size_v || !size_v->as_int()) return base::fail("peer omitted metadata_size");
  std::int64_t ut_id = *ut->as_int();
  std::int64_t size = *size_v->as_int();
  // This is the id the peer wants on our requests. It has to fit the single id byte, and 0 is
  // taken by the handshake.
  if (ut_id < 1 || ut_id > 255) return base::fail("peer sent invalid ut_metadata id");
  // Checked before the reserve below, because the size is only the peer's claim. The cap of
  // 8388608 bytes equals 512 pieces.
  if (size < 1 || size > 8388608) return base::fail("peer sent invalid metadata_size");

  const auto total = static_cast<std::size_t>(size);
  Bytes out;
  out.reserve(total);
  // Rounds up so that a short last piece counts: 40000 bytes give 3 pieces, the last one 7232
  // bytes long.
  const std::size_t pieces = (total + 16383) / 16384;
  for (std::size_t index = 0; index < pieces; ++index) {
    auto req = fmt::format("d8:msg_typei0e5:piecei{}ee", index);
    if (auto r = write_message(conn, Message{Message::Extended{static_cast<std::uint8_t>(ut_id), to_bytes(req)}}); !r)
      return std::unexpected(r.error());
    for (bool settled = false; !settled;) {
      auto msg = read_bounded();
      if (!msg) return std::unexpected(msg.error());
      const auto* e = msg->get<Message::Extended>();
      if (!e || e->id != 1) continue;
      auto d = read_bencode(e->payload, 0, 0);
      if (!d) return std::unexpected(d.error());
      const bencode::Value* type = d->value.get("msg_type");
      if (!type || !type->as_int()) return base::fail("metadata message lacks msg_type");
      const bencode::Value* piece = d->value.get("piece");
      if (!piece || !piece->as_int()) return base::fail("metadata message lacks piece");
      // An answer for another piece is skipped, not treated as an error, and the wait goes on
      // under the same deadline.
      if (*piece->as_int() != static_cast<std::int64_t>(index)) continue;
      // Type 1 carries data and type 2 is a refusal. Any other type, such as the peer's own
      // request, leaves the loop waiting.
      if (*type->as_int() == 1) {
        // Every earlier piece had its exact length, so the bytes still missing tell what this one
        // must hold: 16384, or the remainder for the last.
        std::size_t want = std::min<std::size_t>(16384, total - out.size());
        std::size_t have = e->payload.size() - d->end;
        if (have != want) return base::fail("metadata piece length mismatch");
        out.insert(out.end(), e->payload.begin() + static_cast<std::ptrdiff_t>(d->end), e->payload.end());
        settled = true;
      } else if (*type->as_int() == 2) {
        return base::fail("peer rejected metadata piece {}", index);
      }
    }
  }
  return out;
}

}  // namespace torrent::wire

#include <poll.h>

namespace torrent::wire {

// Waits without reading anything. A ready result promises only that a read will not start out
// blocked, not that a whole message has arrived. The stop callback is asked first in each round,
// so it wins even when data is waiting.
WaitOutcome wait_readable(const PeerConn& conn, std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (stop && stop()) return WaitOutcome::stopped;
    // Bytes the stream has already taken from the socket are invisible to poll, so without this
    // check a buffered message could sit until the time-out.
    if (conn.stream.buffered() > 0) return WaitOutcome::ready;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return WaitOutcome::timed_out;
    pollfd p{conn.stream.fd(), POLLIN, 0};
    // Sleeps at most 200 ms at a time so that the stop callback is asked again; 250 ms left
    // becomes a wait of 200 and then about 50.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 200)));
    // Poll also returns a positive count on hang-up or a socket error, which the next read then
    // reports.
    if (rc > 0) return WaitOutcome::ready;
    if (rc < 0 && errno != EINTR) return WaitOutcome::ready;  // let the read report the error
  }
}

}  // namespace torrent::wire
