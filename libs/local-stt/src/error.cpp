/*
 * Builds the display text of an error from its kind's prefix and its detail; errno values are
 * first put into words and stored as Io errors.
 */
#include "local-stt/error.hpp"

#include "base/error.hpp"

namespace stt {

SttError SttError::io_errno(int err) { return io(base::errno_text(err)); }

std::string SttError::text() const {
  switch (kind) {
    case Kind::Http: return "http error: " + detail;
    case Kind::Io: return "io error: " + detail;
    case Kind::Model: return "model error: " + detail;
    case Kind::InvalidInput: return "invalid input: " + detail;
    case Kind::EngineStopped: return "engine stopped";
  }
  return detail;
}

}  // namespace stt
