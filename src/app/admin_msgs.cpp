// The administration page's import section: the link, the form with its
// suggestion fields and the import's start and cancellation; and the
// section's debounce timers.
#include "app/app.hpp"
#include "app/text.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"

namespace app {
namespace {

using base::Overload;

using timers::link_debounce_s;
using timers::suggest_debounce_s;

}  // namespace

// Maps a field number to the form's own string, so a write through the pointer edits the form. Any
// other number, such as the 255 of an unfocused form, gives null, which callers must check before
// use.
std::string* ImportFormState::field_text(std::uint8_t field) {
  switch (field) {
    case 0: return &title;
    case 1: return &show;
    case 2: return &artist;
    case 3: return &album;
    default: return nullptr;
  }
}

// The cast lets one switch serve both overloads: the other one only takes an address, and the
// result is const again here.
const std::string* ImportFormState::field_text(std::uint8_t field) const {
  return const_cast<ImportFormState*>(this)->field_text(field);
}

void App::admin_timers() {
  ImportFormState& f = import_form;
  if (f.link_armed && now >= f.link_edited_at + link_debounce_s) {
    resolve_import_link(false);
    ++change_counter;
  }
  if (f.suggest_armed && now >= f.suggest_edited_at + suggest_debounce_s) {
    // Disarmed before the checks below, so a query that is too short, or a missing session, is not
    // tried again every frame; the next edit arms it.
    f.suggest_armed = false;
    // Indexed by the field number, so the order must match `field_text`, whose null for other
    // numbers also keeps the index in range.
    static constexpr const char* kinds[] = {"movie", "show", "artist", "album"};
    if (const std::string* text = f.field_text(f.focused_field)) {
      const std::string query(trim_unicode(*text));
      // The length is taken after trimming: " a " asks nothing, "ab" does.
      if (query.size() > 1 && session) session->spawn_import_titles(kinds[f.focused_field], query);
    }
  }
}

// Takes the message by value, so the handlers can move its text into the form.
void App::update_import(admin_msg::Import msg) {
  namespace m = admin_msg;
  base::route(
      msg.v,
      Overload{
          [&](m::CancelImport&) {
            if (!import_job) return;
            // The token lives in the job, so it is cancelled before the reset destroys it.
            import_job->cancel.cancel();
            import_job.reset();
            push_toast(ToastKind::Info, "import cancelled");
          },
          [&](m::ImportLink& l) {
            import_form.link = std::move(l.text);
            // A link of blanks only counts as empty: the preview goes and the pending lookup is
            // disarmed. Otherwise the old preview stays while the timer runs.
            if (trim_unicode(import_form.link).empty()) {
              import_form.preview.v = ImportFormState::Preview::NotRequested{};
              import_form.link_armed = false;
            } else {
              import_form.link_armed = true;
              import_form.link_edited_at = now;
            }
          },
          [&](m::ResolveLink&) { resolve_import_link(true); },
          [&](m::ClearImport&) {
            import_form.link.clear();
            import_form.resolved_link.clear();
            import_form.preview.v = ImportFormState::Preview::NotRequested{};
            import_form.link_armed = false;
            // The confirmation was given for the cleared link, so the next one needs its own. The
            // typed titles, numbers and kind stay.
            import_form.rights_confirmed = false;
            import_form.suggestions.clear();
          },
          [&](m::ImportKind& k) { import_form.kind = k.kind; },
          [&](m::Suggest& s) {
            ImportFormState& f = import_form;
            std::string* text = f.field_text(s.field);
            // An unknown field number drops the whole message, even a submit or a dismissal.
            if (text == nullptr) return;
            std::visit(Overload{
                           [&](suggest_msg::Text& t) {
                             f.suggestion_selection = 0;
                             f.dismissed = false;
                             *text = std::move(t.text);
                             f.focused_field = s.field;
                             // The old suggestions answered the earlier text.
                             f.suggestions.clear();
                             f.suggest_armed = true;
                             f.suggest_edited_at = now;
                           },
                           [&](suggest_msg::Focus& fo) {
                             f.focused = fo.on;
                             // Losing focus leaves `focused_field` alone, so an armed timer still
                             // finds its text.
                             if (fo.on) {
                               f.dismissed = false;
                               f.suggestion_selection = 0;
                               f.focused_field = s.field;
                             }
                           },
                           [&](suggest_msg::Hover& h) { f.suggestion_selection = h.index; },
                           [&](suggest_msg::Accept& a) {
                             f.dismissed = true;
                             // An index past the end picks nothing, but the list still closes.
                             if (a.index < f.suggestions.size()) {
                               const api::TitleSuggestion& pick = f.suggestions[a.index];
                               *text = pick.value;
                               // Only a title or show takes the year along; a pick without one
                               // leaves the typed year.
                               if ((s.field == 0 || s.field == 1) && pick.year) f.year = std::to_string(*pick.year);
                             }
                             // Cleared last, as `pick` refers into this list. The timer is not
                             // armed, so accepting starts no new search.
                             f.suggestions.clear();
                           },
                           [&](suggest_msg::Dismiss&) { f.dismissed = true; },
                           [&](suggest_msg::Submit&) { submit_import(); },
                       },
                       s.msg.v);
          },
          [&](m::ImportYear& t) { import_form.year = std::move(t.text); },
          [&](m::ImportTrack& t) { import_form.track = std::move(t.text); },
          [&](m::ImportSeason& t) { import_form.season = std::move(t.text); },
          [&](m::ImportEpisode& t) { import_form.episode = std::move(t.text); },
          [&](m::ToggleRights&) { import_form.rights_confirmed = !import_form.rights_confirmed; },
          [&](m::SubmitImport&) { submit_import(); },
      });
}

}  // namespace app
