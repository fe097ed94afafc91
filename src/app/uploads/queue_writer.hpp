#pragma once
// The one writer of the upload queue file. The module's list is the queue; each
// change hands the whole list to the writer job, which writes it off the UI
// thread, in order, a newer list replacing one not yet written. A failed
// write keeps the list in memory and is reported once, as is the first
// write that works again. Files the queue let go of (an encode's output once
// sent or cancelled) are deleted by the same job, after the list that no
// longer names them is written.
#include <memory>
#include <vector>

#include "api/records/lyrics.hpp"
#include "app/jobs.hpp"

namespace app {

class QueueWriter {
public:
  // Starts the writer job "upload-queue-writer" on `jobs`; it writes what is
  // still pending before it ends with the program.
  explicit QueueWriter(Jobs& jobs);
  QueueWriter(const QueueWriter&) = delete;
  QueueWriter& operator=(const QueueWriter&) = delete;

  void save(std::vector<api::PendingUpload> queue);
  // Deletes the file once the lists handed over so far are written.
  void discard(std::string path);

private:
  struct Slot;
  // Writes the list waiting in the slot, if any, then deletes the files
  // waiting there; `failing` is the last outcome told.
  static void write_pending(Slot& slot, Jobs& jobs, bool& failing);
  static void write(const std::vector<api::PendingUpload>& queue, Jobs& jobs, bool& failing);
  std::shared_ptr<Slot> slot_;
};

}  // namespace app
