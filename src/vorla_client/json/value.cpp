/*
 * Copies, compares and releases JSON trees, and keeps the name lookup of objects. Copying and
 * comparing push the children still to be handled onto a list and loop until it is empty, so tree
 * depth costs heap rather than stack. Destruction recurses for a bounded number of levels and then
 * switches to such a list. Objects store their members in a vector in document order; once there
 * are enough of them, a hash table maps names to positions, and whatever adds or shifts members
 * has to bring that table up to date.
 */
#include "vorla_client/json/value.hpp"

#include <cassert>
#include <cstring>
#include <functional>

namespace vorla_client::json {

// Whole-tree operations, each with an explicit work list instead of
// recursion.
struct Tree {
  // `src` is a non-empty container and `dst` already holds an empty one of the same kind, so the
  // job only has to fill in the children.
  struct CopyJob {
    const Value* src;
    Value* dst;
  };
  using CopyJobs = std::vector<CopyJob>;

  static bool is_container(const Value& v) noexcept {
    return v.kind() == Value::Kind::Array || v.kind() == Value::Kind::Object;
  }
  static bool is_nonempty_container(const Value& v) noexcept {
    if (const auto* a = std::get_if<Array>(&v.data_)) return !a->empty();
    if (const auto* o = std::get_if<Object>(&v.data_)) return !o->empty();
    return false;
  }

  // Copies one element: a scalar or empty container at once, a non-empty
  // container as an empty shell filled by a later job.
  static void copy_one(const Value& src, Value& dst, CopyJobs& jobs) {
    if (!is_nonempty_container(src)) {
      dst.data_ = src.data_;
    } else if (src.is_array()) {
      dst.data_.emplace<Array>();
      jobs.push_back({&src, &dst});
    } else {
      dst.data_.emplace<Object>();
      jobs.push_back({&src, &dst});
    }
  }

  static void copy_members(const Array& src, Array& dst, CopyJobs& jobs) {
    // Sized once: the jobs hold pointers into `dst`.
    dst.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) copy_one(src[i], dst[i], jobs);
  }

  static void copy_members(const Object& src, Object& dst, CopyJobs& jobs) {
    dst.members_.resize(src.members_.size());
    for (std::size_t i = 0; i < src.members_.size(); ++i) {
      dst.members_[i].name = src.members_[i].name;
      copy_one(src.members_[i].value, dst.members_[i].value, jobs);
    }
    // Slots depend only on names and positions, so the table can be built now, while nested values
    // are still empty shells.
    if (src.index_) dst.rebuild_index();
  }

  static void run_copy_jobs(CopyJobs& jobs) {
    while (!jobs.empty()) {
      // Taken by value: copy_members pushes onto `jobs`, which may reallocate it.
      const CopyJob job = jobs.back();
      jobs.pop_back();
      if (job.src->is_array()) {
        copy_members(job.src->as_array(), job.dst->as_array(), jobs);
      } else {
        copy_members(job.src->as_object(), job.dst->as_object(), jobs);
      }
    }
  }

  // Moves every non-empty container child of `v` to `pending`, so that `v`
  // itself can be released without descending.
  static void detach_nested(Value& v, std::vector<Value>& pending) {
    // A moved-from child stays in place as a container without elements, so destroying `v`
    // afterwards goes no deeper than its direct children.
    if (auto* a = std::get_if<Array>(&v.data_)) {
      for (Value& child : *a) {
        if (is_nonempty_container(child)) pending.push_back(std::move(child));
      }
    } else if (auto* o = std::get_if<Object>(&v.data_)) {
      for (Member& m : o->members_) {
        if (is_nonempty_container(m.value)) pending.push_back(std::move(m.value));
      }
    }
  }

  static void teardown(Value& root) {
    std::vector<Value> pending;
    detach_nested(root, pending);
    while (!pending.empty()) {
      // `v` dies at the end of each round, after its nested containers have moved to `pending`, so
      // its destructor finds only scalars and empty containers.
      Value v = std::move(pending.back());
      pending.pop_back();
      detach_nested(v, pending);
    }
  }

  using ComparePairs = std::vector<std::pair<const Value*, const Value*>>;

