#pragma once
// Ports for the peers a test starts (trackers, seeders, servers).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// `n` distinct loopback ports, each free for TCP and UDP when chosen. They lie
// below the kernel's ephemeral range, so the outgoing connections of tests
// running beside this one cannot take them before the peer binds.
std::vector<std::uint16_t> free_ports(std::size_t n);

}  // namespace testkit
