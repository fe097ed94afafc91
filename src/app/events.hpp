#pragma once
// The worker event: what every background job posts to the UI thread, one
// alternative per kind of result. The App routes it by type, so an
// alternative without a handler does not compile. Payloads that own media
// objects hold them through shared pointers so this header does not pull in
// the media pipeline.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/accounts/records.hpp"
#include "api/read_json.hpp"
#include "api/session/media_open.hpp"  // also declares the media types held below
#include "app/torrent_progress.hpp"
#include "base/error.hpp"
#include "gfx/bitmap.hpp"
#include "state/music.hpp"

namespace app {

using api::RecordId;
// The outcome of a worker: the record (nothing for calls without a reply) or an error text.
template <class T>
using Outcome = base::Result<T>;

using api::OpenedVideo;

struct TorrentImportEvent {
  struct FetchingMetadata {
    std::uint64_t peers_tried = 0;
  };
  struct Progress {
    TorrentProgressInfo progress;
  };
  struct Done {
    std::string path;
  };
  struct Failed {
    std::string error;
  };
  std::variant<FetchingMetadata, Progress, Done, Failed> value;
};

struct SiteImportEvent {
  struct Progress {
    std::uint8_t percent = 0;
  };
  struct Video {
    std::string video;
    std::optional<std::string> audio;
  };
  struct Music {
    std::string path;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Progress, Video, Music, Failed> value;
};

// The two-valued outcome of a codec probe.
enum class CodecVerdict : std::uint8_t { NotAv1 = 0, Av1 = 1 };

struct EncodeOutput {
  std::string path;
  std::uint64_t frames = 0;
  std::uint64_t size_bytes = 0;
  bool has_audio = false;
};

// The re-matched record of a fix-match call.
using FixMatchRecord = std::variant<api::MovieEntry, api::ShowEntry, api::AlbumDetail>;

struct AppEvent {
  struct LoginDone {
    Outcome<api::Account> outcome;  // the account signed in, as stored
  };
  struct Movies {
    Outcome<std::vector<api::MovieEntry>> outcome;
  };
  struct Shows {
    Outcome<std::vector<api::ShowEntry>> outcome;
  };
  struct Episodes {
    Outcome<std::vector<api::EpisodeEntry>> outcome;
    RecordId show_id = 0;
  };
  struct Albums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
  };
  struct Album {
    Outcome<api::AlbumDetail> outcome;
    RecordId album_id = 0;
  };
  struct Artists {
    Outcome<std::vector<api::ArtistEntry>> outcome;
  };
  struct ArtistAlbums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
    RecordId artist_id = 0;
  };
  struct Lyrics {  // no value = the server has no lyrics for the track
    Outcome<std::optional<api::TrackLyrics>> outcome;
    RecordId track_id = 0;
  };
  struct TrackPeaks {
    Outcome<std::shared_ptr<const media::audio::PeakEnvelope>> outcome;
    RecordId track_id = 0;
  };
  struct WordSyncDone {
    std::optional<std::uint64_t> line;
    Outcome<api::WordTimesTable> outcome;
    RecordId track_id = 0;
  };
  struct WordSyncProgress {
    RecordId track_id = 0;
    std::uint8_t stage = 0, arg1 = 0, arg2 = 0;
  };
  struct WordTimesSaved {
    Outcome<api::WordTimesTable> outcome;
    RecordId track_id = 0;
  };
  struct Stats {
    Outcome<api::ZuvStats> outcome;
  };
  struct ContinueWatching {
    Outcome<std::vector<api::ContinueWatchingItem>> outcome;
  };
  struct ForYou {
    Outcome<api::ForYouResponse> outcome;
  };
  struct DiscoverTitle {
    Outcome<api::DiscoverEntry> outcome;
  };
  struct LibrarySearch {
    Outcome<std::vector<api::LibrarySearchHit>> outcome;
    std::string query;
  };
  struct Credits {
    Outcome<std::vector<api::CreditEntry>> outcome;
    std::string media_type;
    RecordId media_id = 0;
  };
  struct Person {
    std::string name;
    Outcome<api::PersonResult> outcome;
  };
  struct Me {
    Outcome<api::MeResponse> outcome;
  };
  struct AdminUsers {
    Outcome<std::vector<api::UserEntry>> outcome;
  };
  struct AdminMedia {
    Outcome<api::AdminMediaList> outcome;
  };
  struct UserAdminDone {
    Outcome<void> outcome;
  };
  struct MediaAdminDone {
    Outcome<void> outcome;
  };
  struct UploadProgress {
    std::string filename;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
  };
  struct UploadDone {
    std::string filename;
    Outcome<void> outcome;
    bool gone = false;  // the file could no longer be inspected: its entry goes
  };
  struct ImportResolved {
    std::string link;
    Outcome<api::ImportPreview> outcome;
  };
  struct ImportTitles {
    Outcome<std::vector<api::TitleSuggestion>> outcome;
    std::string query;
    std::string kind;
  };
  struct LibraryStats {
    Outcome<api::DiscoverStats> outcome;
  };
  struct BulkSyncEvent {
    std::string name;
    api::JsonValue data;
  };
  struct BulkSyncDone {
    Outcome<void> outcome;
  };
  struct FilePicked {
    std::optional<std::string> path;
  };
  struct TorrentImport {
    TorrentImportEvent event;
  };
  struct VideoSiteImport {
    SiteImportEvent event;
  };
  struct MediaControl {  // a media command packed as `media_command_pair` does
    std::uint64_t value = 0;
    std::uint32_t code = 0;
  };
  struct Image {
    std::string key;
    Outcome<gfx::bitmap::Bitmap> outcome;
  };
  struct TrackOpened {
    Outcome<std::shared_ptr<media::audio::AudioPlayer>> outcome;
    std::uint64_t epoch = 0;
  };
  struct VideoOpened {
    Outcome<OpenedVideo> outcome;
    std::uint64_t epoch = 0;
  };
  struct VideoOpenStage {
    std::uint64_t epoch = 0;
    std::uint8_t stage = 0;
  };
  struct Subtitles {
    Outcome<std::vector<state::music::SubtitleCue>> outcome;
    std::uint64_t epoch = 0;
  };
  struct TmdbResults {
    Outcome<std::vector<api::TmdbSearchResult>> outcome;
    std::string query;
  };
  struct MusicBrainzResults {
    Outcome<std::vector<api::MbSearchResult>> outcome;
    std::string query;
  };
  struct FixMatchDone {
    Outcome<FixMatchRecord> outcome;
  };
  struct EpisodesRefreshed {
    Outcome<api::RefreshEpisodesResult> outcome;
    RecordId show_id = 0;
  };
  struct EpisodeReassigned {
    Outcome<api::ReassignResult> outcome;
    RecordId movie_id = 0;
  };
  struct CodecProbed {
    std::string path;
    Outcome<CodecVerdict> outcome;
  };
  struct TranscodeProgress {
    std::string label;
    std::optional<std::uint64_t> total_frames;
    std::uint64_t frames = 0;
    double rate = 0;
  };
  struct TranscodeDone {
    std::string source;
    Outcome<EncodeOutput> outcome;
  };
  struct QueueSaved {  // the upload queue file was written, or its write failed (posted on a change only)
    Outcome<void> outcome;
  };
  struct TokenCleared {  // the expired token left the account store: the account's user name and server
    std::optional<std::pair<std::string, std::string>> account;
  };

