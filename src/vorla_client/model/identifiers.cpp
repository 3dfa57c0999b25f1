/*
 * Manages the shared blocks behind identifier texts and builds the diagnostic forms of names,
 * references and join modes. The reference form is composed from the forms of its two names.
 */
#include "vorla_client/model/identifiers.hpp"

#include <cstring>
#include <new>

#include "vorla_base/text_escape.hpp"

namespace vorla_client {

using vorla_base::append_quoted_literal;

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  // Header and characters share one allocation, which is why chars() starts right behind the
  // Block. No terminator is stored; size alone marks the end.
  void* memory = ::operator new(sizeof(Block) + text.size());
  block_ = new (memory) Block{{1}, text.size()};
  std::memcpy(block_->chars(), text.data(), text.size());
}

void SharedText::release() noexcept {
  if (!block_) return;
  // acq_rel: the last holder must see every other holder's reads finished.
  if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last share.
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

std::optional<JoinMode> join_mode_from_name(std::string_view name) {
  // Relies on the names standing in enumerator order.
  for (std::size_t i = 0; i < std::size(kJoinModeNames); ++i) {
    if (kJoinModeNames[i] == name) return static_cast<JoinMode>(i);
  }
  return std::nullopt;
}

void append_debug(std::string& out, std::string_view type_name, bool named_field,
                  std::string_view text) {
  out += type_name;
  out += named_field ? " { name: " : "(";
  append_quoted_literal(out, text);
  out += named_field ? " }" : ")";
}

void append_debug(std::string& out, const ValueNodeRef& ref) {
  out += "NodeRef(";
  append_debug(out, ref.node);
  out += ", ";
  append_debug(out, ref.column);
  out += ')';
}

void append_debug(std::string& out, JoinMode mode) {
  out += join_mode_name(mode);
}

std::size_t hash_text(std::string_view text) noexcept {
  return std::hash<std::string_view>{}(text);
}

}  // namespace vorla_client
