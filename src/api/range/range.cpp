/*
 * Turns HTTP range requests into a seekable byte stream that works in fixed-size chunks. A
 * one-byte probe learns the length; a read then maps the position to a chunk, taken from the
 * current one, the shared list or a fresh request. Background jobs fill the same list ahead of the
 * reader and note what they are fetching in a shared set, each guarded by its own mutex, and the
 * two are never held together. The position moves only on success, so a failed read can be
 * repeated.
 */
#include "api/range/range.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "api/client/http.hpp"
#include "base/numeric.hpp"

namespace api::range {
namespace {

bool printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
}

http::Request range_request(const std::string& url, const std::string& auth, std::uint64_t first,
                            std::uint64_t last) {
  http::Request request;
  request.url = url;
  request.headers.push_back("Authorization: " + auth);
  request.headers.push_back(fmt::format("Range: bytes={}-{}", first, last));
  return request;
}

// Needs a total above zero, or total - 1 wraps. With a total of 5,000,000, chunk 2 starts at
// 4,194,304 and ends at 4,999,999 instead of 6,291,455.
std::uint64_t chunk_last(std::uint64_t index, std::uint64_t total) {
  return std::min(total - 1, index * chunk_size + (chunk_size - 1));
}

}  // namespace

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  if (!printable_header(value)) return std::nullopt;
  std::size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return base::parse_unsigned(value.substr(slash + 1));
}

std::optional<std::uint64_t> content_range_last(std::string_view value) {
  if (!printable_header(value) || !value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view second = value.substr(dash + 1);
  // Without a slash, find gives npos and substr keeps the rest, so "bytes 0-999" and "bytes
  // 0-999/5000" both yield 999.
  second = second.substr(0, second.find('/'));
  // A third "-" piece would make the split ambiguous; keep the second piece only.
  second = second.substr(0, second.find('-'));
  return base::parse_unsigned(second);
}

void ChunkList::insert(std::uint64_t index, ChunkBytes bytes) {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    // The reader and a prefetch may both fetch the same chunk; the first copy stays and keeps its
    // place in the order.
    if (e.index == index) return;
  }
  if (entries_.size() >= chunk_list_capacity) entries_.pop_front();
  entries_.push_back(Entry{index, std::move(bytes)});
}

ChunkBytes ChunkList::take(std::uint64_t index) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->index == index) {
      // Moving a hit to the back makes insert evict the chunk that has gone longest unused. List
      // and caller share the bytes, so a later eviction does not free them under the reader.
      Entry entry = std::move(*it);
      entries_.erase(it);
      entries_.push_back(entry);
      return entry.bytes;
    }
  }
  return nullptr;
}

bool ChunkList::contains(std::uint64_t index) {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.index == index; });
}

std::vector<std::uint64_t> ChunkList::indices() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (const Entry& e : entries_) out.push_back(e.index);
  return out;
}

base::Result<RangeBytes> fetch_range(const std::string& url, const std::string& auth, std::uint64_t first,
                                     std::uint64_t last) {
  RangeBytes out;
  out.bytes.reserve(last - first + 1);
  bool over = false;
  bool refused = false;
  http::Request request = range_request(url, auth, first, last);
  // Any other status is an error whatever its body: none of it is read.
  request.on_status = [&](long status) { refused = status != 206; };
  auto reply = http::perform(request, [&](std::string_view piece) {
    if (refused) return false;
    // Tested before appending, so the buffer never holds more than one chunk, however much the
    // server sends.
    if (out.bytes.size() + piece.size() > chunk_size) {
      over = true;
      return false;
    }
    out.bytes.insert(out.bytes.end(), piece.begin(), piece.end());
    return true;
  });
  if (!reply) {
    if (reply.error().head_received) return base::fail("range read failed: {}", reply.error().text);
    return base::fail("range request failed: {}", reply.error().text);
  }
  if (reply->status != 206) return base::fail("HTTP {} for range {}-{}", reply->status, first, last);
  if (over) return base::fail("range read failed: body exceeds {} bytes", chunk_size);
  if (reply->content_range) out.stated_last = content_range_last(*reply->content_range);
  return out;
}

void prefetch_chunk(std::string url, std::string auth, std::shared_ptr<ChunkList> chunks,
                    std::shared_ptr<InFlight> in_flight, std::uint64_t index, std::uint64_t total) {
  std::uint64_t first = index * chunk_size;
  std::uint64_t last = chunk_last(index, total);
  auto fetched = fetch_range(url, auth, first, last);
  // Only a whole chunk is kept: a short one would end the stream early, so
  // the reader fetches it itself and applies its short-read rules.
  if (fetched && fetched->bytes.size() == last - first + 1) {
    chunks->insert(index, std::make_shared<const std::vector<std::uint8_t>>(std::move(fetched->bytes)));
  }
  // Runs after success and failure alike: an index left behind would hold one of the four slots
  // and block that chunk's next prefetch. A whole chunk is stored before its index leaves the set.
  std::lock_guard lock(in_flight->mutex);
  in_flight->indices.erase(index);
}

base::Result<RangeReader> RangeReader::probe(std::string url, std::string auth, base::JobOwner* prefetch_owner) {
  http::Request request = range_request(url, auth, 0, 0);
  // Only the head counts: a server that ignores the range would otherwise
  // send the whole file, or a reply that never ends.
  auto reply = http::perform(request, [](std::string_view) { return false; });
  if (!reply) return base::fail("range probe failed: {}", reply.error().text);
  if (reply->status != 206) return base::fail("server does not support ranges (HTTP {})", reply->status);
  std::optional<std::uint64_t> total;
  if (reply->content_range) total = content_range_total(*reply->content_range);
  if (!total) return base::fail("missing Content-Range total");
  RangeReader reader;
  reader.url_ = std::move(url);
  reader.auth_ = std::move(auth);
  reader.chunks_ = std::make_shared<ChunkList>();
  reader.in_flight_ = std::make_shared<InFlight>();
  reader.prefetch_owner_ = prefetch_owner;
  reader.total_ = *total;
  return reader;
}

