#pragma once
// Test speech models, made by the repository's model script once per build
// tree and script version (a tree that made one with an older script makes
// it again).
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace testkit {

// The model file of one mode of libs/local-stt/tests/make-test-whisper-model.py
// under $ZUVFE_BUILD_DIR/test-models; the script is found under
// $ZUVFE_SOURCE_DIR. A failed run leaves nothing behind, so the next test
// tries again instead of loading a truncated file.
base::Result<std::filesystem::path> speech_test_model(const std::string& mode);

}  // namespace testkit
