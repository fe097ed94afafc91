#pragma once
// One callable made of several lambdas, for std::visit over a variant.
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

namespace detail {
// No variant holds this: a handler that accepts it accepts anything.
struct Unrouted {};

template <class Handlers, class Alternative>
consteval bool handles() {
  static_assert(std::is_invocable_v<Handlers&, Alternative&>, "route: this alternative has no handler");
  return true;
}
}  // namespace detail

// Visits `v` with one handler per alternative, named by its type. A missing
// handler does not compile, and neither does a catch-all, which would hide
// the next missing one; an alternative that needs nothing gets an empty
// handler of its own.
template <class... T, class Handlers>
decltype(auto) route(std::variant<T...>& v, Handlers&& handlers) {
  using H = std::remove_reference_t<Handlers>;
  constexpr bool catch_all = std::is_invocable_v<H&, detail::Unrouted&>;
  static_assert(!catch_all, "route: a catch-all handler hides the next missing one");
  constexpr bool every = (std::is_invocable_v<H&, T&> && ...);
  static_assert(every || (detail::handles<H, T>() && ...));
  // Visiting after a failed check would only repeat it at length.
  if constexpr (every && !catch_all) return std::visit(std::forward<Handlers>(handlers), v);
}

}  // namespace base
