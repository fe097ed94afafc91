#pragma once
// A seekable byte stream over one server media file, read in 2 MiB chunks
// with HTTP range requests. Recently fetched chunks wait in a small shared
// list, and up to four background fetches (jobs of the owner the stream was
// opened with) run ahead of the reading position. A fetch holds its own shares
// of the list and of the running set, so it finishes and stores its chunk even
// after the stream is dropped; only stopping the owner cancels it.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "api/client/requests.hpp"
#include "base/error.hpp"
#include "base/jobs.hpp"

namespace api::range {

inline constexpr std::uint64_t chunk_size = 2'097'152;
inline constexpr unsigned chunk_shift = 21;
inline constexpr std::size_t chunk_list_capacity = 32;
inline constexpr std::size_t max_prefetches = 4;

using ChunkBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The recently fetched chunks, oldest first; indices are unique.
class ChunkList {
public:
  struct Entry {
    std::uint64_t index = 0;
    ChunkBytes bytes;
  };
  // Keeps an entry already present; else appends, dropping the oldest past 32.
  void insert(std::uint64_t index, ChunkBytes bytes);
  // The chunk with this index, moved to the back of the list; null on a miss.
  ChunkBytes take(std::uint64_t index);
  [[nodiscard]] bool contains(std::uint64_t index);
  [[nodiscard]] std::vector<std::uint64_t> indices();

private:
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

struct InFlight {
  std::mutex mutex;
  std::set<std::uint64_t> indices;
};

struct RangeBytes {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> stated_last;  // from "Content-Range", when readable
};

// GET bytes first..last; the body may hold at most one chunk.
base::Result<RangeBytes> fetch_range(const std::string& url, const std::string& auth, std::uint64_t first,
                                     std::uint64_t last);

// Body of one background fetch: stores chunk `index` only when it arrived whole.
void prefetch_chunk(std::string url, std::string auth, std::shared_ptr<ChunkList> chunks,
                    std::shared_ptr<InFlight> in_flight, std::uint64_t index, std::uint64_t total);

enum class SeekFrom { start, end, current };

class RangeReader {
public:
  // Learns the length with a "bytes=0-0" request. Without an owner nothing
  // is fetched ahead: every read fetches its own chunk.
  static base::Result<RangeReader> probe(std::string url, std::string auth, base::JobOwner* prefetch_owner = nullptr);

  // Bytes copied into `buffer`; 0 at the end of the stream. A failed read
  // leaves the position unchanged, so it may be retried. A read on a job
  // that has been cancelled fails, so that whatever decodes the stream stops.
  base::Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Positions past the end are allowed (reads there return 0); before the
  // start fails with "seek before start".
  base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset);

  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] std::uint64_t position() const { return pos_; }
  [[nodiscard]] const std::string& url() const { return url_; }
  // Shares of the chunk list and the running prefetches, for tests.
  [[nodiscard]] const std::shared_ptr<ChunkList>& chunks() const { return chunks_; }
  [[nodiscard]] const std::shared_ptr<InFlight>& in_flight() const { return in_flight_; }

private:
  RangeReader() = default;
  void start_prefetches(std::uint64_t index);

  std::string url_;
  std::string auth_;
  std::shared_ptr<ChunkList> chunks_;
  std::shared_ptr<InFlight> in_flight_;
  base::JobOwner* prefetch_owner_ = nullptr;  // null: no background fetches
  std::uint64_t total_ = 0;
  std::uint64_t pos_ = 0;
  std::optional<std::pair<std::uint64_t, ChunkBytes>> current_;
};

// Opens the stream of a server media path: "stream open failed: " + the probe's text.
base::Result<RangeReader> open(const ServerAuth& session, std::string_view media_path,
                               base::JobOwner* prefetch_owner = nullptr);

// The total of a "Content-Range" value ("bytes a-b/TOTAL"), or none.
std::optional<std::uint64_t> content_range_total(std::string_view value);
// The last byte of a "Content-Range" value ("bytes a-LAST/…"), or none.
std::optional<std::uint64_t> content_range_last(std::string_view value);

}  // namespace api::range
