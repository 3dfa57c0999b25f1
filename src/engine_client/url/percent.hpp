// Percent-encoding and -decoding of URL parts, byte by byte over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace engine_client {

// The Standard's percent-encode sets, each a superset of the one before
// (the special-query set adds ' to the query set; the path set adds
// ? ^ ` { } to it; the userinfo set adds / : ; = @ [ \ ] | to the path set).
enum class PercentEncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

void percent_encode(std::string& out, std::string_view bytes, PercentEncodeSet set);

// "%" and two hex digits become that byte; anything else stays.
std::string percent_decode(std::string_view bytes);

}  // namespace engine_client
