/*
 * Turns docstring signatures into parameter tables and binds the arguments of Python calls to
 * them. `Signature::parse` cuts the head of a docstring into names and ready-made default objects,
 * so a call parses no signature text. Both `Args` constructors then take the same path:
 * positionals go into the value slots, `keyword` places the named ones, and `finish` reports arity
 * errors and fills in defaults. Until `finish` has run, a null slot means the argument was not
 * given. `rethrow_for_argument` serves the conversions that come after binding.
 */
#include "vorla_rs/bind/args.hpp"

#include <algorithm>
#include <cstring>

namespace vorla_rs::bind {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void bad_signature(const std::string& display, std::string_view why) {
  throw Panic("bad text signature of " + display + "(): " + std::string(why));
}

Ref parse_default(const std::string& display, std::string_view text) {
  if (text == "None") return none();
  if (text == "True") return to_py(true);
  if (text == "False") return to_py(false);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    // The text between the quotes is taken as it stands; backslash escapes are not processed.
    return to_py(text.substr(1, text.size() - 2));
  }
  std::string s(text);
  // "-1" passes this test and becomes an int; "1.5" and "1e3" hold other characters and go on to
  // the float parser.
  if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos) {
    return check(PyLong_FromString(s.c_str(), nullptr, 10));
  }
  Ref str = to_py(text);
  Ref f = Ref::steal(PyFloat_FromString(str.get()));
  if (!f) {
    // The Panic thrown next reports the failure, so Python's own pending error must not stay set
    // beside it.
    PyErr_Clear();
    bad_signature(display, "unsupported default " + s);
  }
  return f;
}

// Splits "a, b='x, y', c" at the commas outside quotes and brackets.
std::vector<std::string_view> split_params(std::string_view list) {
  std::vector<std::string_view> out;
  int depth = 0;
  // Holds the quote character that is open, or 0 outside quotes. Inside, brackets, commas and the
  // other kind of quote are plain text.
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(list.substr(start));
  // An empty list gives no parts, while "a," gives "a" and an empty part, which `parse` then
  // refuses.
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Gives "'a'", "'a' and 'b'", or "'a', 'b', and 'c'".
    if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += "'";
    s += names[i];
    s += "'";
  }
  return s;
}

}  // namespace

Signature Signature::parse(std::string display, std::string_view doc) {
  Signature sig;
  sig.display = std::move(display);
  std::size_t open = doc.find('(');
  // Searching for the whole marker lets defaults contain a closing bracket without ending the list
  // early.
  std::size_t end = doc.find(")\n--\n\n");
  if (open == std::string_view::npos || end == std::string_view::npos || end < open) {
    bad_signature(sig.display, "the docstring must start with name(...)\\n--\\n\\n");
  }
  std::vector<std::string_view> parts = split_params(doc.substr(open + 1, end - open - 1));
  if (!parts.empty() &&
      (parts.front() == "$self" || parts.front() == "$module" || parts.front() == "$type")) {
    // The receiver is dropped, so index 0 is the first real parameter.
    parts.erase(parts.begin());
  }
  // `Args` keeps its values in an array of `kMaxParams` slots and indexes it unchecked, so a
  // longer signature must not get through.
  if (parts.size() > kMaxParams) bad_signature(sig.display, "too many parameters");
  for (std::string_view part : parts) {
    // The first "=" divides name from default, so a default may itself contain one. Without any,
    // `substr(0, npos)` takes the whole part as the name.
    std::size_t eq = part.find('=');
    std::string name(trim(part.substr(0, eq)));
    // Also refuses the markers "*" and "/" and starred parameters, as the binder has no
    // positional-only or keyword-only kinds.
    if (name.empty() || name.find_first_of("$*/ ") != std::string::npos)
      bad_signature(sig.display, "bad parameter");
    Param p;
    p.name = name;
    PyObject* interned = PyUnicode_InternFromString(name.c_str());
    p.interned = Forever(check(interned));
    if (eq != std::string_view::npos) {
      p.default_value = Forever(parse_default(sig.display, trim(part.substr(eq + 1))));
    } else {
      // The two counts rise together until the first default. After "a, b=None" they are 1 and 2,
      // so a plain "c" is refused here.
      if (sig.required != sig.params.size())
        bad_signature(sig.display, "a required parameter follows an optional one");
      ++sig.required;
    }
    sig.params.push_back(std::move(p));
  }
  return sig;
}

