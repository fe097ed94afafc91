#pragma once
// One callable made of several lambdas, for std::visit over a variant.
namespace base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace base
