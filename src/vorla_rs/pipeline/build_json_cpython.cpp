// CPython's road of build_json's text (build_json_road.hpp): the build
// gives this file to CPython's modules only. A text that is ASCII needs no
// decoding: all but small ones are written straight into the str, small
// ones are copied into it from the buffer.
#include <cstring>
#include <string_view>
#include <utility>

#include "vorla_rs/pipeline/build_json_road.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::CPython, "CPython's road only");

using bind::Ref;

namespace {

// A str as the buffer of its own text: the writer writes into the str's
// characters as long as the text is ASCII, and the str is cut to the
// text's length at the end, so that the text is never copied. A text that
// is not ASCII is decoded from those bytes into a new str.
class StrBuffer final : public vorla_client::json::TextBuffer {
 public:
  std::size_t size() const noexcept override { return size_; }
  char* reserve(std::size_t keep, std::size_t need, std::size_t& capacity) override {
    (void)keep;  // the str keeps its characters when resized
    if (need > capacity_) {
      const std::size_t grown_capacity = grown(capacity_, need);
      if (str_) {
        resize(grown_capacity);
      } else {
        str_ = bind::check(PyUnicode_New(static_cast<Py_ssize_t>(grown_capacity), 127));
      }
      capacity_ = grown_capacity;
    }
    capacity = capacity_;
    return data();
  }
  void settle(std::size_t n) noexcept override { size_ = n; }
  void clear() noexcept override {
    size_ = 0;
    non_ascii = false;
  }

  // The text as a str.
  Ref take() {
    if (!str_) return bind::to_py(std::string_view());
    if (non_ascii) return bind::to_py(std::string_view(data(), size_));
    resize(size_);
    capacity_ = 0;
    return std::move(str_);
  }

 private:
  char* data() const noexcept { return static_cast<char*>(PyUnicode_DATA(str_.get())); }
  // A str just made and not yet shared can be resized in place; on failure
  // it is left as it was.
  void resize(std::size_t n) {
    PyObject* str = str_.release();
    const int rc = PyUnicode_Resize(&str, static_cast<Py_ssize_t>(n));
    str_ = Ref::steal(str);
    bind::check(rc);
  }

  Ref str_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

// Texts past a few dozen kilobytes go straight into the str: the text is
// then written once, where a buffer would add a copy of all of it (with the
// whole text moved through the cache twice more; measured 6-15 % of the
// call from 100 to 10,000 operations). Small ones go through the reused
// buffer and one copy, which spares them the str's resize. The str's room
// is first made for the size of the last text, with some to spare: the
// writer asks ahead for the worst case of each string, and a last request
// just past the room would move the whole text.
Ref road::written_into_str(vorla_client::dsl::TableBuilder& pipeline, std::size_t& last_size,
                           WriteNodeList write) {
  constexpr std::size_t kDirectText = std::size_t{64} << 10;
  if (last_size <= kDirectText) return {};
  StrBuffer buffer;
  std::size_t capacity = 0;
  buffer.reserve(0, last_size + last_size / 16 + 4096, capacity);
  write(buffer, pipeline);
  last_size = buffer.size();
  return buffer.take();
}

Ref road::str_of(const vorla_client::json::ByteBuffer& text) {
  if (text.non_ascii) return bind::to_py(text.view());
  Ref str = bind::check(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
  std::memcpy(PyUnicode_DATA(str.get()), text.data(), text.size());
  return str;
}

}  // namespace vorla_rs
