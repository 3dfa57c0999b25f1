#include "vorla_rs/execute/execute.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_client/calculation.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/wait.hpp"
#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_rs/execute/answer.hpp"
#include "vorla_rs/execute/blocking_bridge.hpp"
#include "vorla_rs/execute/interrupt.hpp"
#include "vorla_rs/execute/token_saves.hpp"
#include "vorla_rs/json_values/convert.hpp"
#include "vorla_rs/pipeline/table_builder.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Ref;
using bind::Self;
using engine_client::ApiResponse;
using engine_client::ParamMap;
using engine_client::RequestOverrides;
using engine_client::ResponseFormat;

namespace {

constexpr std::string_view kTableBuilderTarget = "_vorla_rs::table_builder";

// The `params` argument: a dict (or subclass), checked while the arguments
// are read and converted later, in its place in the order of steps.
PyObject* params_argument(Args& a, std::size_t i) {
  if (a.is_none(i)) return nullptr;
  PyObject* params = a[i];
  if (!PyDict_Check(params)) {
    throw bind::TypeError("argument '" + a.name(i) +
                          "': " + bind::cannot_convert(params, "PyDict"));
  }
  return params;
}

ParamMap convert_params(PyObject* params) {
  ParamMap map;
  if (params == nullptr) return map;
  Ref items = bind::check(PyDict_Items(params));
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);  // borrowed (key, value)
    std::string key = bind::From<std::string>::convert(PyTuple_GET_ITEM(item, 0));
    map.insert_or_assign(std::move(key), python_to_json_value(PyTuple_GET_ITEM(item, 1)));
  }
  return map;
}

PyVorlaConfig configuration(std::optional<PyVorlaConfig> given) {
  if (given) return std::move(*given);
  auto loaded = get_default_config();
  if (!loaded) throw bind::RuntimeError(loaded.message());
  return std::move(*loaded);
}

ResponseFormat answer_format(const std::optional<std::string>& text) {
  if (!text) return ResponseFormat::Json;
  auto format = engine_client::parse_response_format(*text);
  if (!format) throw bind::ValueError(format.message());
  return *format;
}

// Steps 7 to 9 of both entry points: the request with the lock released,
// then the answer or the error under the entry point's prefix.
Ref run(std::shared_ptr<engine_client::VorlaApiClient> client,
        std::vector<vorla_client::Node> nodes, std::string target, ParamMap params,
        ResponseFormat format, std::optional<std::string> output, RequestOverrides overrides,
        std::string_view failure_prefix) {
  const engine_client::JsonReading reading =
      format == ResponseFormat::Json ? json_reading() : engine_client::JsonReading::Document;
  vorla_base::Result<ApiResponse> answer = block_on_shared([&] {
    auto result = engine_client::send_single_calculation(
        *client, std::move(nodes), std::move(target), std::move(params), format, std::move(output),
        overrides, reading, engine_client::text::Utf8Check::ByCaller);
    client.reset();
    return result;
  });
  KeptInterrupt::raise_kept();
  if (!answer) throw bind::RuntimeError(std::string(failure_prefix) + answer.message());
  auto value = to_python(std::move(*answer));
  if (!value) throw bind::RuntimeError(std::string(failure_prefix) + value.message());
  return std::move(*value);
}

// Runs an entry point; an exception kept meanwhile (KeptInterrupt) is raised
// in place of its answer or its failure. A refresh the call started may go
// on past it, however it ended: the exit's wait follows it.
template <class Body>
Ref keeping_interrupts(Body&& body) {
  KeptInterrupt scope;
  fit_exit_wait_to_token_saves(CallEdge::Start);
  try {
    Ref answer = body();
    fit_exit_wait_to_token_saves(CallEdge::End);
    KeptInterrupt::raise_kept();
    return answer;
  } catch (...) {
    fit_exit_wait_to_token_saves(CallEdge::End);
    KeptInterrupt::raise_kept();
    throw;
  }
}

