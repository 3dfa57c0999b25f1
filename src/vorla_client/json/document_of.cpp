// Documents of values built in code: the same cells a text would give, so
// that one set of readers serves both. Values may nest arbitrarily deep, so
// both walks keep their own stack.
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "vorla_client/json/document.hpp"

namespace vorla_client::json {

Document document_of(const Value& v) {
  // First the sizes, so that the arena never moves once strings point into it.
  std::size_t cells = 0;
  std::size_t bytes = 0;
  std::vector<const Value*> pending{&v};
  while (!pending.empty()) {
    const Value* x = pending.back();
    pending.pop_back();
    ++cells;
    if (x->is_string()) {
      bytes += x->as_string().size();
    } else if (x->is_array()) {
      for (const Value& item : x->as_array()) pending.push_back(&item);
    } else if (x->is_object()) {
      for (const Member& m : x->as_object()) {
        ++cells;
        bytes += m.name.size();
        pending.push_back(&m.value);
      }
    }
  }

  Document doc;
  doc.cells_ = std::make_unique_for_overwrite<Cell[]>(cells);
  doc.cell_capacity_ = cells;
  // Zeroed, with the slack the document's whole-word loads expect.
  doc.arena_capacity_ = bytes + 32;
  doc.arena_ = std::make_unique<char[]>(doc.arena_capacity_);
  Cell* out = doc.cells_.get();
  char* arena = doc.arena_.get();

  const auto put_string = [&](Kind kind, std::string_view s) {
    if (!s.empty()) std::memcpy(arena, s.data(), s.size());
    *out++ = Cell{cell_head(kind, s.size()), static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arena))};
    arena += s.size();
  };

  // Open containers: the value, the next entry to write, and its cell.
  struct Open {
    const Value* container;
    std::size_t next;
    Cell* cell;
  };
  std::vector<Open> open;
  const Value* x = &v;
  for (;;) {
    if (x != nullptr) {
      switch (x->kind()) {
        case Kind::Null:
          *out++ = Cell{cell_head(Kind::Null, 0), 0};
          break;
        case Kind::Bool:
          *out++ = Cell{cell_head(Kind::Bool, 0), x->as_bool() ? 1u : 0u};
          break;
        case Kind::Unsigned:
          *out++ = Cell{cell_head(Kind::Unsigned, 0), x->as_unsigned()};
          break;
        case Kind::Negative:
          *out++ = Cell{cell_head(Kind::Negative, 0), static_cast<std::uint64_t>(x->as_negative())};
          break;
        case Kind::Double:
          *out++ = Cell{cell_head(Kind::Double, 0), std::bit_cast<std::uint64_t>(x->as_double())};
          break;
        case Kind::String:
          put_string(Kind::String, x->as_string());
          break;
        case Kind::Array:
          open.push_back({x, 0, out});
          *out++ = Cell{cell_head(Kind::Array, x->as_array().size()), 0};
          break;
        case Kind::Object:
          open.push_back({x, 0, out});
          *out++ = Cell{cell_head(Kind::Object, x->as_object().size()), 0};
          break;
      }
    }
    // The next entry of the innermost open container, closing the finished.
    x = nullptr;
    while (!open.empty() && x == nullptr) {
      Open& top = open.back();
      if (top.container->is_array() && top.next < top.container->as_array().size()) {
        x = &top.container->as_array()[top.next++];
      } else if (top.container->is_object() && top.next < top.container->as_object().size()) {
        const Member& m = top.container->as_object()[top.next++];
        put_string(Kind::String, m.name);
        x = &m.value;
      } else {
        top.cell->payload = static_cast<std::uint64_t>(out - top.cell);
        open.pop_back();
      }
    }
    if (x == nullptr) break;
  }
  doc.count_ = cells;
  return doc;
}

}  // namespace vorla_client::json
