#pragma once
// A heap-held value with value semantics, for the one-child links of the
// recursive syntax trees (copying copies the child, == compares it).
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace md_parser {

template <class T>
class Box {
public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  // False only for a box whose value was moved away.
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

private:
  std::unique_ptr<T> ptr_;
};

// True when T is one of the alternatives of the variant V: the tree nodes
// convert implicitly from their own alternatives and from nothing else.
template <class T, class V>
struct is_alternative_of : std::false_type {};
template <class T, class... Ts>
struct is_alternative_of<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class V>
concept AlternativeOf = is_alternative_of<std::remove_cvref_t<T>, V>::value;

}  // namespace md_parser
