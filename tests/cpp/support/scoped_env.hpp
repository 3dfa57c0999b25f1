// An environment variable set for one test, restored afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorla_test {

class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive this object; a string literal
  // does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before set runs, since changing the environment may invalidate
    // getenv's pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable.
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace vorla_test