  // Compares one level; pushes child pairs that still need comparing.
  static bool equal_level(const Value& a, const Value& b, ComparePairs& pairs) {
    // The kind is part of the value: unsigned 1 and double 1.0 are unequal.
    if (a.data_.index() != b.data_.index()) return false;
    if (const auto* aa = std::get_if<Array>(&a.data_)) {
      const Array& bb = b.as_array();
      if (aa->size() != bb.size()) return false;
      for (std::size_t i = 0; i < aa->size(); ++i) pairs.emplace_back(&(*aa)[i], &bb[i]);
      return true;
    }
    if (const auto* ao = std::get_if<Object>(&a.data_))
      return equal_members(*ao, b.as_object(), pairs);
    // Only scalars get here, so the variant's own comparison cannot descend. Doubles follow the
    // language: NaN differs from itself, and -0.0 equals 0.0.
    return a.data_ == b.data_;
  }

  // Compares by position, so two objects with the same members in a different order are unequal.
  static bool equal_members(const Object& a, const Object& b, ComparePairs& pairs) {
    if (a.members_.size() != b.members_.size()) return false;
    for (std::size_t i = 0; i < a.members_.size(); ++i) {
      if (a.members_[i].name != b.members_[i].name) return false;
      pairs.emplace_back(&a.members_[i].value, &b.members_[i].value);
    }
    return true;
  }

  static bool run_compare(ComparePairs& pairs) {
    while (!pairs.empty()) {
      const auto [a, b] = pairs.back();
      pairs.pop_back();
      if (!equal_level(*a, *b, pairs)) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Value

Value::Value(const Value& other) {
  if (!Tree::is_nonempty_container(other)) {
    data_ = other.data_;
    return;
  }
  Tree::CopyJobs jobs;
  Tree::copy_one(other, *this, jobs);
  Tree::run_copy_jobs(jobs);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is complete before this value changes, so `other` may be a part of this tree, and a
    // failed allocation leaves the old content intact. The old tree is released with `copy`.
    Value copy(other);
    data_.swap(copy.data_);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Through a temporary: `other` may live inside this value.
  Value moved(std::move(other));
  data_.swap(moved.data_);
  return *this;
}

namespace {
// Nesting that destruction follows by plain recursion (fast, no list);
// deeper trees are released from a work list.
constexpr int kRecursiveReleaseDepth = 64;
// Counts the release_children calls now active on this thread, across all values. In a chain of
// 100 nested arrays, the first 64 release by recursion; the 65th finds the count at 64 and hands
// what lies below it to Tree::teardown.
thread_local int release_depth = 0;
}  // namespace

void Value::release_children() noexcept {
  if (release_depth < kRecursiveReleaseDepth) {
    ++release_depth;
    data_.emplace<std::monostate>();  // releases the children, one level deeper
    --release_depth;
  } else if (has_nested_containers()) {
    // Only the nested containers are emptied here; the variant's destructor then frees this level,
    // which has become shallow.
    Tree::teardown(*this);
  }
}

bool Value::has_nested_containers() const noexcept {
  if (const auto* a = std::get_if<Array>(&data_)) {
    for (const Value& child : *a) {
      if (Tree::is_nonempty_container(child)) return true;
    }
  } else if (const auto* o = std::get_if<Object>(&data_)) {
    for (const Member& m : o->members_) {
      if (Tree::is_nonempty_container(m.value)) return true;
    }
  }
  return false;
}

Value Value::from_negative(std::int64_t i) noexcept {
  // Equality compares kinds, so a non-negative number stored as Negative would never equal the
  // same number stored as Unsigned.
  assert(i < 0);
  Value v;
  v.data_.emplace<Negative>(Negative{i});
  return v;
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Negative:
      return static_cast<double>(as_negative());
    default:
      // A value that is not a number ends up here too, and std::get throws
      // std::bad_variant_access.
      return as_double();
  }
}

bool operator==(const Value& a, const Value& b) {
  Tree::ComparePairs pairs;
  if (!Tree::equal_level(a, b, pairs)) return false;
  return Tree::run_compare(pairs);
}

// ---------------------------------------------------------------------------
// Object

namespace {
// Below this many members a linear scan beats hashing.
constexpr std::size_t kIndexFrom = 16;

std::size_t name_hash(std::string_view name) noexcept {
  return std::hash<std::string_view>{}(name);
}
}  // namespace

Object::Object(const Object& other) {
  Tree::CopyJobs jobs;
  Tree::copy_members(other, *this, jobs);
  Tree::run_copy_jobs(jobs);
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other);
    std::swap(members_, copy.members_);
    std::swap(index_, copy.index_);
  }
  return *this;
}

