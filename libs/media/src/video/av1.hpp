#pragma once
// AV1 decoding through dav1d: packets in, NV12 frames (8-bit 4:2:0, even
// sides) or RGBA8 frames (everything else) out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "media/error.hpp"
#include "media/video/frame.hpp"

struct Dav1dContext;
struct Dav1dSettings;
struct Dav1dData;
struct Dav1dPicture;

namespace media::video::av1 {

// The decoder library's entry points; tests stand in their own.
struct Library {
  int (*open)(Dav1dContext** ctx, const Dav1dSettings* s);
  int (*send_data)(Dav1dContext* ctx, Dav1dData* data);
  int (*get_picture)(Dav1dContext* ctx, Dav1dPicture* pic);
  void (*picture_unref)(Dav1dPicture* pic);
  void (*flush)(Dav1dContext* ctx);
  void (*close)(Dav1dContext** ctx);
  // A data buffer of the library's, of n bytes; null when it cannot be had.
  std::uint8_t* (*data_create)(Dav1dData* data, std::size_t n);
};
const Library& dav1d_library();

inline constexpr std::uint32_t max_side = 16384;
inline constexpr int max_passes = 4096;

// Plane buffers of decoded frames. A buffer comes back here when the last
// frame that shares it is dropped, so steady playback takes no fresh memory
// (and no page faults) per frame. Contents of a taken buffer are unspecified.
// A picture's planes come in two sizes (luma and chroma), so each size keeps
// its own idle buffers: returns of one size never push out the other.
class PlanePool {
public:
  static constexpr std::size_t max_idle = 8;  // of one size
  static constexpr std::size_t max_idle_total = 2 * max_idle;
  static SharedBytes take(const std::shared_ptr<PlanePool>& pool, std::size_t size);
  [[nodiscard]] std::size_t idle() const;

private:
  struct Return {
    std::weak_ptr<PlanePool> pool;
    void operator()(const std::vector<std::uint8_t>* buffer) const;
  };
  mutable std::mutex m_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> idle_;
};

class Av1Decoder {
public:
  static Result<Av1Decoder> open(bool single_threaded) { return open_with(dav1d_library(), single_threaded); }
  // `frame_size_limit`: the most pixels a frame may have.
  static Result<Av1Decoder> open_with(const Library& lib, bool single_threaded,
                                      std::uint32_t frame_size_limit = 1u << 28);
  static Result<Av1Decoder> open_default() { return open(false); }
  static Result<Av1Decoder> open_single_threaded() { return open(true); }

  Av1Decoder(Av1Decoder&&) noexcept;
  Av1Decoder& operator=(Av1Decoder&&) noexcept;
  ~Av1Decoder();

  Result<std::vector<VideoFrame>> send_packet(std::span<const std::uint8_t> bytes, Duration pts);
  Result<std::optional<VideoFrame>> receive_picture();
  Result<std::vector<VideoFrame>> drain();
  void flush();

private:
  Av1Decoder(const Library* lib, Dav1dContext* ctx) : lib_(lib), ctx_(ctx), planes_(std::make_shared<PlanePool>()) {}
  const Library* lib_ = nullptr;
  Dav1dContext* ctx_ = nullptr;
  std::shared_ptr<PlanePool> planes_;
  bool started_ = false;  // a picture came out since the open or the last flush
};

// Timestamp handed to the library: the pts in nanoseconds, held at the largest
// signed 64-bit value when it would reach or pass it.
std::int64_t pts_to_timestamp(Duration pts) noexcept;
// Back from the library: negative values are 0.
Duration timestamp_to_pts(std::int64_t ts) noexcept;

}  // namespace media::video::av1
