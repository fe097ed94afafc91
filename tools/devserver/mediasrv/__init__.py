"""Stand-in media server used by the client's tests, the benchmarks and the demo."""
