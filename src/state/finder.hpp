#pragma once
// The finder's state, messages, result sections and update rule: plain
// records and a pure function, so that an embedder holds and updates them
// without the view builders (views/finder.hpp draws them).
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace state {

struct FinderState {
  std::string query;
  std::size_t selected = 0;  // counted over all sections
  bool open = false;
};

namespace finder_msg {
struct Query { std::string text; };
struct Select { std::size_t index = 0; };
struct Open { std::size_t index = 0; };
struct Close {};
}  // namespace finder_msg
using FinderMsg = std::variant<finder_msg::Query, finder_msg::Select, finder_msg::Open, finder_msg::Close>;

struct FinderRow {
  std::string title, subtitle, note;
};

// One source's answer: none yet, a failure, or its rows.
struct FinderSection {
  struct Pending {};
  struct Failed {
    std::string source, error;
  };
  struct Results {
    std::string source;
    std::vector<FinderRow> rows;
  };
  std::variant<Pending, Failed, Results> v;
};

// What the embedder does after an update: nothing, search for the text, or act on the row.
struct FinderOutcome {
  struct None {};
  struct Search {
    std::string query;
  };
  struct Opened {
    std::size_t index = 0;
  };
  std::variant<None, Search, Opened> v;
};

// Applies a message to the finder: a new query resets the selection and asks
// for a search, opening a row closes the finder and names the row.
FinderOutcome finder_update(FinderState& state, FinderMsg msg);

}  // namespace state
