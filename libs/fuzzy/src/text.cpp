/*
 * Decodes UTF-8 one character at a time and lower-cases either a single character or a whole text.
 * Only the whole-text form sees neighbouring characters, so its result can differ from
 * lower-casing each character alone.
 */
#include "fuzzy/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace fuzzy::text {

Decoded decode(std::string_view s, std::size_t pos) {
  const base::utf8::Step st = base::utf8::step_at(s, pos);
  // The cast keeps the byte in 0 to 255, so 0xFF becomes 0x1100FF. A length of 1 lets callers
  // resume at the very next byte.
  if (!st.valid) return {kIllFormedBase + static_cast<unsigned char>(s[pos]), 1};
  return {st.code_point, st.length};
}

std::size_t lower_char(char32_t cp, char32_t out[2]) {
  if (cp < 0x80) {
    out[0] = cp >= U'A' && cp <= U'Z' ? cp + 32 : cp;
    return 1;
  }
  // These values lie outside Unicode, so they bypass the ICU lookup.
  if (cp >= kIllFormedBase) {
    out[0] = cp;
    return 1;
  }
  // The one character whose context-free lower case is two characters.
  if (cp == 0x130) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
  return 1;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (const char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())),
                            sink, nullptr, err);
  // If ICU fails, the caller gets the text in its original case.
  if (U_FAILURE(err)) return std::string(s);
  return out;
}

}  // namespace fuzzy::text
