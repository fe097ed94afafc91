#pragma once
// The peer wire protocol (initiator side only), the extension-protocol
// metadata exchange, and the bencode reader used for extension payloads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <variant>

#include "base/error.hpp"
#include "torrent/bencode.hpp"
#include "torrent/net.hpp"
#include "torrent/types.hpp"

namespace torrent::wire {

inline constexpr std::uint32_t max_frame = 524288;
inline constexpr std::uint32_t max_plain_frame = 17408;
// A bitfield frame of the largest size names this many pieces; have messages
// beyond it are ignored so that a peer cannot make the bitfield grow further.
inline constexpr std::uint32_t max_have_index = max_frame * 8;
inline constexpr std::chrono::milliseconds connect_timeout{6000};
inline constexpr std::chrono::milliseconds io_timeout{20000};
inline constexpr std::chrono::milliseconds metadata_time_limit{60000};

struct Message {
  struct KeepAlive { friend bool operator==(KeepAlive, KeepAlive) = default; };
  struct Choke { friend bool operator==(Choke, Choke) = default; };
  struct Unchoke { friend bool operator==(Unchoke, Unchoke) = default; };
  struct Interested { friend bool operator==(Interested, Interested) = default; };
  struct NotInterested { friend bool operator==(NotInterested, NotInterested) = default; };
  struct Have { std::uint32_t index; friend bool operator==(Have, Have) = default; };
  struct Bitfield { Bytes bits; friend bool operator==(const Bitfield&, const Bitfield&) = default; };
  struct Request { std::uint32_t index, begin, length; friend bool operator==(Request, Request) = default; };
  struct Piece {
    std::uint32_t index, begin;
    Bytes block;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct Cancel { std::uint32_t index, begin, length; friend bool operator==(Cancel, Cancel) = default; };
  struct Port { std::uint16_t port; friend bool operator==(Port, Port) = default; };
  struct Extended {
    std::uint8_t id;
    Bytes payload;
    friend bool operator==(const Extended&, const Extended&) = default;
  };
  struct Other { std::uint8_t id; friend bool operator==(Other, Other) = default; };

  std::variant<KeepAlive, Choke, Unchoke, Interested, NotInterested, Have, Bitfield, Request, Piece, Cancel, Port,
               Extended, Other>
      v;

  template <class T>
  [[nodiscard]] const T* get() const { return std::get_if<T>(&v); }
  friend bool operator==(const Message&, const Message&) = default;
};

struct PeerConn {
  net::TcpStream stream;
  Bytes bitfield;
  bool peer_supports_extensions = false;
  bool peer_choking = true;

  PeerConn() = default;
  explicit PeerConn(net::TcpStream s) : stream(std::move(s)) {}

  void mark_have(std::uint32_t index);
  [[nodiscard]] bool has_all(std::uint32_t piece_count) const;
};

// True when bit `index` of a bitfield is set (most significant bit of byte 0 is piece 0).
bool bit_set(ByteView bitfield, std::uint32_t index);

Bytes handshake_bytes(const InfoHash& info_hash, const PeerId& peer_id);
// With `stop`, the connection gives up within a tenth of a second once it is
// set: its connect, the handshake and every later read of it.
base::Result<PeerConn> handshake(const net::PeerAddr& addr, const InfoHash& info_hash, const PeerId& peer_id,
                                 const std::atomic<bool>* stop = nullptr);
base::Result<Message> read_message(PeerConn& conn);
base::Result<void> write_message(PeerConn& conn, const Message& msg);
// The frame as it goes on the wire (length prefix included).
Bytes frame(const Message& msg);
PeerId make_peer_id();
// One xorshift step (<<13, >>7, <<17), the generator of peer ids and tracker ids.
std::uint64_t xorshift_step(std::uint64_t state);

// Fetches the raw info dictionary over the "ut_metadata" extension; gives up
// after `time_limit` in all.
base::Result<Bytes> fetch_metadata(PeerConn& conn, std::chrono::milliseconds time_limit = metadata_time_limit);

base::Result<bencode::Decoded> read_bencode(ByteView input, std::size_t pos, std::size_t depth);

}  // namespace torrent::wire

namespace torrent::wire {

enum class WaitOutcome { ready, stopped, timed_out };
// Waits until the connection has data to read, at most `limit`, checking
// `stop` every few hundred milliseconds so that an idle connection does not
// hold its thread after the download no longer needs it.
WaitOutcome wait_readable(const PeerConn& conn, std::chrono::milliseconds limit, const std::function<bool()>& stop);

}  // namespace torrent::wire
