/*
 * Obtains OAuth access tokens by posting a form to a token endpoint and reading the JSON answer.
 * Both grants build their form members and pass them to one shared routine, which resolves the
 * endpoint, checks its URL, identifies the client, sends the request and parses the answer.
 * Resolving may itself cost a discovery GET to the issuer. Failures travel back as the AuthError
 * alternative of the result, so each step tests the variant before going on. No state is kept
 * between calls.
 */
#include "engine_client/auth/oauth.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_client/auth/form_encoding.hpp"
#include "engine_client/http/secret_mask.hpp"
#include "engine_client/http/url_check.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace engine_client::auth {

namespace json = vorla_client::json;
using http::HttpClient;
using http::Method;
using http::Request;
using http::Response;

namespace {

// Trailing slashes go first so the path is joined by exactly one: an issuer ending in "/realm//"
// gives "/realm/.well-known/openid-configuration".
std::string discovery_address(std::string issuer) {
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  return issuer + "/.well-known/openid-configuration";
}

AuthError unreachable_issuer(const std::string& address, const std::string& description) {
  return AuthError::discovery("failed to reach OIDC issuer at " + http::shown_address(address) +
                              ": " + description);
}

AuthError failed_token_request(const std::string& description) {
  return AuthError::token_request("Request failed: " + description);
}

// The endpoint is returned as the document spells it; token_request checks the URL before posting
// to it.
AuthResult<std::string> discover(const std::string& issuer, const HttpClient& client) {
  const std::string address = discovery_address(issuer);
  auto answer = client.send(Request{Method::Get, address, {}, {}, {}});
  // A body cut short is no document: as unreachable as no answer at all.
  if (!answer || answer->body_failure) {
    return unreachable_issuer(address, answer ? *answer->body_failure : answer.message());
  }
  // The status is not examined: whatever body arrives is the document.
  auto document = json::parse(answer->body);
  if (!document) {
    return AuthError::discovery("invalid OIDC discovery response from " +
                                http::shown_address(address) + ": " + document.message());
  }
  // A document that isn't an object, lacks the member or holds a non-string there falls through to
  // the same error below.
  if (document->is_object()) {
    if (json::Value* endpoint = document->as_object().find("token_endpoint");
        endpoint != nullptr && endpoint->is_string()) {
      return std::move(endpoint->as_string());
    }
  }
  return AuthError::discovery("OIDC discovery document missing 'token_endpoint' field");
}

// The description of a refused token answer: the error code and text of an
// RFC 6749 error answer when the body is one.
std::string refused_status(const Response& answer) {
  // Only a string "error" member makes the body an error answer; a description without it is
  // ignored. With "invalid_grant" and "expired" the text ends in "invalid_grant: expired". Empty,
  // unparsable or other bodies fall back to the status line.
  if (!answer.body.empty()) {
    auto document = json::parse(answer.body);
    if (document && document->is_object()) {
      const json::Object& o = document->as_object();
      const json::Value* error = o.find("error");
      if (error != nullptr && error->is_string()) {
        std::string text = "Server returned error response: " + error->as_string();
        if (const json::Value* d = o.find("error_description"); d != nullptr && d->is_string()) {
          text += ": " + d->as_string();
        }
        return text;
      }
    }
  }
  return "Server returned unexpected status " + http::status_text(answer.status);
}

// The token answer of RFC 6749, section 5.1. Member values never appear in
// the descriptions.
AuthResult<TokenAnswer> read_token_answer(const Response& answer) {
  // Any status but 200 is a refusal, other 2xx codes included, and its body is read just for the
  // error text.
  if (answer.status != 200) return AuthError::token_request(refused_status(answer));
  // A missing Content-Type is accepted. Comparing the lowered prefix lets parameters through, as
  // in "Application/JSON; charset=utf-8".
  if (answer.content_type && !vorla_base::ascii::lowered(*answer.content_type).starts_with("application/json")) {
    return AuthError::token_request("Unexpected response Content-Type: `" + *answer.content_type +
                                    "`, should be `application/json`");
  }
  if (answer.body.empty()) return AuthError::token_request("Server returned empty response body");
  auto document = json::parse(answer.body);
  if (!document) {
    return AuthError::token_request("Failed to parse server response: " + document.message());
  }
  if (!document->is_object()) {
    return AuthError::token_request("Failed to parse server response: expected a JSON object");
  }
  json::Object& o = document->as_object();
  auto bad_field = [](std::string_view what, std::string_view name) {
    return AuthError::token_request("Failed to parse server response: " + std::string(what) +
                                    " `" + std::string(name) + "`");
  };
  TokenAnswer token;
  // Both members are required, though the value of token_type is not kept. Past this loop the
  // lookup of access_token can't give null, so it is dereferenced unchecked.
  for (const char* name : {"access_token", "token_type"}) {
    json::Value* v = o.find(name);
    if (v == nullptr) return bad_field("missing field", name);
    if (!v->is_string()) return bad_field("invalid type for field", name);
  }
  token.access_token = std::move(o.find("access_token")->as_string());
  // Null counts as absent, leaving expires_in empty for the caller to choose a lifetime; a value
  // of another type refuses the whole answer.
  if (json::Value* v = o.find("expires_in"); v != nullptr && !v->is_null()) {
    if (!v->is_unsigned()) return bad_field("invalid type for field", "expires_in");
    token.expires_in = v->as_unsigned();
  }
  // An optional member of the wrong type fails the answer too, even scope, which is not stored.
  for (const char* name : {"refresh_token", "scope"}) {
    json::Value* v = o.find(name);
    if (v != nullptr && !v->is_null() && !v->is_string()) {
      return bad_field("invalid type for field", name);
    }
  }
  if (json::Value* v = o.find("refresh_token"); v != nullptr && v->is_string()) {
    token.refresh_token = std::move(v->as_string());
  }
  return token;
}

using FormMembers = std::vector<std::pair<std::string_view, std::string_view>>;

// Endpoint, its check, the grant's form with the client's identification,
// the answer: the road both grants share.
AuthResult<TokenAnswer> token_request(const OAuthConfig& config, const HttpClient& client,
                                      FormMembers members) {
  // A configured or discovered endpoint is handled alike from here on. The URL is checked while
  // `url` still holds it, since building the request moves it out.
  auto endpoint = resolve_token_endpoint(config, client);
  if (auto* e = std::get_if<AuthError>(&endpoint)) return std::move(*e);
  std::string& url = std::get<std::string>(endpoint);
  if (auto valid = http::check_absolute_url(url); !valid) {
    return AuthError::invalid_config("Token endpoint URL is invalid: " + valid.message());
  }
  Request request{Method::Post, std::move(url), {}, {}, {}};
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // With a secret, id and secret go in the Authorization header and the form stays free of both;
  // without one, the client names itself by client_id in the form. The member is a view into
  // `config`, which outlives the call.
  if (config.client_secret) {
    request.headers.push_back(
        {"Authorization", basic_authorization(config.client_id, *config.client_secret)});
  } else {
    members.emplace_back("client_id", config.client_id);
  }
  request.body = form_body(members);
  // The server's texts may echo the credentials it was sent.
  http::SecretMask echoed = http::secrets_of(request);
  // The header holds the secret just in its encoded form, so the plain text is added for masking.
  // The mask has to be complete before the request is moved into send().
  if (config.client_secret) echoed.add(*config.client_secret);
  auto answer = client.send(std::move(request));
  if (!answer) return failed_token_request(answer.message());
  if (answer->body_failure) return failed_token_request(*answer->body_failure);
  auto token = read_token_answer(*answer);
  // Refusals can quote the server, so their message is rebuilt through the mask; a successful
  // answer passes unchanged.
  if (auto* refused = std::get_if<AuthError>(&token)) {
    return AuthError::token_request(echoed.apply(refused->message()));
  }
  return token;
}

}  // namespace

