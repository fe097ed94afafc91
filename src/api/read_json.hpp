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

#define ZUVFE_API_READS(T) extern template JsonResult<T> read_json<T>(std::string_view);
#define ZUVFE_API_READS_LIST(T) \
  ZUVFE_API_READS(T)            \
  extern template JsonResult<std::vector<T>> read_json<std::vector<T>>(std::string_view);
ZUVFE_API_READS_LIST(MovieEntry)
ZUVFE_API_READS_LIST(ShowEntry)
ZUVFE_API_READS_LIST(EpisodeEntry)
ZUVFE_API_READS_LIST(ArtistEntry)
ZUVFE_API_READS_LIST(AlbumEntry)
ZUVFE_API_READS_LIST(CreditEntry)
ZUVFE_API_READS_LIST(TitleSuggestion)
ZUVFE_API_READS_LIST(LibrarySearchHit)
ZUVFE_API_READS_LIST(ContinueWatchingItem)
ZUVFE_API_READS_LIST(UserEntry)
ZUVFE_API_READS_LIST(MbSearchResult)
ZUVFE_API_READS_LIST(TmdbSearchResult)
ZUVFE_API_READS_LIST(PendingUpload)
ZUVFE_API_READS(AlbumDetail)
ZUVFE_API_READS(RefreshEpisodesResult)
ZUVFE_API_READS(MeResponse)
ZUVFE_API_READS(TrackLyrics)
ZUVFE_API_READS(PersonResult)
ZUVFE_API_READS(DiscoverEntry)
ZUVFE_API_READS(DiscoverStats)
ZUVFE_API_READS(ForYouResponse)
ZUVFE_API_READS(ImportPreview)
ZUVFE_API_READS(AdminMediaList)
ZUVFE_API_READS(ZuvStats)
ZUVFE_API_READS(ReassignResult)
ZUVFE_API_READS(LoginResponse)
ZUVFE_API_READS(AccountsFile)
ZUVFE_API_READS(WordTimesCache)
ZUVFE_API_READS(JsonValue)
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
#undef ZUVFE_API_WRITES

}  // namespace api
