#pragma once
// Who is signed in, administration lists, library search, people and credits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"

namespace api {

struct MeResponse {
  std::string username;
  bool is_admin = false;
  friend bool operator==(const MeResponse&, const MeResponse&) = default;
};

struct UserEntry {
  RecordId id = 0;
  std::string username;
  std::string created_at;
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

struct AdminMediaList {
  std::vector<AdminMediaEntry> movies;
  std::vector<AdminMediaEntry> shows;
  friend bool operator==(const AdminMediaList&, const AdminMediaList&) = default;
};

struct LibrarySearchHit {
  std::string media_type;
  std::string kind;
  RecordId id = 0;
  std::string title;
  std::string release_date;
  std::string poster_path;
  std::string artist;
  friend bool operator==(const LibrarySearchHit&, const LibrarySearchHit&) = default;
};

struct PersonTitle {
  RecordId id = 0;
  std::string title;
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

struct CreditEntry {
  std::string person_name;
  std::string role;
  std::optional<std::string> character;
  std::uint32_t billing_order = 0;
  std::optional<std::string> profile_path;
  std::uint32_t tmdb_person_id = 0;
  friend bool operator==(const CreditEntry&, const CreditEntry&) = default;
};

}  // namespace api
