/*
 * Reads a torrent's info dictionary into a checked description of its name, files and pieces. The
 * bytes are decoded as one bencode value, then name, piece length, piece hashes and file list are
 * each validated, and the first problem ends the read with an error. Path parts are converted to
 * text before they are checked, so the checks see the same text that ends up in the paths. Last,
 * the file lengths are summed and must agree with the number of hashes.
 */
#include "torrent/info.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace torrent::info {

// Only the last piece may be shorter. With 16384-byte pieces and 40000 bytes in total, index 2
// starts at 32768 and has 7232 bytes, and index 3 gives 0. The index is widened first so that the
// product does not wrap at 32 bits.
std::uint64_t InfoDict::piece_len(std::uint32_t index) const {
  std::uint64_t start = static_cast<std::uint64_t>(index) * piece_length;
  if (start >= total_length) return 0;
  return std::min<std::uint64_t>(piece_length, total_length - start);
}

// Swaps bytes one for one, so the length stays the same. Empty text, "." and ".." come through
// unchanged and are left to check_component.
std::string sanitize_component(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\0' || c == '/' || c == '\\') c = '_';
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  auto bytes = as_bytes(text);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t c = bytes[i];
    std::uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xc0) {
      n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
      // for four. E2 82 AC gives 2, then 0x82, then 0x20ac.
      cp = c & (0x7f >> n);
      for (std::size_t k = 1; k < n && i + k < bytes.size(); ++k) cp = (cp << 6) | (bytes[i + k] & 0x3f);
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) out += fmt::format("\\u{{{:x}}}", cp);
        else out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

base::Result<void> check_component(std::string_view c) {
  // The explicit length of 3 keeps the zero byte in the set; without it the literal would end
  // before it.
  if (c.empty() || c == "." || c == ".." || c.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return base::fail("unsafe path component {}", debug_quote(c));
  return {};
}

std::string lossy_text(ByteView bytes) { return lossy_utf8(bytes); }

// The returned view points into `dict`, which must outlive it. A missing key and a value of
// another kind give the same error.
base::Result<ByteView> require_bytes(const bencode::Value& dict, std::string_view key) {
  const bencode::Value* v = dict.get(key);
  const bencode::Value::Bytes* b = v ? v->as_bytes() : nullptr;
  if (!b) return base::fail("missing or invalid {}", lossy_text(as_bytes(key)));
  return ByteView(*b);
}

base::Result<std::uint64_t> read_length(std::string_view label, const bencode::Value& value) {
  const auto* i = value.as_int();
  if (!i) return base::fail("{} is not an int", label);
  if (*i < 0) return base::fail("{} is negative", label);
  return static_cast<std::uint64_t>(*i);
}

base::Result<std::uint64_t> sum_lengths(const std::vector<FileEntry>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    // Compares with the room left, because the sum itself would wrap around before it could be
    // tested.
    if (f.length > std::numeric_limits<std::uint64_t>::max() - total)
      return base::fail("total file length overflows u64");
    total += f.length;
  }
  return total;
}

namespace {

// Two entries writing into one file (a repeated path, or a file used as
// another's folder) would corrupt both.
base::Result<void> check_distinct_paths(const std::vector<FileEntry>& files) {
  // The set holds views of the path strings in `files`, so the vector must not change while it is
  // in use.
  std::unordered_set<std::string_view> paths;
  paths.reserve(files.size());
  for (const FileEntry& f : files) {
    if (!paths.insert(f.path).second) return base::fail("colliding file path {}", debug_quote(f.path));
  }
  // A second pass, after all paths are known, so that order does not matter: "a/b" followed by "a"
  // is caught just like the reverse.
  for (const FileEntry& f : files) {
    std::string_view p = f.path;
    // Tests every folder above the file: for "x/y/z" first "x", then "x/y".
    for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
      if (paths.contains(p.substr(0, slash))) return base::fail("colliding file path {}", debug_quote(p.substr(0, slash)));
    }
  }
  return {};
}

