// The sync section: the film database's cache as the server counts it, and a
// year of titles synced into it with the stream's lines as a log.

#include <fmt/format.h>

#include "api/imports/names.hpp"
#include "api/read_json.hpp"
#include "app/pages/admin/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "base/numeric.hpp"
#include "base/overload.hpp"

namespace app {

namespace {

// A year for the sync form: decimal, an optional "+", 1900 to 2100.
std::optional<std::uint32_t> sync_year_value(std::string_view text) {
  // The upper bound is enforced while parsing and the lower one after it: "2101" fails in
  // parse_unsigned, "1899" parses and is refused on the next line. The result is at most 2100, so
  // the narrowing cast loses nothing.
  const auto year = base::parse_unsigned(trim_unicode(text), 2100);
  if (!year || *year < 1900) return std::nullopt;
  return static_cast<std::uint32_t>(*year);
}

// Null stands both for data that is no object and for an absent key, so callers need no check of
// their own. The pointer leads into data and must not outlive it.
const api::JsonValue* member(const api::JsonValue& data, std::string_view key) {
  auto* object = std::get_if<api::JsonObject>(&data.v);
  if (object == nullptr) return nullptr;
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &it->second;
}

// A JSON number that is a whole non-negative value, else 0.
std::uint64_t sync_number(const api::JsonValue& data, std::string_view key) {
  const api::JsonValue* v = member(data, key);
  if (v == nullptr) return 0;
  if (auto* n = std::get_if<std::uint64_t>(&v->v)) return *n;
  return 0;
}

// Null marks a missing or non-string value, which keeps it distinct from an empty string; the
// lang_error line relies on this, while sync_text folds both into "".
const std::string* sync_string(const api::JsonValue& data, std::string_view key) {
  const api::JsonValue* v = member(data, key);
  return v == nullptr ? nullptr : std::get_if<std::string>(&v->v);
}

std::string sync_text(const api::JsonValue& data, std::string_view key) {
  const std::string* s = sync_string(data, key);
  return s ? *s : std::string();
}

}  // namespace

// The fields are stored as typed and checked only by StartSync, so a half-written year such as
// "20" raises no error while the user is still typing. A returned text is shown by
// AdminSlot::update as an error toast.
std::optional<std::string> AdminPage::update_sync(admin_msg::Sync msg, const Session* session) {
  namespace m = admin_msg;
  return base::route(
      msg.v, base::Overload{
                 [&](m::SyncKind& k) -> std::optional<std::string> {
                   sync_form.kind = k.kind;
                   return std::nullopt;
                 },
                 [&](m::SyncYear& y) -> std::optional<std::string> {
                   sync_year = std::move(y.text);
                   return std::nullopt;
                 },
                 [&](m::SyncLanguages& l) -> std::optional<std::string> {
                   sync_form.languages = std::move(l.text);
                   return std::nullopt;
                 },
                 [&](m::StartSync&) -> std::optional<std::string> {
                   // A second start is ignored until BulkSyncDone clears the flag, since both
                   // streams would write into the same log.
                   if (sync_form.running) return std::nullopt;
                   auto year = sync_year_value(sync_year);
                   if (!year) return "year must be 1900–2100";
                   std::optional<std::string> languages;
                   // Blank or all-space input is sent as no languages at all, not as an empty
                   // string.
                   if (auto l = trim_unicode(sync_form.languages); !l.empty()) languages = std::string(l);
                   // Kind 1 means shows and any other value means movies. The log uses the words
                   // "shows" and "movies", the request "tv" and "movie".
                   const bool shows_kind = sync_form.kind == 1;
                   sync_form.running = true;
                   // The old log is cleared only after the year has passed, so a refused form
                   // keeps the previous sync's lines.
                   sync_form.log.clear();
                   api::imports::push_log_line(sync_form.log,
                                               fmt::format("syncing {} {}…", shows_kind ? "shows" : "movies", *year));
                   if (session != nullptr)
                     session->spawn_bulk_sync(api::BulkSyncRequest{shows_kind ? "tv" : "movie", *year, languages});
                   return std::nullopt;
                 },
             });
}

// Turns one stream event into a log line. Only "done" returns a text, which the BulkSyncEvent
// handler shows as a toast; an event with an unknown name changes nothing.
std::optional<std::string> AdminPage::sync_event(const std::string& name, const api::JsonValue& data) {
  const std::string language = sync_text(data, "language");
  auto& log = sync_form.log;
  if (name == "done") {
    // The sync runs on until its stream ends (BulkSyncDone): ending it here let a sync started in between be ended
    // by the first one's late end.
    api::imports::push_log_line(log, fmt::format("done: {} new, {} already cached", sync_number(data, "new_synced"),
                                                 sync_number(data, "already_had")));
    return "cache sync complete";
  }
  if (name == "progress") {
    // With language "de", 40 synced and 120 in total the line reads "de: 40/120". A missing count
    // reads as 0.
    std::string line = fmt::format("{}: {}/{}", language, sync_number(data, "overall_synced"),
                                   sync_number(data, "overall_total"));
    if (language.empty()) api::imports::push_log_line(log, std::move(line));
    else api::imports::push_log_line(log, std::move(line), language);
  } else if (name == "lang_done") {
    const api::JsonValue* skipped = member(data, "skipped");
    // Variants are equal only when they hold the same alternative and value, so just a JSON true
    // counts as skipped; an absent member, false or the string "true" gives the line with the
    // count of new titles.
    if (skipped != nullptr && skipped->v == decltype(skipped->v)(true))
      api::imports::push_log_line(log, language + ": already cached");
    else
      api::imports::push_log_line(log, fmt::format("{}: done — {} new", language, sync_number(data, "new_synced")));
  } else if (name == "lang_error") {
    // The fallback text stands in for a missing or non-string error; an empty error string is
    // logged as it is.
    const std::string* error = sync_string(data, "error");
    api::imports::push_log_line(log, language + ": failed — " + (error ? *error : std::string("unknown error")));
  }
  return std::nullopt;
}

// An error is stored like a result, which lets AdminSlot::shown see that the figures failed and
// ask for them again.
void AdminSlot::handle(AppEvent::LibraryStats& e, const PageContext&) { admin_page.library_stats.set(std::move(e.outcome)); }

void AdminSlot::handle(AppEvent::BulkSyncEvent& e, const PageContext& ctx) {
  if (auto done = admin_page.sync_event(e.name, e.data)) ctx.toast(ToastKind::Info, *done);
}

// The cache's figures are asked for again once a sync has ended well.
void AdminSlot::handle(AppEvent::BulkSyncDone& e, const PageContext& ctx) {
  // The flag falls before the outcome is looked at, so a failed sync can be started again as well.
  admin_page.sync_form.running = false;
  if (!e.outcome) {
    const std::string text = e.outcome.error().text();
    api::imports::push_log_line(admin_page.sync_form.log, "sync failed: " + text);
    ctx.toast(ToastKind::Error, "sync: " + text);
  } else if (const Session* s = ctx.session()) {
    // The figures are not set to loading first, so those already on the page stay until the reply
    // arrives.
    s->spawn_library_stats_fetch();
  }
}

}  // namespace app
