#pragma once
// Reading a whole reply body or state file into a typed record, and writing
// request bodies. The instances below are the ones the client uses; others
// can be made by including "api/records/tables.hpp" and "api/json/codec.hpp".
#include <string>
#include <string_view>
#include <vector>

#include "api/accounts/records.hpp"
#include "api/json/error.hpp"
#include "api/json/value.hpp"
#include "api/records/bodies.hpp"
#include "api/records/discover.hpp"
#include "api/records/imports.hpp"
#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "api/records/people.hpp"
#include "api/records/stats.hpp"

namespace api {

// Reads one JSON value of type T from the whole text; only whitespace may follow.
template <class T>
JsonResult<T> read_json(std::string_view text);

// Writes a request body: two-space indentation, keys in declaration order, no final newline.
template <class T>
std::string write_json(const T& body);

// Reads a JSON array element by element, keeping the elements that read as T
// and dropping the others. Fails only when the text is not a JSON array.
template <class T>
JsonResult<std::vector<T>> read_json_list_lenient(std::string_view text);

// Every record type the client reads, once: LIST(T) for types also read as a
// list, ONE(T) for the rest. Used for the explicit instantiations.
#define ZUVFE_API_RECORD_TYPES(LIST, ONE) \
  LIST(MovieEntry) \
  LIST(ShowEntry) \
  LIST(EpisodeEntry) \
  LIST(ArtistEntry) \
  LIST(AlbumEntry) \
  LIST(CreditEntry) \
  LIST(TitleSuggestion) \
  LIST(LibrarySearchHit) \
  LIST(ContinueWatchingItem) \
  LIST(UserEntry) \
  LIST(MbSearchResult) \
  LIST(TmdbSearchResult) \
  LIST(PendingUpload) \
  ONE(AlbumDetail) \
  ONE(RefreshEpisodesResult) \
  ONE(MeResponse) \
  ONE(TrackLyrics) \
  ONE(PersonResult) \
  ONE(DiscoverEntry) \
  ONE(DiscoverStats) \
  ONE(ForYouResponse) \
  ONE(ImportPreview) \
  ONE(AdminMediaList) \
  ONE(ZuvStats) \
  ONE(ReassignResult) \
  ONE(LoginResponse) \
  ONE(AccountsFile) \
  ONE(WordTimesCache) \
  ONE(JsonValue)

#define ZUVFE_API_READS(T) extern template JsonResult<T> read_json<T>(std::string_view);
#define ZUVFE_API_READS_LIST(T) \
  ZUVFE_API_READS(T)            \
  extern template JsonResult<std::vector<T>> read_json<std::vector<T>>(std::string_view);
ZUVFE_API_RECORD_TYPES(ZUVFE_API_READS_LIST, ZUVFE_API_READS)
#undef ZUVFE_API_READS_LIST
#undef ZUVFE_API_READS

extern template JsonResult<std::vector<PendingUpload>> read_json_list_lenient<PendingUpload>(std::string_view);

#define ZUVFE_API_WRITES(T) extern template std::string write_json<T>(const T&);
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
#undef ZUVFE_API_WRITES

}  // namespace api
