#pragma once
// The clipboard as the runtime uses it: three operations (read text, write
// text, read an image), each behind its own process-wide lock with its own
// lazily created handle. A handle that failed is thrown away so the next call
// starts afresh; an operation whose handle threw is poisoned for good.
//
// Where the handles come from is a platform choice: the in-process clipboard
// (the default, used in terminal mode and by tests) or the system clipboard
// of a window (`use_system`). Choosing a source starts every operation afresh.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ui::runtime::clipboard {

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// One platform clipboard connection.
class Handle {
public:
  virtual ~Handle() = default;
  virtual base::Result<std::string> get_text() = 0;
  virtual base::Result<void> set_text(std::string_view text) = 0;
  virtual base::Result<Image> get_image() = 0;
};

using Factory = std::function<base::Result<std::unique_ptr<Handle>>()>;

// Handles of the in-process clipboard; all share one store.
void use_in_process();
// Handles of the window system's clipboard (needs a display).
void use_system();
// Any other source of handles.
void use_factory(Factory factory);

// The in-process store, for the terminal and for tests: what the next read
// returns (none reads as "clipboard is empty").
void set_in_process_text(std::optional<std::string> text);
std::optional<std::string> in_process_text();

base::Result<std::string> get();
base::Result<std::string> get_text();
// None on success, else the error.
std::optional<base::Error> set(std::string_view text);
// set with the error dropped.
void set_text(std::string_view text);
base::Result<Image> get_image();

// The system clipboard's handles.
base::Result<std::unique_ptr<Handle>> open_system_handle();

}  // namespace ui::runtime::clipboard
