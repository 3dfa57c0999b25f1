// The system's own trusted root certificates as PEM, where libcurl's TLS
// back end reads them from somewhere other than a bundle file.
#pragma once

#include <string>

namespace engine_client::http {

// Windows: the certificates of the system's "ROOT" store. Schannel trusts
// only the certificates it is given once any are given, so extra trust must
// carry these along to stay additional. Elsewhere: empty (libcurl's bundle
// file is the system's trust there).
std::string system_root_certificates_pem();

}  // namespace engine_client::http
