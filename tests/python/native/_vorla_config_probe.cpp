// Test-only module: its own VorlaConfig class and its own process-wide
// default configuration (a copy of the module's code), reachable directly
// rather than through an execution.
#include <string>

#include "engine_client/http/curl_transport.hpp"
#include "probe_module.hpp"
#include "vorla_rs/config/vorla_config.hpp"
#include "vorla_rs/execute/execute.hpp"

using namespace vorla_rs::bind;
using vorla_rs::PyVorlaConfig;

namespace {

Ref default_config(Args&) {
  auto config = vorla_rs::get_default_config();
  if (!config) throw RuntimeError(config.message());
  return Class<PyVorlaConfig>::create(std::move(*config));
}

// Whether two configurations share one client cache.
Ref same_client_cache(Args& a) {
  const PyVorlaConfig first = Class<PyVorlaConfig>::copy(a[0]);
  const PyVorlaConfig second = Class<PyVorlaConfig>::copy(a[1]);
  return to_py(first.cached_client == second.cached_client);
}

// The API client of a configuration, as an execution gets it: its
// authentication label, or the execution's RuntimeError.
Ref client_label(Args& a) {
  const PyVorlaConfig config = Class<PyVorlaConfig>::copy(a[0]);
  return to_py(vorla_rs::get_or_init_client(config)->auth_label());
}

// Makes the next client build fail: "refused", "memory" or "system".
Ref fail_next_client_build(Args& a) {
  using engine_client::http::testing::StartFault;
  const std::string kind = a.get<std::string>(0);
  StartFault fault = StartFault::None;
  if (kind == "refused") fault = StartFault::Refused;
  if (kind == "memory") fault = StartFault::OutOfMemory;
  if (kind == "system") fault = StartFault::SystemError;
  if (fault == StartFault::None) throw ValueError("unknown fault " + kind);
  engine_client::http::testing::fail_next_start(fault);
  return none();
}

const FunctionDef kClientLabel = function<&client_label>(
    "client_label", "client_label(config)\n--\n\nThe label of the configuration's API client.");
const FunctionDef kFailNextClientBuild = function<&fail_next_client_build>(
    "fail_next_client_build",
    "fail_next_client_build(kind)\n--\n\nMakes the next client build fail.");
const FunctionDef kDefaultConfig = function<&default_config>(
    "default_config", "default_config()\n--\n\nA copy of the default configuration.");
const FunctionDef kSameClientCache = function<&same_client_cache>(
    "same_client_cache", "same_client_cache(a, b)\n--\n\nWhether a and b share a client cache.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_config_probe", "Configuration probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_config_probe(void) {
  return vorla_probe::start(probe_def, [](Module& m) {
    m.add_class<PyVorlaConfig>();
    add_function<kDefaultConfig>(m);
    add_function<kSameClientCache>(m);
    add_function<kClientLabel>(m);
    add_function<kFailNextClientBuild>(m);
  });
}
