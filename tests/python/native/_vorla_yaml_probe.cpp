// Test-only module: the tool's YAML documents read by the configuration
// layer, as Python values, to be compared with another YAML reader's.
#include <string>
#include <string_view>
#include <vector>

#include "dudezero_config/yaml/records.hpp"
#include "probe_module.hpp"

using namespace vorla_rs::bind;
using namespace dudezero_config;

namespace {

// A dict of (name, value) pairs, in order.
Ref dict(std::initializer_list<std::pair<const char*, Ref>> items) {
  Ref out = check(PyDict_New());
  // Elements of an initializer list are const, so the values cannot be moved out.
  // PyDict_SetItemString takes its own reference, and the list's Refs drop theirs when the call
  // ends.
  for (const auto& [name, value] : items)
    check(PyDict_SetItemString(out.get(), name, value.get()));
  return out;
}

// Keeps an absent list apart from an empty one: no value gives None, while an empty vector gives
// []. PyList_Append adds its own reference, so each temporary item can be dropped at once.
Ref texts(const std::optional<std::vector<std::string>>& items) {
  if (!items) return none();
  Ref out = check(PyList_New(0));
  for (const std::string& item : *items)
    check(PyList_Append(out.get(), to_py(item).get()));
  return out;
}

// Returns a reference into the caller's result, without a copy. The result must therefore be a
// named variable that outlives the use; with a temporary the reference would dangle after the
// statement. A failed read throws ValueError with the error's text.
template <class T>
const T& read_or_raise(const Result<T, YamlError>& read) {
  if (!read) throw ValueError(read.error().to_string());
  return *read;
}

Ref read_credentials(Args& a) {
  const auto read = yaml::read_credentials(a.get<std::string_view>(0));
  const Credentials& c = read_or_raise(read);
  return dict({{"accessToken", to_py(c.access_token)},
               {"refreshToken", to_py(c.refresh_token)},
               {"expiresAt", to_py(c.expires_at)}});
}

Ref read_config(Args& a) {
  const auto read = yaml::read_config(a.get<std::string_view>(0));
  const DudezEroConfig& config = read_or_raise(read);
  Ref contexts = check(PyDict_New());
  for (const auto& [name, context] : config.contexts) {
    // Starts as None so that the "oidc" key is present even for a context without that section;
    // "auth" below works the same way. A test can then tell a missing section from one whose
    // fields are unset.
    Ref oidc = none();
    if (context.oidc) {
      oidc = dict({{"issuer", to_py(context.oidc->issuer)},
                   {"clientId", to_py(context.oidc->client_id)},
                   {"scopes", texts(context.oidc->scopes)},
                   {"clientSecret", to_py(context.oidc->client_secret)}});
    }
    Ref auth = none();
    if (context.auth) {
      auth = dict({{"token", to_py(context.auth->token)},
                   {"tokenCommand", to_py(context.auth->token_command)}});
    }
    Ref entry = dict({{"server", to_py(context.server)},
                      {"defaultTenant", to_py(context.default_tenant)},
                      {"oidc", std::move(oidc)},
                      {"auth", std::move(auth)}});
    // The dict takes its own references to key and entry, so both Refs may go at the end of this
    // iteration.
    check(PyDict_SetItem(contexts.get(), to_py(name).get(), entry.get()));
  }
  return dict({{"currentContext", to_py(config.current_context)}, {"contexts", std::move(contexts)}});
}

// Takes plain values rather than a dict. None for the second or third argument leaves that field
// as default-constructed, whereas an empty string is assigned like any other text. A refused write
// throws ValueError through the same helper as the reads.
Ref write_credentials(Args& a) {
  Credentials credentials;
  credentials.access_token = a.get<std::string>(0);
  if (!a.is_none(1)) credentials.refresh_token = a.get<std::string>(1);
  if (!a.is_none(2)) credentials.expires_at = a.get<std::string>(2);
  const auto written = yaml::write_credentials(credentials);
  return to_py(read_or_raise(written));
}

const FunctionDef kReadCredentials = function<&read_credentials>(
    "read_credentials",
    "read_credentials(text)\n--\n\nA credentials document as a dict; ValueError with the "
    "reader's error.");
const FunctionDef kReadConfig = function<&read_config>(
    "read_config",
    "read_config(text)\n--\n\nA configuration document as a dict; ValueError with the "
    "reader's error.");
const FunctionDef kWriteCredentials = function<&write_credentials>(
    "write_credentials",
    "write_credentials(access_token, refresh_token, expires_at)\n--\n\nThe credentials "
    "document's text.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_yaml_probe", "YAML probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_yaml_probe(void) {
  // The lambda runs after the module object is created and before it is returned. If adding a name
  // throws, the import fails instead of yielding a partly filled module.
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kReadCredentials);
    mod.add(kReadConfig);
    mod.add(kWriteCredentials);
  });
}
