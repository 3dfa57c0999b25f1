// The JSON document value: null, boolean, three kinds of number (unsigned
// and negative 64-bit integers, double), text, array, and object whose
// members keep document order and have unique names.
//
// Values own their trees. Copy, comparison and destruction work without
// recursion, so a value built arbitrarily deep (from Python, say) cannot
// exhaust the stack.
//
//   json::Object o;
//   o.insert_or_assign("name", "orders");
//   o.insert_or_assign("size", 3);
//   json::Value doc(std::move(o));
//   if (const json::Value* size = doc.as_object().find("size")) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorla_client::json {

class Value;
struct Member;
using Array = std::vector<Value>;

// Members in insertion order with unique names. Large objects keep a hash
// index of their names so that building one stays linear.
class Object {
 public:
  // Defined below, where Member is complete.
  Object() noexcept;
  Object(const Object& other);
  Object(Object&&) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void reserve(std::size_t n);

  std::vector<Member>::iterator begin() noexcept;
  std::vector<Member>::iterator end() noexcept;
  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;
  Member& operator[](std::size_t i) noexcept;
  const Member& operator[](std::size_t i) const noexcept;

  // The member's value, or null when there is no member of that name.
  Value* find(std::string_view name) noexcept;
  const Value* find(std::string_view name) const noexcept;
  // Position of the member, or size() when absent.
  std::size_t index_of(std::string_view name) const noexcept;

  // A new name is appended; an existing one keeps its place and takes the
  // new value. Returns the stored value.
  Value& insert_or_assign(std::string name, Value value);
  // The same, for callers that hand both over (no intermediate moves).
  Value& emplace(std::string&& name, Value&& value);
  // Removes the member and gives its value back (null when absent).
  Value take(std::string_view name);
  // The members, for callers that consume the object member by member.
  std::vector<Member> release_members() &&;

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Value;
  friend struct Tree;
  friend struct DocumentConversion;
  void index_new_member();
  void rebuild_index();

  std::vector<Member> members_;
  // Open-addressed table of member positions + 1 (0 = empty slot), built
  // once the object outgrows a linear scan.
  std::unique_ptr<std::vector<std::uint32_t>> index_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Double, String, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}     // NOLINT: null literal reads naturally
  Value(bool b) noexcept : data_(b) {}  // NOLINT
  // Any integer: non-negative values are unsigned, the rest negative.
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
  noexcept {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_.template emplace<Negative>(Negative{static_cast<std::int64_t>(i)});
        return;
      }
    }
    data_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
  }
  Value(double d) noexcept : data_(d) {}                  // NOLINT
  Value(std::string s) noexcept : data_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}    // NOLINT
  Value(const char* s) : data_(std::string(s)) {}         // NOLINT
  Value(Array a) noexcept : data_(std::move(a)) {}        // NOLINT
  Value(Object o) noexcept : data_(std::move(o)) {}       // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (is_array() || is_object()) release_children();
  }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
  bool is_negative() const noexcept { return kind() == Kind::Negative; }
  bool is_integer() const noexcept { return is_unsigned() || is_negative(); }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors: the kind must match.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<Negative>(data_).value; }
  double as_double() const { return std::get<double>(data_); }
  // Any number as the nearest double.
  double to_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Explicit number kinds, for callers that hold the classification.
  static Value from_unsigned(std::uint64_t u) noexcept { return Value(u); }
  // `i` must be below zero.
  static Value from_negative(std::int64_t i) noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Object;
  friend struct Tree;
  struct Negative {
    std::int64_t value;
    bool operator==(const Negative&) const = default;
  };
  bool has_nested_containers() const noexcept;
  void release_children() noexcept;

  std::variant<std::monostate, bool, std::uint64_t, Negative, double, std::string, Array, Object>
      data_;
};

struct Member {
  Member() = default;
  template <class N, class V>
  Member(N&& member_name, V&& member_value)
      : name(std::forward<N>(member_name)), value(std::forward<V>(member_value)) {}

  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object() noexcept = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const noexcept {
  return members_.size();
}
inline bool Object::empty() const noexcept {
  return members_.empty();
}
inline void Object::reserve(std::size_t n) {
  members_.reserve(n);
}
inline std::vector<Member>::iterator Object::begin() noexcept {
  return members_.begin();
}
inline std::vector<Member>::iterator Object::end() noexcept {
  return members_.end();
}
inline std::vector<Member>::const_iterator Object::begin() const noexcept {
  return members_.begin();
}
inline std::vector<Member>::const_iterator Object::end() const noexcept {
  return members_.end();
}
inline Member& Object::operator[](std::size_t i) noexcept {
  return members_[i];
}
inline const Member& Object::operator[](std::size_t i) const noexcept {
  return members_[i];
}

}  // namespace vorla_client::json
