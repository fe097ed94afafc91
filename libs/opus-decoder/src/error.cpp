/*
 * Turns decoder failures into text and into the public error type. Both conversions visit the
 * DecodeError variant with one lambda per alternative and no catch-all, so an alternative added to
 * the variant stops the build here until it is handled.
 */
#include "opus-decoder/error.hpp"

#include <fmt/format.h>

#include "base/overload.hpp"

namespace opus_decoder {

namespace {
using base::Overload;
}  // namespace

std::string to_string(const DecodeError& e) {
  return std::visit(
      Overload{
          [](const PacketTooLarge& p) { return fmt::format("Opus packet too large (max {}, got {})", p.max, p.got); },
          [](const OutputTooSmall& o) {
            return fmt::format("output buffer too small: needed {}, got {}", o.needed, o.got);
          },
          [](const InvalidPacket&) { return std::string("invalid Opus packet"); },
          [](const NotImplemented&) { return std::string("not implemented"); },
      },
      e);
}

// The sizes carried by PacketTooLarge and OutputTooSmall are dropped here, so callers who need the
// numbers must use to_string on the DecodeError first. An oversized packet becomes a plain
// InvalidPacket.
Error Error::from(const DecodeError& e) {
  return std::visit(Overload{
                        [](const PacketTooLarge&) { return Error::invalid_packet(); },
                        [](const OutputTooSmall&) { return Error::buffer_too_small(); },
                        [](const InvalidPacket&) { return Error::invalid_packet(); },
                        [](const NotImplemented&) { return Error::internal_error(); },
                    },
                    e);
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::InvalidPacket: return "invalid packet";
    case Kind::InternalError: return "internal error";
    case Kind::BufferTooSmall: return "buffer too small";
    case Kind::InvalidArgument: return fmt::format("invalid argument: {}", argument());
  }
  // Reached only if kind_ holds a value outside the enumerators, since each case returns.
  return "internal error";
}

}  // namespace opus_decoder
