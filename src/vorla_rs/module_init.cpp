// Module entry. Single-phase init with the module object cached in a static:
// CPython calls PyInit again after `del sys.modules[...]` and must get the
// same module (and so the same classes) back.
#include "vorla_rs/module.hpp"

PyMODINIT_FUNC PyInit__vorla_rs(void) { return vorla_rs::module_init(); }
