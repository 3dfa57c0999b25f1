// The execution entry points: `TableBuilder.execute` and the module function
// `execute_nodes`. Both settle the configuration and its API client, parse
// the answer format, assemble nodes, target and parameters, run the
// calculation request with the interpreter lock released and convert the
// answer to Python.
#pragma once

#include <memory>

#include "engine_client/api_client.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/config/vorla_config.hpp"

namespace vorla_rs {

// The client cached in the configuration, built first when the cache is
// empty; RuntimeError "Failed to create API client: {}" when it cannot be.
std::shared_ptr<engine_client::VorlaApiClient> get_or_init_client(const PyVorlaConfig& config);

// `TableBuilder.execute`, as a method line for the class's table.
bind::MethodDef execute_method();

// `execute_nodes`.
extern const bind::FunctionDef kExecuteNodes;

}  // namespace vorla_rs
