// Test-only module: the sort vocabulary classes, which _vorla_rs makes on
// first use and never shows as attributes, and the sort-key reader on its
// own. This library has its own copy of those classes (and of Expression),
// so the objects it makes are read by its own reader only.
#include <string>

#include "probe_module.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/builders.hpp"
#include "vorla_client/model/expression_json.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/pipeline/sorting.hpp"

using namespace vorla_rs::bind;

namespace {

// sort_order(descending): SortOrder.DESC or SortOrder.ASC.
Ref sort_order(Args& a) {
  return vorla_rs::sort_order_member(a.get<bool>(0));
}

// sort_by(column, descending, nulls_last): a SortBy on that column.
Ref sort_by(Args& a) {
  auto column = a.get<std::string>(0);
  return Class<vorla_rs::PySortBy>::create(
      {vorla_rs::leaf(vorla_client::dsl::col(column)), a.get<bool>(1), a.get<bool>(2)});
}

// read(value): the keys read from value as compact JSON.
Ref read(Args& a) {
  std::string out;
  vorla_client::json::CompactWriter writer(out);
  writer.begin_array(0);
  for (const vorla_client::SortBy& key : vorla_rs::extract_sort_list(a[0])) {
    writer.begin_array(3);
    vorla_client::json::write(writer, key.by);
    writer.boolean(key.descending);
    writer.boolean(key.nulls_last);
    writer.end_array();
  }
  writer.end_array();
  return to_py(out);
}

const FunctionDef kSortOrder = function<&sort_order>(
    "sort_order", "sort_order(descending)\n--\n\nSortOrder.DESC or SortOrder.ASC.");
const FunctionDef kSortBy = function<&sort_by>(
    "sort_by", "sort_by(column, descending, nulls_last)\n--\n\nA SortBy on a column.");
const FunctionDef kRead =
    function<&read>("read", "read(value)\n--\n\nThe sort keys read from value, as JSON.");

PyModuleDef probe_def =
    vorla_probe::module_def("_vorla_sort_probe", "The sort vocabulary classes, for the tests.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_sort_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kSortOrder);
    mod.add(kSortBy);
    mod.add(kRead);
  });
}