Object::~Object() = default;

bool operator==(const Object& a, const Object& b) {
  Tree::ComparePairs pairs;
  if (!Tree::equal_members(a, b, pairs)) return false;
  return Tree::run_compare(pairs);
}

std::size_t Object::index_of(std::string_view name) const noexcept {
  if (!index_) {
    // Length and first byte first: most names differ there.
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const std::string& m = members_[i].name;
      if (m.size() == n &&
          (n == 0 || (m[0] == name[0] && std::memcmp(m.data(), name.data(), n) == 0))) {
        return i;
      }
    }
    return members_.size();
  }
  const std::vector<std::uint32_t>& table = *index_;
  // Table sizes are powers of two, so the mask wraps a slot number around. The probe ends because
  // at least half of the slots stay empty.
  const std::size_t mask = table.size() - 1;
  for (std::size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = table[slot];
    if (entry == 0) return members_.size();
    if (members_[entry - 1].name == name) return entry - 1;
  }
}

// The pointer refers into the member vector, so adding or taking members can invalidate it.
Value* Object::find(std::string_view name) noexcept {
  const std::size_t i = index_of(name);
  return i < members_.size() ? &members_[i].value : nullptr;
}

const Value* Object::find(std::string_view name) const noexcept {
  const std::size_t i = index_of(name);
  return i < members_.size() ? &members_[i].value : nullptr;
}

Value& Object::insert_or_assign(std::string name, Value value) {
  return emplace(std::move(name), std::move(value));
}

Value& Object::emplace(std::string&& name, Value&& value) {
  const std::size_t i = index_of(name);
  if (i < members_.size()) {
    // The position and the stored name stay the same, so the table needs no change; `name` is not
    // moved from.
    members_[i].value = std::move(value);
    return members_[i].value;
  }
  members_.emplace_back(std::move(name), std::move(value));
  // Has to follow the append, as it reads the name and position of the last member.
  index_new_member();
  return members_.back().value;
}

Value Object::take(std::string_view name) {
  const std::size_t i = index_of(name);
  if (i == members_.size()) return Value();
  Value out = std::move(members_[i].value);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
  // Erasing shifts every later member down by one, which makes their table entries stale. Taking
  // from an indexed object therefore costs time linear in its size.
  if (index_) rebuild_index();
  return out;
}

std::vector<Member> Object::release_members() && {
  // Without its table the emptied object stays consistent: a lookup scans no members instead of
  // following old positions.
  index_.reset();
  return std::move(members_);
}

void Object::index_new_member() {
  if (!index_) {
    if (members_.size() >= kIndexFrom) rebuild_index();
    return;
  }
  std::vector<std::uint32_t>& table = *index_;
  // Keeps the table at most half full: 64 slots serve up to 32 members, and the 33rd triggers a
  // rebuild with 256.
  if (members_.size() * 2 > table.size()) {
    rebuild_index();
    return;
  }
  const std::size_t mask = table.size() - 1;
  std::size_t slot = name_hash(members_.back().name) & mask;
  while (table[slot] != 0) slot = (slot + 1) & mask;
  // The size after the append is the new member's position plus one, the form in which entries are
  // stored.
  table[slot] = static_cast<std::uint32_t>(members_.size());
}

void Object::rebuild_index() {
  if (members_.size() < kIndexFrom) {
    index_.reset();
    return;
  }
  // At least four slots per member: 16 members get 64 slots, 17 get 128. The spare room lets many
  // appends pass before the next rebuild.
  std::size_t capacity = 64;
  while (capacity < members_.size() * 4) capacity *= 2;
  if (!index_) index_ = std::make_unique<std::vector<std::uint32_t>>();
  std::vector<std::uint32_t>& table = *index_;
  table.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    std::size_t slot = name_hash(members_[i].name) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace vorla_client::json
