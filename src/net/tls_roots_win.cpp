#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "net/tls_roots.h"

namespace net {

namespace {

struct StoreCloser {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct CertFreer {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// Adds one certificate in DER form to store; the added copy when wanted.
bool addCert(HCERTSTORE store, X509* x, Cert* added) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return false;
  std::string der(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(x, &p);
  PCCERT_CONTEXT out = nullptr;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                        added ? &out : nullptr))
    return false;
  if (added) added->reset(out);
  return true;
}

// The address the connection expects when the server was dialled by IP
// address; empty for a host name.
std::string expectedIP(X509_STORE_CTX* sc) {
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(X509_STORE_CTX_get0_param(sc));
  std::string out = ip ? ip : "";
  OPENSSL_free(ip);
  return out;
}

// The OpenSSL error that tells the caller what Windows found wrong.
int opensslError(DWORD policyError) {
  switch (policyError) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return X509_V_ERR_HOSTNAME_MISMATCH;
    case static_cast<DWORD>(CERT_E_EXPIRED): return X509_V_ERR_CERT_HAS_EXPIRED;
    case static_cast<DWORD>(CRYPT_E_REVOKED): return X509_V_ERR_CERT_REVOKED;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return X509_V_ERR_INVALID_PURPOSE;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING): return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    default: return X509_V_ERR_CERT_UNTRUSTED;
  }
}

// Windows' own chain engine judges the peer's chain: it knows the roots the
// system trusts (and fetches a missing one on demand), the intermediates it
// has seen and the Disallowed store, which a copy of the root store in
// OpenSSL does not. OpenSSL still does the TLS itself.
int verifyWithChainEngine(X509_STORE_CTX* sc, void*) {
  // Roots given to OpenSSL itself (tests only) are honoured first.
  if (X509_verify_cert(sc) == 1) return 1;
  X509* leaf = X509_STORE_CTX_get0_cert(sc);
  if (!leaf) return 0;
  Store peer(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  Cert leafCert;
  if (!peer || !addCert(peer.get(), leaf, &leafCert)) {
    X509_STORE_CTX_set_error(sc, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(sc)) {
    for (int i = 0; i < sk_X509_num(sent); i++) addCert(peer.get(), sk_X509_value(sent, i), nullptr);
  }

  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT raw = nullptr;
  if (!CertGetCertificateChain(nullptr, leafCert.get(), nullptr, peer.get(), &para, 0, nullptr, &raw)) {
    X509_STORE_CTX_set_error(sc, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  Chain chain(raw);
  // The policy below should refuse these by itself; Wine's passes a chain
  // that ends short of any root, so they are looked at here too.
  constexpr DWORD kFatal = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC |
                           CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                           CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_EXPLICIT_DISTRUST;
  if (DWORD bad = chain->TrustStatus.dwErrorStatus & kFatal) {
    X509_STORE_CTX_set_error(sc, (bad & CERT_TRUST_IS_NOT_TIME_VALID)       ? X509_V_ERR_CERT_HAS_EXPIRED
                                 : (bad & CERT_TRUST_IS_REVOKED)            ? X509_V_ERR_CERT_REVOKED
                                 : (bad & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) ? X509_V_ERR_INVALID_PURPOSE
                                 : (bad & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
                                     ? X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
                                     : X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }

  // A host name is checked by the policy; an address is checked by OpenSSL
  // against the certificate's IP entries, which not every chain engine
  // matches (Wine's compares names only).
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(sc);
  const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
  std::string ip = host ? "" : expectedIP(sc);
  if (!ip.empty() && X509_check_ip_asc(leaf, ip.c_str(), 0) != 1) {
    X509_STORE_CTX_set_error(sc, X509_V_ERR_IP_ADDRESS_MISMATCH);
    return 0;
  }
  std::wstring name = host ? base::Widen(host) : L"";
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = host ? name.data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    X509_STORE_CTX_set_error(sc, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  if (status.dwError != 0) {
    X509_STORE_CTX_set_error(sc, opensslError(status.dwError));
    return 0;
  }
  X509_STORE_CTX_set_error(sc, X509_V_OK);
  return 1;
}

}  // namespace

base::Status loadSystemRoots(SSL_CTX* ctx) {
  SSL_CTX_set_cert_verify_callback(ctx, verifyWithChainEngine, nullptr);
  return {};
}

}  // namespace net
