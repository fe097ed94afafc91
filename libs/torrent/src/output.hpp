#pragma once
// The payload mapped onto files under the download folder, and the writing
// of verified pieces into them.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "torrent/info.hpp"
#include "torrent/net.hpp"

namespace torrent::info {

struct OutputFile {
  std::filesystem::path path;
  std::uint64_t offset = 0;  // of the file's first byte in the payload
  std::uint64_t length = 0;
  net::Fd file;              // open for reading and writing
};

// Creates the folders and files of the torrent below `destination` and
// returns them open, in the info dictionary's order.
base::Result<std::vector<OutputFile>> file_layout(const InfoDict& info, const std::filesystem::path& destination);

}  // namespace torrent::info

namespace torrent::pieces {

// Writes one verified piece; the caller holds the lock of `files`.
base::Result<void> write_piece(std::vector<info::OutputFile>& files, const info::InfoDict& info, std::uint32_t index,
                               ByteView data);

}  // namespace torrent::pieces