  using Variant = std::variant<LoginDone, Movies, Shows, Episodes, Albums, Album, Artists, ArtistAlbums, Lyrics,
                               TrackPeaks, WordSyncDone, WordSyncProgress, WordTimesSaved, Stats, ContinueWatching,
                               ForYou, DiscoverTitle, LibrarySearch, Credits, Person, Me, AdminUsers, AdminMedia,
                               UserAdminDone, MediaAdminDone, UploadProgress, UploadDone, ImportResolved,
                               ImportTitles, LibraryStats, BulkSyncEvent, BulkSyncDone, FilePicked, TorrentImport,
                               VideoSiteImport, MediaControl, Image, TrackOpened, VideoOpened, VideoOpenStage,
                               Subtitles, TmdbResults, MusicBrainzResults, FixMatchDone, EpisodesRefreshed,
                               EpisodeReassigned, CodecProbed, TranscodeProgress, TranscodeDone, QueueSaved,
                               TokenCleared>;
  Variant value;

  // GCC 12 takes the empty side of a moved payload's outcome for uninitialized.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  template <class T>
  AppEvent(T v) : value(std::move(v)) {}  // NOLINT: every payload converts implicitly
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  // Moving and destroying visit all payloads; compiled once in events.cpp.
  AppEvent(AppEvent&&) noexcept;
  AppEvent& operator=(AppEvent&&) noexcept;
  ~AppEvent();
};

}  // namespace app
