#pragma once
// Field tables: each record type lists its JSON keys once, in declaration
// order, and the generic reader and writer walk that list.
//
//   template <> struct Fields<MovieEntry> {
//     static constexpr std::string_view name = "MovieEntry";
//     static constexpr auto list = std::tuple{field("id", &MovieEntry::id), ...};
//   };
//
// What an absent key gives follows from the member type and the helper used:
//   field          required; an std::optional member takes no value when absent or null
//   field_tail     optional member that the array form may also leave off at its end
//   field_default  absent gives the member's empty value (null still fails);
//                  the array form may leave it off
//   field_object_only  an optional key that only the object form carries, left
//                  out when it has no value; the array form neither holds nor
//                  counts it (these come after every other field); a value
//                  of another type reads as absent instead of failing the record
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace api::json {

template <class T>
struct Fields;  // specialised per record type

template <class T>
concept Record = requires {
  Fields<T>::name;
  Fields<T>::list;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  bool default_when_absent = false;  // absent key gives M{} (null still fails)
  bool tail = false;                 // the array form may end before this field
  bool omit_when_none = false;       // writing: leave key and value out when empty
  std::string_view type_name = {};   // overrides the integer type's name in error texts
  bool object_only = false;          // not part of the array form; a value of another type reads as absent

  static constexpr bool optional = is_optional<M>::value;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

template <class R, class M>
constexpr Field<R, M> field_tail(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value, "only an optional field can be left off without a default");
  return {key, member, false, true};
}

template <class R, class M>
constexpr Field<R, M> field_default(std::string_view key, M R::*member) {
  return {key, member, true, true};
}

// A written optional field whose key is left out when it has no value.
template <class R, class M>
constexpr Field<R, M> field_omit_none(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value);
  return {key, member, false, false, true};
}

// A tail field whose key is also left out when it is written without a value.
template <class R, class M>
constexpr Field<R, M> field_tail_omit_none(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value);
  return {key, member, false, true, true};
}

// An optional key of the object form alone, left out when it has no value.
template <class R, class M>
constexpr Field<R, M> field_object_only(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value);
  return {key, member, false, false, true, {}, true};
}

// An integer field whose type error texts name another type.
template <class R, class M>
constexpr Field<R, M> field_named(std::string_view key, M R::*member, std::string_view type_name) {
  return {key, member, false, false, false, type_name};
}

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Fields<T>::list)>>;

// The values of the array form: the fields but the object-only ones.
template <class T>
constexpr std::size_t array_field_count = []<std::size_t... I>(std::index_sequence<I...>) {
  return ((std::get<I>(Fields<T>::list).object_only ? std::size_t{0} : std::size_t{1}) + ... + std::size_t{0});
}(std::make_index_sequence<field_count<T>>{});

}  // namespace api::json
