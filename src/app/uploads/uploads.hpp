#pragma once
// The upload queue and the encode, a module of the shell: the queue (the
// file's content: every change is written to the file on the UI thread and
// read back), the upload under way and its rate, the AV1 + Opus encode and the
// encodes that wait for their turn. The shell hands it the jobs' events and what the pages ask of
// it; the pages read it. Its calls start jobs through the shell's job owner
// and read the time from the frame's instant they are given.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/records/lyrics.hpp"
#include "app/requests.hpp"
#include "app/uploads/events.hpp"
#include "base/error.hpp"
#include "base/instant.hpp"
#include "base/job_handle.hpp"
#include "ui/element/toast.hpp"

namespace app {

class Jobs;
struct Session;
namespace imports {
struct EncodeGate;
}
using ToastKind = ui::element::toast::ToastKind;

// The transfer-rate estimate of the running upload.
struct UploadRate {
  std::optional<double> bytes_per_sec;
  std::optional<base::Instant> at;
  std::uint64_t bytes = 0;
};

// An AV1 + Opus pre-transcode, running or waiting for its turn; its output
// is queued for upload under `target`.
struct EncodeJob {
  std::uint64_t frames = 0;
  std::optional<std::uint64_t> total_frames;
  double rate = 0;
  std::string source;
  std::string target;  // ingest name of the output
  std::optional<std::string> second;
  bool force = false;
  bool remove_source = false;
  std::string label;  // what it waits under (an import's name)
  // The account that asked for it, whose upload its output is (none: the
  // account's that first uploads it).
  std::optional<api::UploadAccount> account = std::nullopt;
};

// What an upload form that names an upload follows, in the order it came:
// an upload started or sent bytes; one ended, sent or with the error that
// paused it or took it off the queue; one was cancelled; an encode ended,
// cancelled or with its output queued; another account signed in, whose
// uploads are not the earlier one's. Each has a number, later ones higher.
struct UploadNews {
  struct Moved {
    std::string filename;
    std::uint64_t sent = 0, total = 0;
  };
  struct Ended {
    std::string filename;
    std::optional<std::string> error;
  };
  struct EncodeEnded {
    EncodeJob job;
    bool queued = false;
  };
  struct Cancelled {
    std::string filename;
  };
  struct AnotherAccount {};
  using What = std::variant<Moved, Ended, EncodeEnded, Cancelled, AnotherAccount>;
  std::uint64_t number = 0;
  What what;
};

// What a call uses of the shell: its job owner, the session that uploads
// (none while signed out), the frame's instant, the toasts and the ledger
// through which each encode is asked for (none: its events are applied as
// they come).
struct UploadsEnv {
  Jobs* jobs = nullptr;
  const Session* session = nullptr;
  base::Instant now{};
  ui::element::toast::ToastStack* toasts = nullptr;
  Requests* requests = nullptr;

  void toast(ToastKind kind, std::string text) const;
  // The account signed in, whose entries upload; none while signed out.
  [[nodiscard]] std::optional<api::UploadAccount> account() const;
};

class Uploads {
public:
  using Events = UploadsEvents;

  std::vector<api::PendingUpload> queue;  // as last read from the file
  // The account whose entries upload: the one signed in when the queue was
  // last resumed; none while signed out. Entries of any other account wait
  // for theirs to sign in again.
  std::optional<api::UploadAccount> signed_in;
  std::optional<std::string> current;     // the upload under way
  std::optional<api::UploadAccount> current_account;  // of `current`, the entry's account
  // Of `current`: the number its reports carry. An upload stopped or ended
  // keeps its number, which no later upload gets, so its late reports change nothing.
  std::uint64_t current_number = 0;
  base::JobHandle upload_job;  // of `current`: dropping it ends the upload
  UploadRate rate;             // of `current`
  // Ingest names (each of the account it is queued under) whose bytes on the
  // server are not known, each with the file last sent under it: queued
  // before this run, or tried in it without success.
  using EntryKey = std::pair<std::optional<api::UploadAccount>, std::string>;
  std::map<EntryKey, std::string> in_doubt;
  std::optional<EncodeJob> encode;
  base::JobHandle encode_handle;  // of `encode`: dropping it stops the encode at its next frame
  // Encodes asked for while another ran, in the order asked: the next starts when it ends.
  std::vector<EncodeJob> waiting;
  // The latest news, at most `news_kept`: older ones are dropped, the last
  // of them numbered `news_dropped` (0 while none was). A form that had not
  // read that far no longer knows what became of its upload.
  static constexpr std::size_t news_kept = 64;
  std::vector<UploadNews> news;
  std::uint64_t news_dropped = 0;

