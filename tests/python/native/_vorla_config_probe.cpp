// Test-only module: its own VorlaConfig class and its own process-wide
// default configuration (a copy of the module's code), reachable directly
// rather than through an execution.
#include "probe_module.hpp"
#include "vorla_rs/config/vorla_config.hpp"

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
  });
}
