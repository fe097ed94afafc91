/*
 * Runs each clipboard operation against a handle cached in that operation's slot, while the
 * factory that makes handles sits in a separate shared source. Reads and writes pass through
 * run(), which compares the slot's generation with the source's, opens a handle if none is cached
 * and turns exceptions into errors. use_factory() swaps the source and raises the generation, so a
 * slot with an older number discards its handle and poison mark. In-process handles carry no data
 * themselves: they work on one mutex-guarded store.
 */
#include "ui/runtime/clipboard/clipboard.hpp"

#include <exception>
#include <mutex>
#include <utility>

namespace ui::runtime::clipboard {

namespace {

struct Store {
  std::mutex lock;
  std::optional<std::string> text;
};

Store& store() {
  static Store s;
  return s;
}

class InProcessHandle final : public Handle {
public:
  base::Result<std::string> get_text() override {
    std::lock_guard g(store().lock);
    if (!store().text) return base::fail("clipboard is empty");
    return *store().text;
  }
  base::Result<void> set_text(std::string_view text) override {
    std::lock_guard g(store().lock);
    store().text = std::string(text);
    return {};
  }
  base::Result<Image> get_image() override { return base::fail("no image on the clipboard"); }
};

Factory in_process_factory() {
  return []() -> base::Result<std::unique_ptr<Handle>> { return std::make_unique<InProcessHandle>(); };
}

struct Source {
  std::mutex lock;
  Factory factory = in_process_factory();
  std::uint64_t generation = 0;  // handles of an older source are replaced
};

Source& source() {
  static Source s;
  return s;
}

std::pair<Factory, std::uint64_t> current_source() {
  std::lock_guard g(source().lock);
  return {source().factory, source().generation};
}

// One operation's lock, handle and poison mark.
struct Slot {
  std::mutex lock;
  std::unique_ptr<Handle> handle;
  std::uint64_t generation = 0;
  bool poisoned = false;
};

Slot& read_slot() {
  static Slot s;
  return s;
}
Slot& write_slot() {
  static Slot s;
  return s;
}
Slot& image_slot() {
  static Slot s;
  return s;
}

template <class T, class Op>
base::Result<T> run(Slot& slot, Op op) {
  std::lock_guard g(slot.lock);
  // Takes the source lock while the slot lock is held. use_factory() releases the source lock
  // before it touches a slot, so the two are not taken in opposite orders; nesting them there
  // could deadlock.
  auto [factory, generation] = current_source();
  // A new source starts every operation afresh.
  if (slot.generation != generation) {
    slot.handle.reset();
    slot.poisoned = false;
    slot.generation = generation;
  }
  if (slot.poisoned) return base::fail("clipboard poisoned");
  try {
    if (!slot.handle) {
      auto made = factory();
      // A factory that returns an error leaves the slot empty and unpoisoned, so the next call
      // tries to open a handle again.
      if (!made) return std::unexpected(made.error());
      slot.handle = std::move(*made);
    }
    base::Result<T> r = op(*slot.handle);
    if (!r) slot.handle.reset();
    return r;
  } catch (const std::exception& e) {
    // The mark outlives this call: later calls stop at the check above until use_factory()
    // installs a source with another generation.
    slot.poisoned = true;
    slot.handle.reset();
    return base::fail("{}", e.what());
  } catch (...) {
    slot.poisoned = true;
    slot.handle.reset();
    return base::fail("clipboard poisoned");
  }
}

}  // namespace

void use_factory(Factory factory) {
  std::uint64_t generation = 0;
  {
    std::lock_guard g(source().lock);
    source().factory = std::move(factory);
    // Factory and number change under one lock, so current_source() cannot pair a new factory with
    // an old number.
    generation = ++source().generation;
  }
  // Handles of the old source go now, not at their next use.
  for (Slot* slot : {&read_slot(), &write_slot(), &image_slot()}) {
    std::lock_guard g(slot->lock);
    slot->handle.reset();
    slot->poisoned = false;
    slot->generation = generation;
  }
}

void use_in_process() { use_factory(in_process_factory()); }

void use_system() { use_factory(open_system_handle); }

void set_in_process_text(std::optional<std::string> text) {
  std::lock_guard g(store().lock);
  store().text = std::move(text);
}

std::optional<std::string> in_process_text() {
  std::lock_guard g(store().lock);
  return store().text;
}

base::Result<std::string> get() {
  return run<std::string>(read_slot(), [](Handle& h) { return h.get_text(); });
}

base::Result<std::string> get_text() { return get(); }

std::optional<base::Error> set(std::string_view text) {
  auto r = run<void>(write_slot(), [&](Handle& h) { return h.set_text(text); });
  if (!r) return r.error();
  return std::nullopt;
}

void set_text(std::string_view text) { (void)set(text); }

base::Result<Image> get_image() {
  return run<Image>(image_slot(), [](Handle& h) { return h.get_image(); });
}

}  // namespace ui::runtime::clipboard
