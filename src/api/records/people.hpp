/*
 * Value records for accounts, administration and people, compared member by member. PersonResult
 * and AdminMediaList own their entries by value, so copying one copies its whole list. The JSON
 * keys are bound in tables.hpp.
 */
#pragma once
// Who is signed in, administration lists, library search, people and credits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "state/records.hpp"

namespace api {

using ::state::CreditEntry;
using ::state::LibrarySearchHit;

struct MeResponse {
  std::string username;
  bool is_admin = false;
  friend bool operator==(const MeResponse&, const MeResponse&) = default;
};

struct UserEntry {
  RecordId id = 0;
  std::string username;
  std::string created_at;
  // No value and an empty string are different states, and equality keeps them apart.
  std::optional<std::string> last_login;
  bool is_admin = false;
  friend bool operator==(const UserEntry&, const UserEntry&) = default;
};

struct AdminMediaEntry {
  RecordId id = 0;
  std::string title;
  std::optional<std::uint16_t> year;
  std::string folder_name;
  std::string type;
  friend bool operator==(const AdminMediaEntry&, const AdminMediaEntry&) = default;
};

// Both lists share one entry type, so moving an entry between them does not update its type
// member.
struct AdminMediaList {
  std::vector<AdminMediaEntry> movies;
  std::vector<AdminMediaEntry> shows;
  friend bool operator==(const AdminMediaList&, const AdminMediaList&) = default;
};

struct PersonTitle {
  RecordId id = 0;
  std::string title;
  // Text here but an optional number in AdminMediaEntry, so the two need a conversion before they
  // can be compared.
  std::string year;
  std::string media_type;
  std::string role;
  std::string character;
  std::optional<std::string> poster_path;
  std::optional<std::string> folder_name;
  std::optional<float> rating;
  friend bool operator==(const PersonTitle&, const PersonTitle&) = default;
};

struct PersonResult {
  std::string name;
  std::optional<std::string> profile_path;
  std::vector<PersonTitle> titles;
  friend bool operator==(const PersonResult&, const PersonResult&) = default;
};

}  // namespace api
