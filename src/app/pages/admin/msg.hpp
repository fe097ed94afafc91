#pragma once
// The administration page's messages: one family for its five sections, the
// import section's (declared by the import page) among them. The page hands
// each message to the part of the page it belongs to (AdminMsgPart).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "api/records/upload_account.hpp"
#include "app/family.hpp"
#include "app/pages/import/msg.hpp"
#include "app/tab.hpp"

namespace app {

struct AdminSlot;
struct AdminEvents;

enum class AdminSection : std::uint8_t { users = 0, media = 1, upload = 2, import = 3, sync = 4 };

// The import section's variants are the import page's (pages/import/msg.hpp).
namespace admin_msg {
struct SelectSection { AdminSection section = AdminSection::users; };
struct Refresh {};
struct Move { Delta delta = 0; };
struct ToggleAdmin { Index index = 0; };
struct DeleteUser { Index index = 0; };
struct AddUser {};
struct NewUserName { std::string text; };
struct NewPassword { std::string text; };
struct DeleteMedia { Index index = 0; };
struct Reingest { Index index = 0; };
struct BrowseFile {};
struct UploadPath { std::string text; };
struct IngestFilename { std::string text; };
struct ToggleForce {};
struct StartUpload {};
// A queued entry: its file name and the account it is queued under (none:
// the account signed in, or an entry that names none).
struct RetryUpload { std::string filename; std::optional<api::UploadAccount> account = std::nullopt; };
struct CancelUpload { std::string filename; std::optional<api::UploadAccount> account = std::nullopt; };
struct ToggleEncode {};
struct CancelEncode {};
struct SyncKind { std::uint8_t kind = 0; };
struct SyncYear { std::string text; };
struct SyncLanguages { std::string text; };
struct StartSync {};
}  // namespace admin_msg
struct AdminMsg
    : Family<admin_msg::SelectSection, admin_msg::Refresh, admin_msg::Move, admin_msg::ToggleAdmin,
             admin_msg::DeleteUser, admin_msg::AddUser, admin_msg::NewUserName, admin_msg::NewPassword,
             admin_msg::DeleteMedia, admin_msg::Reingest, admin_msg::BrowseFile, admin_msg::UploadPath,
             admin_msg::IngestFilename, admin_msg::ToggleForce, admin_msg::StartUpload, admin_msg::RetryUpload,
             admin_msg::CancelUpload, admin_msg::ToggleEncode, admin_msg::CancelEncode, admin_msg::CancelImport,
             admin_msg::ImportLink, admin_msg::ResolveLink, admin_msg::ClearImport, admin_msg::ImportKind,
             admin_msg::Suggest, admin_msg::ImportYear, admin_msg::ImportTrack, admin_msg::ImportSeason,
             admin_msg::ImportEpisode, admin_msg::ToggleRights, admin_msg::SubmitImport, admin_msg::SyncKind,
             admin_msg::SyncYear, admin_msg::SyncLanguages, admin_msg::StartSync> {
  using Family::Family;
  using Slot = AdminSlot;
  using Events = AdminEvents;
  static constexpr Tab tab{"Admin", "M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6", true};
};

namespace page {
inline constexpr Page admin{&AdminMsg::tab};
}  // namespace page

namespace admin_msg {
using Users = Family<ToggleAdmin, DeleteUser, AddUser, NewUserName, NewPassword>;
using Media = Family<DeleteMedia, Reingest>;
using Upload = Family<BrowseFile, UploadPath, IngestFilename, ToggleForce, StartUpload, RetryUpload, CancelUpload,
                      ToggleEncode, CancelEncode>;
using Sync = Family<SyncKind, SyncYear, SyncLanguages, StartSync>;
}  // namespace admin_msg

// An administration message by the part of the page that handles it: the
// page's own three, or one section's family.
using AdminMsgPart = std::variant<admin_msg::SelectSection, admin_msg::Refresh, admin_msg::Move, admin_msg::Users,
                                  admin_msg::Media, admin_msg::Upload, admin_msg::Import, admin_msg::Sync>;

// A message that no part takes, or that two parts take, does not compile.
inline AdminMsgPart admin_msg_part(AdminMsg msg) {
  return std::visit([](auto& m) -> AdminMsgPart { return std::move(m); }, msg.v);
}

}  // namespace app
