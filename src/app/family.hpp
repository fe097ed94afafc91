#pragma once
// What every message family is made of: the index and step types, a grid's
// scroll report and the family template. Pages declare their families on this
// header alone, so a page's message does not pull in the others.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace app {

using Index = std::uint64_t;
using Delta = std::int32_t;

// Where a scrolled grid stands: its content offset and the height of its box,
// and the selected row when it was reported.
struct GridViewport {
  float offset = 0, height = 0;
  std::size_t selected_row = 0;
};

// GCC 12 takes the inactive alternatives of a moved family for uninitialized;
// only the active one is read.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class... T>
struct Family {
  std::variant<T...> v;
  template <class X>
    requires(std::is_constructible_v<std::variant<T...>, X> && !std::is_same_v<std::decay_t<X>, Family>)
  Family(X x) : v(std::move(x)) {}  // NOLINT: a variant converts to its family
  Family() = default;
  [[nodiscard]] std::size_t tag() const noexcept { return v.index(); }
};
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

}  // namespace app