base::Result<RangeReader> open(const ServerAuth& session, std::string_view media_path,
                               base::JobOwner* prefetch_owner) {
  auto reader = RangeReader::probe(media_url(session, media_path), session.auth, prefetch_owner);
  if (!reader) return std::unexpected(reader.error().context("stream open failed"));
  return reader;
}

void RangeReader::start_prefetches(std::uint64_t index) {
  if (prefetch_owner_ == nullptr) return;
  for (std::uint64_t k = index + 1; k <= index + max_prefetches; ++k) {
    // The shift gives the last chunk's index: for 5,000,000 bytes, 4,999,999 >> 21 is 2, so a
    // reader at chunk 0 prefetches at most chunks 1 and 2.
    if (k > (total_ - 1) >> chunk_shift) break;
    if (chunks_->contains(k)) continue;
    {
      std::lock_guard lock(in_flight_->mutex);
      if (in_flight_->indices.size() >= max_prefetches || in_flight_->indices.contains(k)) continue;
      // Claimed before the job starts, because the job erases the index when it ends; claiming
      // afterwards could leave a stale entry.
      in_flight_->indices.insert(k);
    }
    // Started in the owner's own scope: dropping the stream leaves the fetch
    // running, since the server would otherwise see its request cut.
    base::JobHandle prefetch = prefetch_owner_->start(
        "range-prefetch",
        [url = url_, auth = auth_, chunks = chunks_, in_flight = in_flight_, k, total = total_](
            const base::CancelToken&) { prefetch_chunk(url, auth, chunks, in_flight, k, total); });
    if (prefetch) {
      prefetch.release();  // nothing but stopping the owner ends it
      continue;
    }
    // Nothing depends on a prefetch: the read fetches the chunk itself.
    std::lock_guard lock(in_flight_->mutex);
    in_flight_->indices.erase(k);
  }
}

base::Result<std::size_t> RangeReader::read(std::span<std::uint8_t> buffer) {
  if (base::current_job_cancelled()) return base::fail("cancelled");
  // Also keeps total_ - 1 from wrapping further down, since total_ is above zero past this line.
  if (buffer.empty() || pos_ >= total_) return 0;
  std::uint64_t index = pos_ >> chunk_shift;
  // The chunk in use is held outside the list, so consecutive reads within it need no lookup and
  // do not depend on its eviction.
  if (!current_ || current_->first != index) {
    ChunkBytes bytes = chunks_->take(index);
    if (!bytes) {
      std::uint64_t first = index * chunk_size;
      // Setting the low 21 bits gives the chunk's last byte: position 3,000,000 gives 4,194,303.
      // The request still begins at the chunk's start, so the stored chunk serves any offset.
      std::uint64_t last = std::min(total_ - 1, pos_ | (chunk_size - 1));
      auto fetched = fetch_range(url_, auth_, first, last);
      if (!fetched) return std::unexpected(fetched.error());
      std::uint64_t wanted = last - first + 1;
      std::uint64_t got = fetched->bytes.size();
      if (got != wanted) {
        // A short body is accepted only when the stated last byte matches what arrived: 1,000
        // bytes from 0 with a stated last of 999 shorten the stream to 1,000. Otherwise a cut
        // transfer would pass for the end of the file.
        if (got > 0 && fetched->stated_last && first + got - 1 == *fetched->stated_last) {
          total_ = first + got;  // the file ends here
        } else {
          return base::fail("short range read: {} of {} bytes", got, wanted);
        }
      }
      bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(fetched->bytes));
      chunks_->insert(index, bytes);
    }
    current_.emplace(index, std::move(bytes));
    start_prefetches(index);
    // total_ may just have shrunk to or below the position, and total_ - pos_ below would then
    // wrap.
    if (pos_ >= total_) return 0;
  }
  const std::vector<std::uint8_t>& chunk = *current_->second;
  std::uint64_t offset = pos_ & (chunk_size - 1);
  std::uint64_t available = chunk.size() > offset ? chunk.size() - offset : 0;
  // A read stops at the chunk's end, so it can return less than asked: at position 2,097,100 a
  // 4,096-byte buffer gets 52 bytes.
  std::uint64_t count = std::min({available, static_cast<std::uint64_t>(buffer.size()), total_ - pos_});
  std::memcpy(buffer.data(), chunk.data() + offset, count);
  pos_ += count;
  return static_cast<std::size_t>(count);
}

base::Result<std::uint64_t> RangeReader::seek(SeekFrom from, std::int64_t offset) {
  std::uint64_t base_pos = from == SeekFrom::start ? 0 : from == SeekFrom::end ? total_ : pos_;
  std::uint64_t target = 0;
  if (offset >= 0) {
    target = base_pos + static_cast<std::uint64_t>(offset);
    // An unsigned wrap shows as a target below its base; it is clamped to the largest position,
    // where reads return 0.
    if (target < base_pos) target = std::numeric_limits<std::uint64_t>::max();
  } else {
    // The smallest int64 cannot be negated within its type, so its magnitude, 2^63, is built as
    // the maximum plus one.
    std::uint64_t back = offset == std::numeric_limits<std::int64_t>::min()
                             ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                             : static_cast<std::uint64_t>(-offset);
    if (back > base_pos) return base::fail("seek before start");
    target = base_pos - back;
  }
  pos_ = target;
  return pos_;
}

}  // namespace api::range
