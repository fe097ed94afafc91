#include "app/requests.hpp"

namespace app {

std::string Requests::key_of(Ask kind, std::string_view item) {
  std::string key(1, static_cast<char>(kind));
  if (scope_of(kind) == AskScope::per_item) key += item;
  return key;
}

Request Requests::ask(Ask kind, std::string item) {
  const std::uint64_t number = ++last_number_;
  if (kind != Ask::none && scope_of(kind) != AskScope::each) newest_[key_of(kind, item)] = number;
  return Request{kind, std::move(item), number};
}

void Requests::supersede(Ask kind, std::string_view item) {
  if (scope_of(kind) == AskScope::each) return supersede_all(kind);
  // A number no request has: whatever is on its way answers an older one.
  newest_[key_of(kind, item)] = ++last_number_;
}

void Requests::supersede_all(Ask kind) {
  floor_[kind] = ++last_number_;
  const std::string prefix(1, static_cast<char>(kind));
  for (auto it = newest_.lower_bound(prefix); it != newest_.end() && it->first.starts_with(prefix);)
    it = newest_.erase(it);
}

bool Requests::signed_in(std::uint64_t serial, std::string_view server, std::string_view user) {
  const bool another = account_ == 0 || server != server_ || user != user_;
  if (another) {
    ++account_;
    server_ = server;
    user_ = user;
  }
  account_of_[serial] = account_;
  return another && account_ > 1;
}

bool Requests::answers(const Request& request, std::uint64_t from_session) const {
  if (request.kind == Ask::none) return true;
  if (from_session != 0)
    if (auto it = account_of_.find(from_session); it != account_of_.end() && it->second != account_) return false;
  if (request.number == 0) return true;
  if (auto it = floor_.find(request.kind); it != floor_.end() && request.number < it->second) return false;
  if (scope_of(request.kind) == AskScope::each) return true;
  const auto it = newest_.find(key_of(request.kind, request.item));
  return it != newest_.end() && it->second == request.number;
}

}  // namespace app
