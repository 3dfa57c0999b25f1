// The encodings of token requests: application/x-www-form-urlencoded bodies
// and HTTP Basic credentials.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine_client::auth {

// One name or value, form-encoded: ASCII letters, digits and "*-._" as
// themselves, a blank as "+", every other byte as "%XX".
void append_form_encoded(std::string& out, std::string_view text);

// "name=value&name=value" in the given order.
std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& members);

std::string base64(std::string_view bytes);

// "Basic " and the Base64 form of the form-encoded id, ":" and the
// form-encoded secret.
std::string basic_authorization(std::string_view client_id, std::string_view client_secret);

}  // namespace engine_client::auth
