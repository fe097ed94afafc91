#pragma once
// The import section's messages, part of the administration page's family
// (admin_msg): the link and its preview, the form's fields with their title
// suggestions, the import and its cancellation.
#include <cstdint>
#include <string>

#include "app/family.hpp"

namespace app {

// The import form's fields that suggest titles.
enum class ImportField : std::uint8_t { title = 0, show = 1, artist = 2, album = 3, none = 255 };

namespace suggest_msg {
struct Text { std::string text; };
struct Focus { bool on = false; };
struct Hover { Index index = 0; };
struct Accept { Index index = 0; };
struct Dismiss {};
struct Submit {};
}  // namespace suggest_msg
struct SuggestMsg : Family<suggest_msg::Text, suggest_msg::Focus, suggest_msg::Hover, suggest_msg::Accept,
                           suggest_msg::Dismiss, suggest_msg::Submit> {
  using Family::Family;
};

namespace admin_msg {
struct CancelImport {};
struct ImportLink { std::string text; };
struct ResolveLink {};
struct ClearImport {};
struct ImportKind { std::uint8_t kind = 0; };
struct Suggest { ImportField field = ImportField::title; SuggestMsg msg; };
struct ImportYear { std::string text; };
struct ImportTrack { std::string text; };
struct ImportSeason { std::string text; };
struct ImportEpisode { std::string text; };
struct ToggleRights {};
struct SubmitImport {};

// The import section's part of the family, as the administration page hands it on.
using Import = Family<CancelImport, ImportLink, ResolveLink, ClearImport, ImportKind, Suggest, ImportYear, ImportTrack,
                      ImportSeason, ImportEpisode, ToggleRights, SubmitImport>;
}  // namespace admin_msg

}  // namespace app