  Uploads();
  Uploads(Uploads&&) noexcept;
  Uploads& operator=(Uploads&&) noexcept;
  ~Uploads();

  // The files the queue and the encodes still read.
  [[nodiscard]] std::vector<std::string> files() const;
  [[nodiscard]] bool encoding() const { return encode.has_value(); }
  // The number of the latest news; 0 before any.
  [[nodiscard]] std::uint64_t latest_news() const { return news.empty() ? 0 : news.back().number; }

  // Whether `entry` is the upload under way.
  [[nodiscard]] bool is_current(const api::PendingUpload& entry) const;
  // Whether `entry` waits for another account than the one signed in.
  [[nodiscard]] bool waits_for_another(const api::PendingUpload& entry) const;

  // A session started: the queue is read from its file, and what the
  // account signed in has of it is resumed.
  void resume(const UploadsEnv& env);
  // The session ended: its upload stops, and the next session of its account resumes it.
  void session_ended();
  // Another account than the one before signed in: a form that follows the
  // earlier one's uploads no longer tells of them.
  void start_afresh();
  // Starts the next queued upload when none runs.
  void pump(const UploadsEnv& env);
  // Queues a file (from the form, an import or an encode): an upload under
  // way under its name stops first, as a cancel stops it.
  void enqueue(const UploadsEnv& env, const api::PendingUpload& entry);
  // Each change goes to the queue file and the queue is read back from it; a
  // write that fails is told on a toast as well.
  void upsert(const UploadsEnv& env, const api::PendingUpload& entry);
  void remove(const UploadsEnv& env, std::string_view filename, const std::optional<api::UploadAccount>& account);
  // Deletes a file the queue let go of (after the queue without it is written).
  static void discard(std::string path);
  // The entry queued under the name for `account`; none: for the account signed in.
  void retry(const UploadsEnv& env, std::string_view filename, std::optional<api::UploadAccount> account = std::nullopt);
  void cancel(const UploadsEnv& env, std::string_view filename,
              std::optional<api::UploadAccount> account = std::nullopt);

  // Starts an encode of `source` (with the audio of `second`) whose output
  // is queued under `ingest` made .mkv, for `account`, removing the sources
  // then when told. While another runs it is refused, or, given a name to
  // wait under, it waits for its turn.
  void start_encode(const UploadsEnv& env, std::string source, std::string ingest, bool force, bool remove_source,
                    std::optional<std::string> second, std::optional<std::string> wait_as = std::nullopt,
                    std::optional<api::UploadAccount> account = std::nullopt);
  // Stops the running encode; the next waiting one starts. False when none ran.
  bool cancel_encode(const UploadsEnv& env);
  // Drops a waiting encode of `source` with the sources it was to remove.
  bool cancel_waiting(const UploadsEnv& env, std::string_view source);

  void handle(const UploadsEnv& env, Events::UploadProgress& e);
  // True when the upload reached the server.
  bool handle(const UploadsEnv& env, Events::UploadDone& e);
  void handle(const UploadsEnv& env, Events::TranscodeProgress& e);
  void handle(const UploadsEnv& env, Events::TranscodeDone& e);

private:
  void enqueue_encoded(const UploadsEnv& env, EncodeJob job, const EncodeOutput& output);
  static void discard_sources(const EncodeJob& job);
  void start_next(const UploadsEnv& env);
  void run_encode(const UploadsEnv& env, EncodeJob job);
  // Reads the queue back after a write, telling a failed one.
  void read_back(const UploadsEnv& env, const base::Result<void>& written);
  // Stops the upload under way, which then posts nothing more, and tells its form.
  void stop_current();
  void tell(UploadNews::What what);
  std::uint64_t numbers_given_ = 0;
  std::shared_ptr<imports::EncodeGate> gate_;  // made with the first encode
};

}  // namespace app