Args::Args(const Signature& sig, PyObject* const* args, std::size_t nargs, PyObject* kwnames)
    : sig_(&sig) {
  // Surplus positionals are not stored, as there may be no slot for them; `finish` gets the full
  // count and reports them.
  std::size_t npos = std::min(nargs, sig.params.size());
  std::copy(args, args + npos, values_.begin());
  if (kwnames != nullptr) {
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    // Keyword values follow all the positionals in `args`, so the offset is the unclamped `nargs`,
    // not `npos`.
    for (Py_ssize_t k = 0; k < n; ++k)
      keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<std::size_t>(k)], npos);
  }
  finish(nargs);
}

Args::Args(const Signature& sig, PyObject* args_tuple, PyObject* kwargs_dict) : sig_(&sig) {
  std::size_t nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args_tuple));
  std::size_t npos = std::min(nargs, sig.params.size());
  for (std::size_t i = 0; i < npos; ++i)
    values_[i] = PyTuple_GET_ITEM(args_tuple, static_cast<Py_ssize_t>(i));
  if (kwargs_dict != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs_dict, &pos, &key, &value)) keyword(key, value, npos);
  }
  finish(nargs);
}

void Args::keyword(PyObject* name, PyObject* value, std::size_t npositional) {
  const auto& params = sig_->params;
  // Compares pointers first: keyword names at call sites are usually interned, so this mostly hits
  // without looking at the text.
  std::size_t j = 0;
  while (j < params.size() && params[j].interned.get() != name) ++j;
  if (j == params.size()) {
    if (!PyUnicode_Check(name)) throw TypeError(sig_->display + "() keywords must be strings");
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(name, &n);
    if (u == nullptr) throw PythonError();
    std::string_view text(u, static_cast<std::size_t>(n));
    // An equal name may still be a different str object, for example one built at run time, so the
    // text decides before the name is refused.
    j = 0;
    while (j < params.size() && params[j].name != text) ++j;
    if (j == params.size()) {
      throw TypeError(sig_->display + "() got an unexpected keyword argument '" +
                      std::string(text) + "'");
    }
  }
  // The slot is taken either by a positional argument or by an earlier keyword of the same name.
  if (j < npositional || values_[j] != nullptr) {
    throw TypeError(sig_->display + "() got multiple values for argument '" + params[j].name + "'");
  }
  values_[j] = value;
}

// Raises the arity errors (too many positional arguments, else missing ones)
// and fills in defaults.
void Args::finish(std::size_t npositional) {
  const auto& params = sig_->params;
  std::size_t total = params.size();
  if (npositional > total) {
    std::string given = std::to_string(npositional) + (npositional == 1 ? " was" : " were");
    // With one required parameter of two and three arguments given, the message reads "takes from
    // 1 to 2 positional arguments but 3 were given".
    std::string takes = sig_->required == total
                            ? std::to_string(total) +
                                  (total == 1 ? " positional argument" : " positional arguments")
                            : "from " + std::to_string(sig_->required) + " to " +
                                  std::to_string(total) + " positional arguments";
    throw TypeError(sig_->display + "() takes " + takes + " but " + given + " given");
  }
  std::vector<std::string_view> missing;
  // Required parameters form a prefix of the list, which `parse` ensures, so later slots need no
  // check here.
  for (std::size_t j = 0; j < sig_->required; ++j) {
    if (values_[j] == nullptr) missing.push_back(params[j].name);
  }
  if (!missing.empty()) {
    throw TypeError(sig_->display + "() missing " + std::to_string(missing.size()) +
                    " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                    quoted_names(missing));
  }
  // The defaults are borrowed from the signature, which must therefore outlive this object.
  for (std::size_t j = sig_->required; j < total; ++j) {
    if (values_[j] == nullptr) values_[j] = params[j].default_value.get();
  }
}

void rethrow_for_argument(std::string_view name) {
  auto prefixed = [&](const std::string& message) {
    std::string m = "argument '";
    m += name;
    m += "': ";
    m += message;
    return m;
  };
  try {
    // Rethrows the exception being handled in order to sort it by type. With none active, a bare
    // `throw` ends the process.
    throw;
  } catch (const TypeError& e) {
    throw TypeError(prefixed(e.message()));
  } catch (const PythonError& e) {
    if (e.is_exactly(PyExc_TypeError)) e.rethrow_as(PyExc_TypeError, prefixed(e.text()));
    throw;
  }
}

}  // namespace vorla_rs::bind