Ref execute_pipeline(Self<PyTableBuilder>& self, Args& a) {
  PyObject* params = params_argument(a, 0);
  auto given_config = a.get<std::optional<PyVorlaConfig>>(1);
  auto url = a.get<std::optional<std::string>>(2);
  auto api_token = a.get<std::optional<std::string>>(3);
  auto output_format = a.get<std::optional<std::string>>(4);
  auto write_to = a.get<std::optional<std::string>>(5);
  auto timeout_seconds = a.get<std::optional<std::uint64_t>>(6);

  // The call's limit runs from here: the default configuration's load, the
  // client build and the waits before the request get what is left of it.
  const vorla_base::WaitClock::time_point start = vorla_base::WaitClock::now();
  std::optional<vorla_base::CallDeadline> own_limit;
  if (timeout_seconds) own_limit.emplace(vorla_base::instant_after(start, *timeout_seconds));
  PyVorlaConfig config = configuration(std::move(given_config));
  const vorla_base::CallDeadline limit(vorla_base::instant_after(
      start, timeout_seconds.value_or(config.configuration.timeout_seconds)));
  auto client = get_or_init_client(config);
  RequestOverrides overrides{std::move(url), std::move(api_token), timeout_seconds};
  const ResponseFormat format = answer_format(output_format);
  const std::string own_name(self->pipeline.name.text());
  std::vector<vorla_client::Node> nodes = dsl::TableBuilder(self->pipeline).build();
  if (nodes.empty()) throw bind::ValueError("Cannot execute: table builder produced no nodes");
  // The builder's own table is the target; the build keeps an earlier node
  // of the same name, so the last node is not always that table.
  std::string target(nodes.back().name.text());
  for (const vorla_client::Node& n : nodes) {
    if (n.name.text() == own_name) target = own_name;
  }
  ParamMap map = convert_params(params);
  return run(std::move(client), std::move(nodes), std::move(target), std::move(map), format,
             std::move(write_to), std::move(overrides), "API request failed: ");
}

Ref execute(Self<PyTableBuilder> self, Args& a) {
  return keeping_interrupts([&] { return execute_pipeline(self, a); });
}

Ref execute_node_list(Args& a) {
  auto nodes_json = a.get<std::string>(0);
  auto target = a.get<std::string>(1);
  PyObject* params = params_argument(a, 2);
  auto given_config = a.get<std::optional<PyVorlaConfig>>(3);
  auto output_format = a.get<std::optional<std::string>>(4);
  auto output = a.get<std::optional<std::string>>(5);
  auto api_token = a.get<std::optional<std::string>>(6);

  auto nodes = vorla_client::read_node_list(nodes_json);
  if (!nodes) throw bind::ValueError("Failed to parse nodes JSON: " + nodes.message());
  if (nodes->empty()) throw bind::ValueError("Cannot execute: no graph nodes provided");
  vorla_base::log::info(kTableBuilderTarget, [&] {
    return "execute_nodes \u2014 target=" + target + ", nodes=" + std::to_string(nodes->size()) +
           ", format=" + output_format.value_or("json");
  });
  if (!given_config)
    vorla_base::log::debug(kTableBuilderTarget, "No config provided, using default");
  const vorla_base::WaitClock::time_point start = vorla_base::WaitClock::now();
  PyVorlaConfig config = configuration(std::move(given_config));
  const vorla_base::CallDeadline limit(
      vorla_base::instant_after(start, config.configuration.timeout_seconds));
  auto client = get_or_init_client(config);
  const ResponseFormat format = answer_format(output_format);
  ParamMap map = convert_params(params);
  RequestOverrides overrides{std::nullopt, std::move(api_token), std::nullopt};
  return run(std::move(client), std::move(*nodes), std::move(target), std::move(map), format,
             std::move(output), std::move(overrides), "Engine request failed: ");
}

Ref execute_nodes(Args& a) {
  return keeping_interrupts([&] { return execute_node_list(a); });
}

}  // namespace

