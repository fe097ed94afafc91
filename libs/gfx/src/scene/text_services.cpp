#include "gfx/scene/text_services.hpp"

#include <atomic>
#include <memory>

namespace gfx::scene {
namespace {

const TextServices empty_services{};
std::atomic<const TextServices*> current{&empty_services};

}  // namespace

void install_text_services(TextServices services) {
  // Kept for the life of the process: painters on band threads may hold a
  // reference to the previous set while it is replaced.
  current.store(new TextServices(std::move(services)), std::memory_order_release);
}

const TextServices& text_services() { return *current.load(std::memory_order_acquire); }

}  // namespace gfx::scene
