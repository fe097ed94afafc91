#pragma once
// Matching what a user types against candidate texts: ranking (fuzzy_score),
// filtering (matches_subsequence) and suggesting (closest_match). All pure
// functions over borrowed UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace fuzzy {

// Higher is better. A substring hit scores 10000 minus its byte offset
// (never below 0); an in-order scattered hit scores up to 100 per query
// character by how tightly the characters follow each other. An empty query
// scores 0 and is a match; no match is std::nullopt.
std::optional<std::uint32_t> fuzzy_score(std::string_view candidate, std::string_view query);

// True when the query's characters occur in the candidate in order, both
// sides lower-cased character by character. Allocates nothing.
bool matches_subsequence(std::string_view query, std::string_view candidate);

// The candidate whose words are nearest to the input's words by word-level
// edit distance; the earliest wins among equals. None for an empty list.
std::optional<std::pair<std::string_view, std::size_t>> closest_match(
    std::string_view input, std::span<const std::string_view> candidates);
std::optional<std::pair<std::string_view, std::size_t>> closest_match(
    std::string_view input, std::span<const std::string> candidates);

}  // namespace fuzzy
