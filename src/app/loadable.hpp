#pragma once
// What a page shows of a fetched list or record while it comes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/instant.hpp"
#include "base/result.hpp"

namespace app {

// A list that failed is asked for again when a page that shows it is shown
// again, at most once in this many seconds.
inline constexpr double failed_list_retry_s = 5;

// Whatever was asked for at `asked_at` (none: not known) and not had is
// asked for again as its page shows again: at most once per
// failed_list_retry_s, on the App's clock.
inline bool retry_due(const std::optional<base::Instant>& asked_at, base::Instant now) noexcept {
  return !asked_at || now >= *asked_at + failed_list_retry_s;
}

// The load state of a fetched list or record.
template <class T>
struct Loadable {
  struct NotRequested {};
  struct Loading {};
  struct Loaded {
    T value;
  };
  struct Failed {
    std::string error;
  };
  std::variant<NotRequested, Loading, Loaded, Failed> state;
  // When it was last asked for, on the App's clock; none when not known.
  std::optional<base::Instant> asked_at;

  [[nodiscard]] bool not_requested() const noexcept { return state.index() == 0; }
  [[nodiscard]] bool loading() const noexcept { return state.index() == 1; }
  [[nodiscard]] const T* value() const noexcept {
    auto* l = std::get_if<Loaded>(&state);
    return l ? &l->value : nullptr;
  }
  [[nodiscard]] T* value() noexcept {
    auto* l = std::get_if<Loaded>(&state);
    return l ? &l->value : nullptr;
  }
  [[nodiscard]] const std::string* error() const noexcept {
    auto* f = std::get_if<Failed>(&state);
    return f ? &f->error : nullptr;
  }
  void set_loading() { state = Loading{}; }
  void set_loading(base::Instant at) {
    state = Loading{};
    asked_at = at;
  }
  // Failed, and asked for long enough ago to be asked for again as its page shows again.
  [[nodiscard]] bool retry_due(base::Instant now) const noexcept {
    return error() != nullptr && app::retry_due(asked_at, now);
  }
  void set(base::Result<T> outcome) {
    if (outcome) state = Loaded{std::move(*outcome)};
    else state = Failed{outcome.error().text()};
  }
  static Loadable failed(std::string text) {
    Loadable out;
    out.state = Failed{std::move(text)};
    return out;
  }
};

// A list still on its way when the sign-in expired fails as expired; one
// loaded or failed before keeps what it has.
template <class T>
void expire_if_loading(Loadable<T>& list) {
  if (list.loading()) list = Loadable<T>::failed("session expired");
}

// The length of a loaded list; 0 while it is not loaded.
template <class T>
std::size_t loaded_size(const Loadable<std::vector<T>>& list) {
  const auto* v = list.value();
  return v ? v->size() : 0;
}

// Where the record with this id stands in a loaded list; none while the list
// is not loaded or does not hold it.
template <class T, class Id>
std::optional<std::uint64_t> index_of(const Loadable<std::vector<T>>& list, Id id) {
  const auto* v = list.value();
  if (!v) return std::nullopt;
  for (std::size_t i = 0; i < v->size(); ++i)
    if ((*v)[i].id == id) return i;
  return std::nullopt;
}

// True when the failure text is an expired sign-in's (the server's 401).
inline bool expired_sign_in(std::string_view text) { return text.starts_with("HTTP 401"); }

// A record that waits for the next sign-in: still loading (its request went
// with the session that ended, or none could be made while signed out), or
// refused by the expiry of the sign-in that asked.
template <class T>
bool waits_for_a_sign_in(const Loadable<T>& record) {
  const std::string* error = record.error();
  return record.loading() || (error != nullptr && expired_sign_in(*error));
}

// Puts the record in place of the one with its id in a loaded list.
template <class T>
void replace_by_id(Loadable<std::vector<T>>& list, const T& record) {
  if (auto* v = list.value())
    for (auto& e : *v)
      if (e.id == record.id) e = record;
}

}  // namespace app