base::Result<std::vector<FileEntry>> read_info_files(const bencode::Value& dict) {
  const bencode::Value* fv = dict.get("files");
  const bencode::Value::List* list = fv ? fv->as_list() : nullptr;
  if (!list) return base::fail("missing length or files");
  // Checked before the reserve, so the input cannot dictate a larger allocation.
  if (list->size() > max_files) return base::fail("too many files");
  std::vector<FileEntry> files;
  files.reserve(list->size());
  for (const auto& el : *list) {
    if (!el.as_dict()) return base::fail("file entry is not a dict");
    const bencode::Value* len = el.get("length");
    if (!len) return base::fail("file length missing");
    auto length = read_length("file length", *len);
    if (!length) return std::unexpected(length.error());
    const bencode::Value* pv = el.get("path");
    const bencode::Value::List* parts = pv ? pv->as_list() : nullptr;
    if (!parts) return base::fail("file path missing");
    if (parts->empty()) return base::fail("file path is empty");
    std::string path;
    for (const auto& part : *parts) {
      const auto* b = part.as_bytes();
      if (!b) return base::fail("file path component is not bytes");
      // Different invalid bytes can turn into the same replacement text, so entries that were
      // distinct in the input may collide here; check_distinct_paths sees the converted form and
      // refuses them.
      std::string comp = lossy_text(*b);
      if (auto ok = check_component(comp); !ok) return std::unexpected(ok.error());
      // No component can contain a slash after the check, so the joined path splits back into
      // exactly these parts.
      if (!path.empty()) path += '/';
      path += comp;
    }
    files.push_back(FileEntry{std::move(path), *length});
  }
  if (auto ok = check_distinct_paths(files); !ok) return std::unexpected(ok.error());
  return files;
}

}  // namespace

base::Result<InfoDict> read_info_dict(ByteView bytes) {
  auto value = bencode::decode_all(bytes);
  if (!value) return std::unexpected(value.error());
  const bencode::Value& d = *value;
  if (!d.as_dict()) return base::fail("info value is not a dict");
  InfoDict info;

  auto name = require_bytes(d, "name");
  if (!name) return std::unexpected(name.error());
  info.name = lossy_text(*name);
  if (auto ok = check_component(info.name); !ok) return std::unexpected(ok.error());

  const bencode::Value* pl = d.get("piece length");
  const auto* pli = pl ? pl->as_int() : nullptr;
  if (!pli) return base::fail("missing or invalid piece length");
  // The range check comes before the narrowing to 32 bits and also rules out zero, by which the
  // piece count below divides.
  if (*pli < min_piece_length || *pli > max_piece_length) return base::fail("piece length outside 16 KiB..=32 MiB");
  info.piece_length = static_cast<std::uint32_t>(*pli);

  auto pieces = require_bytes(d, "pieces");
  if (!pieces) return std::unexpected(pieces.error());
  if (pieces->size() % 20 != 0) return base::fail("pieces length is not a multiple of 20");
  std::size_t count = pieces->size() / 20;
  if (count > max_pieces) return base::fail("too many pieces");
  info.piece_hashes.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy_n(pieces->begin() + static_cast<std::ptrdiff_t>(i * 20), 20, info.piece_hashes[i].begin());

  // When both "length" and "files" are present, "length" decides and "files" is not read. The
  // single file takes the torrent's name as its path, which has been checked above.
  if (const bencode::Value* len = d.get("length")) {
    auto length = read_length("length", *len);
    if (!length) return std::unexpected(length.error());
    info.files.push_back(FileEntry{info.name, *length});
  } else {
    auto files = read_info_files(d);
    if (!files) return std::unexpected(files.error());
    info.files = std::move(*files);
  }
  if (info.files.size() > max_files) return base::fail("too many files");

  auto total = sum_lengths(info.files);
  if (!total) return std::unexpected(total.error());
  info.total_length = *total;

  // Rounds up without adding to the total, which could overflow: 40000 bytes in 16384-byte pieces
  // give 39999 / 16384 + 1 = 3, and exactly 32768 give 2. Zero is handled apart because
  // subtracting 1 would wrap; an empty torrent must have no hashes.
  std::uint64_t expected = info.total_length == 0 ? 0 : (info.total_length - 1) / info.piece_length + 1;
  if (count != expected) return base::fail("piece count mismatch: got {}, expected {}", count, expected);
  return info;
}

}  // namespace torrent::info
