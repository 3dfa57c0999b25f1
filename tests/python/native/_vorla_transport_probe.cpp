// Test-only module: drives the engine client's HTTP client and Authorization
// resolution from Python, so that the local stub servers of the test suite
// can check what goes over the wire. Clients live in a registry by number.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_client/api_client.hpp"
#include "engine_client/auth/authorization.hpp"
#include "engine_client/calculation.hpp"
#include "probe_module.hpp"
#include "vorla_rs/execute/answer.hpp"
#include "vorla_rs/log_bridge.hpp"
#include "vorla_rs/module.hpp"

using namespace vorla_rs::bind;
using engine_client::VorlaApiClient;

namespace {

// Gives Python numbered handles to native API clients and to raw answer bodies, and runs their
// work with the GIL released. Building a client stores it under a fresh number, and later calls
// trade that number for a shared pointer, so a client released by another thread lives on until
// the call using it ends. Clients and held bodies draw numbers from one counter, and one mutex
// guards both maps and the counter. That mutex is not held while the GIL is released.
std::mutex registry_mutex;
std::map<std::uint64_t, std::shared_ptr<VorlaApiClient>> registry;
std::uint64_t next_id = 1;

// Returns a copy of the shared pointer rather than a reference into the map, because the entry may
// be erased as soon as the lock is dropped. An unknown or already released number throws
// ValueError.
std::shared_ptr<VorlaApiClient> lookup(std::uint64_t id) {
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(id);
  if (it == registry.end()) throw ValueError("no client " + std::to_string(id));
  return it->second;
}

// A client built as a configuration object would build it.
Ref client(Args& a) {
  engine_client::VorlaClientConfig c;
  c.url = a.get<std::string>(0);
  // None leaves the configuration's own default timeout in place instead of overwriting it.
  if (!a.is_none(1)) c.timeout_seconds = a.get<std::uint64_t>(1);
  c.auth_token = a.get<std::optional<std::string>>(2);
  c.tenant = a.get<std::optional<std::string>>(3);
  c.oauth_issuer = a.get<std::optional<std::string>>(4);
  c.oauth_authorize_endpoint = a.get<std::optional<std::string>>(5);
  c.oauth_token_endpoint = a.get<std::optional<std::string>>(6);
  c.oauth_client_id = a.get<std::optional<std::string>>(7);
  c.oauth_client_secret = a.get<std::optional<std::string>>(8);
  c.oauth_scopes = a.get<std::optional<std::vector<std::string>>>(9);
  // The result is declared outside the block so that it outlives the unlocked section; the empty
  // error is only a starting value that the build replaces.
  vorla_base::Result<std::shared_ptr<VorlaApiClient>> built = vorla_base::Error{};
  {
    ReleaseGil unlocked;
    built = engine_client::build_api_client(c);
  }
  if (!built) throw RuntimeError(built.message());
  // Locked only after the build has succeeded, so a failed build uses up no number and a slow one
  // does not hold up other calls.
  std::lock_guard lock(registry_mutex);
  registry.emplace(next_id, std::move(*built));
  return to_py(next_id++);
}

Ref label(Args& a) {
  return to_py(lookup(a.get<std::uint64_t>(0))->auth_label());
}

Ref release(Args& a) {
  // Declared before the lock so that it is destroyed after it: if this was the last owner, the
  // client's destructor runs with the mutex already free. A number that is not registered is
  // ignored, so releasing twice is harmless.
  std::shared_ptr<VorlaApiClient> gone;
  std::lock_guard lock(registry_mutex);
  if (auto it = registry.find(a.get<std::uint64_t>(0)); it != registry.end()) {
    gone = std::move(it->second);
    registry.erase(it);
  }
  return none();
}

// The Authorization value, None, or RuntimeError with the error text.
Ref resolve_auth(Args& a) {
  auto c = lookup(a.get<std::uint64_t>(0));
  // Read before the GIL is released, since reading an argument touches Python objects.
  auto override_value = a.get<std::optional<std::string>>(1);
  vorla_base::Result<std::optional<std::string>> value = vorla_base::Error{};
  {
    ReleaseGil unlocked;
    value = engine_client::resolve_auth_header(c->auth_sources(), override_value);
  }
  if (!value) throw RuntimeError(value.message());
  return to_py(*value);
}

// One request through the client's HTTP client: (status, content type, body).
Ref send(Args& a) {
  auto c = lookup(a.get<std::uint64_t>(0));
  engine_client::http::Request r;
  // Only the exact text "POST" selects Post; any other text, "post" included, is sent as Get.
  r.method = a.get<std::string>(1) == "POST" ? engine_client::http::Method::Post
                                             : engine_client::http::Method::Get;
  r.url = a.get<std::string>(2);
  // Headers are appended one by one, so their order and any repeated names reach the request as
  // given.
  for (auto& [name, value] : a.get<std::vector<std::pair<std::string, std::string>>>(3)) {
    r.headers.push_back({std::move(name), std::move(value)});
  }
  r.body = a.get<std::string>(4);
  r.timeout_seconds = a.get<std::optional<std::uint64_t>>(5);
  vorla_base::Result<engine_client::http::Response> answer = vorla_base::Error{};
  {
    ReleaseGil unlocked;
    answer = c->http().send(std::move(r));
  }
  if (!answer) throw RuntimeError(answer.message());
  // The body goes back as bytes with an explicit length, so it need not be valid text and may
  // contain zero bytes.
  Ref body = check(PyBytes_FromStringAndSize(answer->body.data(),
                                             static_cast<Py_ssize_t>(answer->body.size())));
  Ref status = to_py(answer->status);
  Ref content_type = to_py(answer->content_type);
  // PyTuple_Pack takes its own references, so the three Refs can drop theirs on return.
  return check(PyTuple_Pack(3, status.get(), content_type.get(), body.get()));
}

// A JSON answer body as Python objects, as an execution reads and converts
// it (the "result" member of an object that has one).
Ref answer_to_python(std::string body) {
  // Parsing needs no Python objects and runs without the GIL; the conversion below creates them
  // and so waits until the GIL is held again. A failure in either stage becomes a ValueError.
  const engine_client::JsonReading reading = vorla_rs::json_reading();
  vorla_base::Result<engine_client::ApiResponse> answer = vorla_base::Error{};
  {
    ReleaseGil unlocked;
    answer = engine_client::json_answer(std::move(body), reading);
  }
  if (!answer) throw ValueError(answer.message());
  auto value = vorla_rs::to_python(std::move(*answer));
  if (!value) throw ValueError(value.message());
  return std::move(*value);
}

// Copies the bytes into native memory, so the text stays valid without the GIL and independently
// of the Python object. Because the size is asked for, embedded zero bytes are kept: b"a\0b" gives
// a string of length 3. An object that is not bytes leaves Python's TypeError set, which
// PythonError passes on.
std::string bytes_argument(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) throw PythonError();
  return std::string(data, static_cast<std::size_t>(size));
}

