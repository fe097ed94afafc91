/*
 * Numbers every ask from one growing counter and decides, when a result comes, whether its number
 * still counts. Kinds with one newest request sit in a map keyed by kind and, where the scope says
 * so, item; kinds answered each on its own sit in a second map keyed by number. Superseding draws
 * a number too, so that the entry or the floor it leaves behind lies above whatever was asked
 * before. A sign-in as another account cuts off all earlier sessions at once, through the account
 * noted for each serial.
 */
#include "app/requests.hpp"

#include <algorithm>

namespace app {

// The kind is the first byte, so the entries of a kind lie side by side in the sorted map, which
// supersede_all needs to erase them as one range. An album with item "7" gives the album byte and
// then "7"; a kind kept one at a time gives the byte alone.
std::string Requests::key_of(Ask kind, std::string_view item) {
  std::string key(1, static_cast<char>(kind));
  if (scope_of(kind) == AskScope::per_item) key += item;
  return key;
}

Request Requests::ask(Ask kind, std::string item) {
  const std::uint64_t number = ++last_number_;
  if (kind == Ask::none) return Request{kind, std::move(item), number};
  if (scope_of(kind) == AskScope::each) {
    Request request{kind, std::move(item), number};
    each_on_its_way_.emplace(number, request);
    return request;
  }
  // The item is stored as well as keyed, since the key of a kind kept one at a time leaves it out:
  // on_its_way compares it and supersede_one rebuilds the ended request from it.
  newest_[key_of(kind, item)] = Newest{number, item, true};
  return Request{kind, std::move(item), number};
}

void Requests::answered(const Request& request) {
  if (request.kind() == Ask::none || request.number() == 0) return;
  if (scope_of(request.kind()) == AskScope::each) {
    each_on_its_way_.erase(request.number());
    return;
  }
  // A late result must not clear the mark of a newer request: if 5 is answered after 8 was asked,
  // the numbers differ and 8 stays on its way.
  if (auto it = newest_.find(key_of(request.kind(), request.item()));
      it != newest_.end() && it->second.number == request.number())
    it->second.on_its_way = false;
}

std::vector<Request> Requests::supersede(WholeKind kind) {
  if (scope_of(kind) == AskScope::each) return supersede_all(kind);
  return supersede_one(kind, {});
}

std::vector<Request> Requests::supersede(ItemKind kind, std::string_view item) {
  return supersede_one(kind.kind(), item);
}

std::vector<Request> Requests::supersede_one(Ask kind, std::string_view item) {
  std::vector<Request> ended;
  Newest& newest = newest_[key_of(kind, item)];
  if (newest.on_its_way) ended.push_back(Request{kind, newest.item, newest.number});
  // A number no request has: whatever is on its way answers an older one.
  newest = Newest{++last_number_, std::string(item), false};
  return ended;
}

std::vector<Request> Requests::supersede_all(Ask kind) {
  std::vector<Request> ended;
  // Earlier requests of the kind lie below this number and later ones above it, which also drops
  // the kinds kept by number, as answers does not look those up.
  floor_[kind] = ++last_number_;
  const std::string prefix(1, static_cast<char>(kind));
  for (auto it = newest_.lower_bound(prefix); it != newest_.end() && it->first.starts_with(prefix);) {
    if (it->second.on_its_way) ended.push_back(Request{kind, it->second.item, it->second.number});
    it = newest_.erase(it);
  }
  for (auto it = each_on_its_way_.begin(); it != each_on_its_way_.end();) {
    if (it->second.kind() != kind) {
      ++it;
      continue;
    }
    ended.push_back(it->second);
    it = each_on_its_way_.erase(it);
  }
  return ended;
}

bool Requests::on_its_way(Ask kind, std::string_view item) const {
  if (scope_of(kind) == AskScope::each)
    return std::any_of(each_on_its_way_.begin(), each_on_its_way_.end(),
                       [&](const auto& entry) { return entry.second.kind() == kind && entry.second.item() == item; });
  const auto it = newest_.find(key_of(kind, item));
  return it != newest_.end() && it->second.on_its_way && it->second.item == item;
}

bool Requests::signed_in(std::uint64_t serial, std::string_view server, std::string_view user) {
  // The first sign-in counts as another account too, but leaves account_ at 1 and so returns
  // false.
  const bool another = account_ == 0 || server != server_ || user != user_;
  if (another) {
    ++account_;
    server_ = server;
    user_ = user;
    // What the earlier account asked for is dropped when it comes: nothing waits for it.
    for (auto& [key, newest] : newest_) newest.on_its_way = false;
    each_on_its_way_.clear();
  }
  account_of_[serial] = account_;
  return another && account_ > 1;
}

bool Requests::answers(const Request& request, std::uint64_t from_session) const {
  if (from_session != 0)
    if (auto it = account_of_.find(from_session); it != account_of_.end() && it->second != account_) return false;
  // Only what answers no request and a track's own results go unnumbered.
  if (request.number() == 0)
    return request.kind() == Ask::none || request.kind() == Ask::peaks || request.kind() == Ask::word_sync;
  if (request.kind() == Ask::none) return true;
  if (auto it = floor_.find(request.kind()); it != floor_.end() && request.number() < it->second) return false;
  if (scope_of(request.kind()) == AskScope::each) return true;
  // answered leaves the number in place, so several results under one request all match.
  const auto it = newest_.find(key_of(request.kind(), request.item()));
  return it != newest_.end() && it->second.number == request.number();
}

}  // namespace app
