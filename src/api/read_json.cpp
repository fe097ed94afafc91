/*
 * Gives the JSON templates their bodies and instantiates them for a fixed set of record types, so
 * users of the header need not compile the codec for these. Strict reading and writing pass
 * straight to the codec, while the lenient list reader first splits the array into element spans
 * and then reads each span on its own.
 */
#include "api/read_json.hpp"

#include "api/json/codec.hpp"
#include "api/records/tables.hpp"

namespace api {

template <class T>
JsonResult<T> read_json(std::string_view text) {
  return json::read_whole<T>(text);
}

template <class T>
std::string write_json(const T& body) {
  return json::write_whole(body);
}

template <class T>
JsonResult<std::vector<T>> read_json_list_lenient(std::string_view text) {
  // The array's own syntax is checked first; each element's span is then read
  // on its own, so one element of the wrong shape costs only that element.
  json::Reader r(text);
  std::vector<std::string_view> spans;
  r.skip_ws();
  if (r.eof() || r.peek() != '[') {
    r.mismatch("a sequence");
    return std::unexpected(r.error());
  }
  if (!r.enter()) return std::unexpected(r.error());
  bool first = true;
  while (true) {
    const int step = r.next_element(first);
    if (step < 0) return std::unexpected(r.error());
    if (step == 0) break;
    const std::size_t start = r.pos();
    // The skip knows nothing of T, so a syntax error in an element fails the whole list, while a
    // wrong shape surfaces only in the second loop.
    if (!r.skip_value()) return std::unexpected(r.error());
    spans.push_back(text.substr(start, r.pos() - start));
  }
  r.skip_ws();
  if (!r.eof()) {
    r.fail_after_char("trailing characters");
    return std::unexpected(r.error());
  }
  std::vector<T> out;
  for (const std::string_view span : spans) {
    // A failed element's error is discarded: if the second of three has the wrong shape, out holds
    // the first and third.
    if (auto item = json::read_whole<T>(span)) out.push_back(std::move(*item));
  }
  return out;
}

#define ZUVFE_API_READS(T) template JsonResult<T> read_json<T>(std::string_view);
#define ZUVFE_API_READS_LIST(T) \
  ZUVFE_API_READS(T)            \
  template JsonResult<std::vector<T>> read_json<std::vector<T>>(std::string_view);
ZUVFE_API_RECORD_TYPES(ZUVFE_API_READS_LIST, ZUVFE_API_READS)

template JsonResult<std::vector<PendingUpload>> read_json_list_lenient<PendingUpload>(std::string_view);

// Keep in step with the header's extern list: a type declared there but absent here can compile
// and then fail to link.
#define ZUVFE_API_WRITES(T) template std::string write_json<T>(const T&);
ZUVFE_API_WRITES(LoginRequest)
ZUVFE_API_WRITES(RegisterRequest)
ZUVFE_API_WRITES(UpdateUserRequest)
ZUVFE_API_WRITES(BulkSyncRequest)
ZUVFE_API_WRITES(WordTimesBody)
ZUVFE_API_WRITES(TmdbMatchBody)
ZUVFE_API_WRITES(MbidMatchBody)
ZUVFE_API_WRITES(ReassignEpisodeBody)
ZUVFE_API_WRITES(AccountsFile)
ZUVFE_API_WRITES(std::vector<PendingUpload>)

}  // namespace api
