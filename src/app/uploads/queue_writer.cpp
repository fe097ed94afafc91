/*
 * Passes queue lists and file deletions from callers to one background job through a slot guarded
 * by a mutex. Callers just fill the slot and wake the job, so the disk work happens outside the
 * lock. The job empties the slot, writes the list, then removes the files.
 */
#include "app/uploads/queue_writer.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/events.hpp"

namespace app {

// Owned jointly with the job's lambda, so it outlives the QueueWriter if the job is still running.
struct QueueWriter::Slot {
  std::mutex lock;
  std::condition_variable wake;
  std::optional<std::vector<api::PendingUpload>> pending;
  std::vector<std::string> discarded;
  [[nodiscard]] bool waiting() const { return pending.has_value() || !discarded.empty(); }
};

QueueWriter::QueueWriter(Jobs& jobs) : slot_(std::make_shared<Slot>()) {
  // The writer runs until the program ends.
  jobs.start("upload-queue-writer", [slot = slot_, &jobs](const base::CancelToken& token) {
        // Starting at false keeps a successful first write silent, while a failed one is posted.
        bool failing = false;
        while (base::wait_unless_cancelled(slot->lock, slot->wake, token, [&] { return slot->waiting(); }))
          write_pending(*slot, jobs, failing);
        // The program ends: what is still pending is written all the same.
        write_pending(*slot, jobs, failing);
      })
      .release();
}

void QueueWriter::save(std::vector<api::PendingUpload> queue) {
  {
    const std::lock_guard held(slot_->lock);
    slot_->pending = std::move(queue);
  }
  slot_->wake.notify_one();
}

void QueueWriter::discard(std::string path) {
  {
    const std::lock_guard held(slot_->lock);
    slot_->discarded.push_back(std::move(path));
  }
  slot_->wake.notify_one();
}

void QueueWriter::write_pending(Slot& slot, Jobs& jobs, bool& failing) {
  std::optional<std::vector<api::PendingUpload>> queue;
  std::vector<std::string> discarded;
  {
    // Taking both under one lock means a path discarded after a save is not deleted before that
    // list's write was tried.
    const std::lock_guard held(slot.lock);
    queue.swap(slot.pending);
    discarded.swap(slot.discarded);
  }
  // Tests the optional, not the vector: an empty list is still written.
  if (queue) write(*queue, jobs, failing);
  for (const auto& path : discarded) api::remove_quietly(path);
}

void QueueWriter::write(const std::vector<api::PendingUpload>& queue, Jobs& jobs, bool& failing) {
  auto written = api::uploads::write_upload_queue(queue);
  if (!written)
    std::fputs(fmt::format("zuvfe: failed to persist upload queue: {}\n", written.error().text()).c_str(), stderr);
  // Only a change is worth telling the person about.
  if (failing == !written) return;
  // Outcomes ok, fail, fail, ok post two events, at the second and fourth.
  failing = !written;
  (void)jobs.post(AppEvent::QueueSaved{written});
}

}  // namespace app