Ref decode_json(Args& a) {
  return answer_to_python(bytes_argument(a[0]));
}

// Bodies held in native memory, as the HTTP client leaves an answer, so
// that a benchmark can time the conversion alone.
std::map<std::uint64_t, std::string> held_bodies;

Ref hold_body(Args& a) {
  std::string body = bytes_argument(a[0]);
  std::lock_guard lock(registry_mutex);
  // Shares the counter with the clients: if the first client took 1, a body held next gets 2, and
  // looking up 2 as a client fails.
  held_bodies.emplace(next_id, std::move(body));
  return to_py(next_id++);
}

Ref decode_held(Args& a) {
  // The body is moved out and its entry erased under the lock, but converted after the lock ends.
  // Conversion releases the GIL; keeping the mutex through that could deadlock with a thread that
  // holds the GIL and waits for the mutex. The entry is gone even if parsing then fails, so a
  // second call with the same number throws ValueError.
  std::string body;
  {
    std::lock_guard lock(registry_mutex);
    auto it = held_bodies.find(a.get<std::uint64_t>(0));
    if (it == held_bodies.end()) throw ValueError("no body held under that number");
    body = std::move(it->second);
    held_bodies.erase(it);
  }
  return answer_to_python(std::move(body));
}

// In these doc strings the part before "--" and the blank line is the signature, which CPython
// splits off as __text_signature__; the rest becomes __doc__.
const FunctionDef kDecodeJson =
    function<&decode_json>(
    "decode_json", "decode_json(body)\n--\n\nA JSON answer body as Python objects, as an execution returns them.");
const FunctionDef kHoldBody = function<&hold_body>(
    "hold_body", "hold_body(body)\n--\n\nKeeps a copy of the bytes in native memory; returns its number.");
const FunctionDef kDecodeHeld = function<&decode_held>(
    "decode_held",
    "decode_held(number)\n--\n\nA held body as decode_json converts it; the body is used up.");
const FunctionDef kClient = function<&client>(
    "client",
    "client(url, timeout_seconds=None, auth_token=None, tenant=None, oauth_issuer=None, "
    "oauth_authorize_endpoint=None, oauth_token_endpoint=None, oauth_client_id=None, "
    "oauth_client_secret=None, oauth_scopes=None)\n--\n\nBuilds an API client.");
const FunctionDef kLabel =
    function<&label>("label", "label(client)\n--\n\nThe client's authentication label.");
const FunctionDef kRelease =
    function<&release>("release", "release(client)\n--\n\nForgets a client.");
const FunctionDef kResolveAuth = function<&resolve_auth>(
    "resolve_auth", "resolve_auth(client, override=None)\n--\n\nThe Authorization value.");
const FunctionDef kSend = function<&send>(
    "send", "send(client, method, url, headers, body, timeout_seconds=None)\n--\n\nOne request.");

// The steps handed to module start-up; a new function needs an entry here as well as its
// definition above.
const ModuleStep kSteps[] = {
    &vorla_rs::add_version,         &add_function<kClient>, &add_function<kLabel>,
    &add_function<kRelease>,        &add_function<kResolveAuth>, &add_function<kSend>,
    &add_function<kDecodeJson>,      &add_function<kHoldBody>,   &add_function<kDecodeHeld>,
    &add_function<vorla_rs::kResetRustLogFilter>,
};

// Passes 0 explicitly because the helper's default is -1.
PyModuleDef probe_def = vorla_probe::module_def("_vorla_transport_probe", "Transport probe.", 0);
Forever probe_module;

}  // namespace

PyMODINIT_FUNC PyInit__vorla_transport_probe(void) {
  // Named here because this module starts through start_module rather than the probes' shared
  // start helper, which sets the name itself. The text matches the name in probe_def and the
  // suffix of the PyInit function.
  set_module_name("_vorla_transport_probe");
  return vorla_rs::start_module(probe_def, kSteps, probe_module);
}
