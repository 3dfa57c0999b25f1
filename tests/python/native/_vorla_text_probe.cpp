// Test-only module: the base layer's Unicode lower-casing, to be compared
// with Python's own str.lower.
#include <string_view>

#include "probe_module.hpp"
#include "vorla_base/unicode_lower.hpp"

using namespace vorla_rs::bind;

namespace {

Ref lower(Args& a) { return to_py(vorla_base::to_lower_unicode(a.get<std::string_view>(0))); }

const FunctionDef kLower =
    function<&lower>("lower", "lower(text)\n--\n\nThe text lower-cased by the base layer.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_text_probe", "Text probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_text_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kLower);
    mod.add("UNICODE_VERSION", to_py(vorla_base::unicode_lower_version()).get());
  });
}
