#include "engine_client/http/system_trust.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <type_traits>
#endif

namespace engine_client::http {

#if defined(_WIN32)

namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const noexcept { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreCloser>;

void append_pem(std::string& out, const CERT_CONTEXT& cert) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  if (!CryptBinaryToStringA(cert.pbCertEncoded, cert.cbCertEncoded, flags, nullptr, &size) ||
      size == 0) {
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + size);
  if (!CryptBinaryToStringA(cert.pbCertEncoded, cert.cbCertEncoded, flags, out.data() + start,
                            &size)) {
    out.resize(start);
    return;
  }
  out.resize(start + size);  // the count written excludes the terminating zero
}

}  // namespace

std::string system_root_certificates_pem() {
  const Store store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) return {};
  std::string pem;
  // CertEnumCertificatesInStore frees the previous context it is given.
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store.get(), cert)) {
    append_pem(pem, *cert);
  }
  return pem;
}

#else

std::string system_root_certificates_pem() {
  return {};
}

#endif

}  // namespace engine_client::http