std::shared_ptr<engine_client::VorlaApiClient> get_or_init_client(const PyVorlaConfig& config) {
  ClientCache::Built& cache = config.cached_client->built.get();
  if (config.cached_client->built.take_renewal_mid_read()) {
    throw bind::RuntimeError(
        "Failed to create API client: another thread was reading its files from a pipe when this "
        "process was forked, and a pipe's text cannot be read twice; the next call builds it "
        "again");
  }
  {
    // The common case, a made client and a free lock, keeps the interpreter
    // lock: it never waits here, and with several threads every release
    // would be one more hand-off of the interpreter lock between them.
    std::unique_lock quick(cache.lock, std::try_to_lock);
    if (quick.owns_lock() && !cache.poisoned && cache.client) return cache.client;
  }
  std::shared_ptr<engine_client::VorlaApiClient> created;
  vorla_base::Result<std::shared_ptr<engine_client::VorlaApiClient>> client = vorla_base::Error{};
  {
    // Taken with the interpreter lock released: the holder may need the
    // interpreter meanwhile (its waits run the signal handlers). The build
    // reads files that may be slow pipes (SSL_CERT_FILE, the tool's files):
    // it and the wait for another thread's build end on Ctrl-C and at what
    // is left of the call's limit (outside a call, the configuration's).
    KeptInterrupt::WaitTest test;
    bind::ReleaseGil unlocked;
    const vorla_base::InterruptCheck check(std::move(test));
    const vorla_base::CallDeadline limit(vorla_base::instant_after(
        vorla_base::WaitClock::now(), config.configuration.timeout_seconds));
    std::unique_lock lock(cache.lock, std::defer_lock);
    const vorla_base::WaitEnd waited = vorla_base::wait_in_slices(
        [&](vorla_base::WaitClock::duration slice) { return lock.try_lock_for(slice); },
        vorla_base::CallDeadline::current_or(vorla_base::WaitClock::time_point::max()));
    if (waited == vorla_base::WaitEnd::Interrupted) {
      client = vorla_base::Error{std::string(engine_client::http::kInterrupted)};
    } else if (waited == vorla_base::WaitEnd::TimedOut) {
      client = vorla_base::Error{std::string(engine_client::http::kTimedOut)};
    } else if (cache.poisoned) {
      client = vorla_base::Error{
          "Client cache lock poisoned: poisoned lock: another task failed inside"};
    } else if (cache.client) {
      client = cache.client;
    } else {
      try {
        const auto& kept = config.cached_client->tool_config;
        client =
            engine_client::build_api_client(config.configuration, nullptr, kept ? &*kept : nullptr);
      } catch (const std::bad_alloc&) {
        // MemoryError; the cache stays empty, so the next call builds again.
        throw;
      }
      VORLA_PASS_FORCED_UNWIND catch (...) {
        // A build failure is a value; anything else thrown here is a fault.
        cache.poisoned = true;
        throw;
      }
      if (client) cache.client = created = *client;
    }
  }
  if (!client) throw bind::RuntimeError("Failed to create API client: " + client.message());
  // Written once the cache lock is free, so no handler runs under it.
  if (created) {
    vorla_base::log::info("_vorla_rs::api_client", engine_client::creation_record(*created));
    for (const std::string& warning : created->warnings())
      vorla_base::log::warn("_vorla_rs::api_client", warning);
  }
  return std::move(*client);
}

bind::MethodDef execute_method() {
  return bind::method<&execute>(
      "execute",
      "execute($self, params=None, config=None, url=None, api_token=None, output_format=None, "
      "write_to=None, timeout_seconds=None)\n--\n\n"
      "Sends the pipeline to the engine and calculates its table. Returns the answer: for "
      "\"json\" the result as Python values, for \"csv\" and \"table\" a str, for \"parquet\" "
      "bytes. The interpreter lock is released while the engine works.",
      bind::Borrow::Exclusive);
}

const bind::FunctionDef kExecuteNodes = bind::function<&execute_nodes>(
    "execute_nodes",
    "execute_nodes(nodes_json, target_node_name, params=None, config=None, output_format=None, "
    "output=None, api_token=None)\n--\n\n"
    "Sends a node list written as JSON (for example by build_json) to the engine and "
    "calculates the named node. Returns the answer as TableBuilder.execute does.");

}  // namespace vorla_rs
