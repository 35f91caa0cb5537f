#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

#include "net/tls_roots.h"

namespace net {

namespace {

// Adds every certificate of one system store; false when it cannot be opened.
bool addStore(X509_STORE* store, const wchar_t* name) {
  HCERTSTORE sys = CertOpenSystemStoreW(0, name);
  if (sys == nullptr) return false;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(sys, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x == nullptr) continue;
    // A certificate present in both stores fails as a duplicate: harmless.
    X509_STORE_add_cert(store, x);
    X509_free(x);
  }
  CertCloseStore(sys, 0);
  return true;
}

}  // namespace

// Windows keeps its trusted roots in the certificate store, not in files:
// copy the ROOT store into OpenSSL's store, and the intermediate CA store too,
// which completes chains of servers that leave out an intermediate. A chain
// still has to end at one of the roots.
base::Status loadSystemRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!addStore(store, L"ROOT")) {
    return base::Fail("load system root certificates: CertOpenSystemStoreW(ROOT) failed");
  }
  addStore(store, L"CA");
  return {};
}

}  // namespace net