// The first setting present wins, and just the issuer case sends a request. A caller that has
// already resolved the endpoint can store it in token_endpoint to spare a second discovery.
AuthResult<std::string> resolve_token_endpoint(const OAuthConfig& config, const HttpClient& client) {
  if (config.token_endpoint) return *config.token_endpoint;
  if (config.issuer) return discover(*config.issuer, client);
  if (config.authorize_endpoint) return *config.authorize_endpoint;
  return AuthError::no_token_endpoint();
}

// Follows the same order of settings as resolve_token_endpoint without sending anything, so a
// change of order there must be made here too.
AuthError unanswered_token_request(const OAuthConfig& config, std::string_view what) {
  auto at = [&](const std::string& endpoint) {
    return failed_token_request(http::describe_failure(what, http::shown_address(endpoint)));
  };
  if (config.token_endpoint) return at(*config.token_endpoint);
  if (config.issuer) {
    const std::string address = discovery_address(*config.issuer);
    return unreachable_issuer(address, http::describe_failure(what, http::shown_address(address)));
  }
  if (config.authorize_endpoint) return at(*config.authorize_endpoint);
  return AuthError::no_token_endpoint();
}

vorla_base::WaitClock::time_point token_wait_deadline(const HttpClient& client) {
  return vorla_base::CallDeadline::current_or(
      vorla_base::instant_after(vorla_base::WaitClock::now(), client.timeout_seconds()));
}

AuthResult<TokenAnswer> client_credentials_token(const OAuthConfig& config, const HttpClient& client) {
  std::string scope;
  // `members` holds views, so `scope` is a local of this function that outlives the request, and
  // its view is taken after the loop, when the string no longer grows. Scopes "a" and "b" are sent
  // as "a b"; an empty list sends no scope member.
  FormMembers members{{"grant_type", "client_credentials"}};
  if (config.scopes && !config.scopes->empty()) {
    for (const std::string& s : *config.scopes) {
      if (!scope.empty()) scope.push_back(' ');
      scope += s;
    }
    members.emplace_back("scope", scope);
  }
  auto token = token_request(config, client, std::move(members));
  // Dropped here so that callers of this grant can't store or use one.
  if (auto* t = std::get_if<TokenAnswer>(&token)) t->refresh_token.reset();
  return token;
}

// Unlike the client-credentials grant, this keeps a refresh token found in the answer, so the
// caller can replace the one it sent.
AuthResult<TokenAnswer> refresh_token(const OAuthConfig& config, const HttpClient& client,
                                      const std::string& refresh_token) {
  return token_request(config, client,
                       {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
}

}  // namespace engine_client::auth
