#include "gfx/scene/text_services.hpp"

#include <atomic>
#include <forward_list>
#include <memory>
#include <mutex>

namespace gfx::scene {
namespace {

const TextServices empty_services{};
std::atomic<const TextServices*> current{&empty_services};
std::mutex installed_mutex;
// Every set ever installed stays alive (and reachable) for the life of the
// process: painters on band threads may hold a reference to the previous set
// while it is replaced.
std::forward_list<TextServices> installed;

}  // namespace

void install_text_services(TextServices services) {
  std::lock_guard lock(installed_mutex);
  installed.push_front(std::move(services));
  current.store(&installed.front(), std::memory_order_release);
}

const TextServices& text_services() { return *current.load(std::memory_order_acquire); }

}  // namespace gfx::scene
