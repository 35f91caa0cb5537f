// Test tool: adds the test's certificate authority (a PEM file) to the
// machine's root store of the Wine prefix, so that the agent's normal TLS
// verification accepts the dev server.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: win_trust_root CA.pem\n", stderr);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string pem = s.str();
  DWORD n = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr)) {
    std::fprintf(stderr, "not a PEM certificate: %s\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(n);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "add to ROOT failed: %lu\n", GetLastError());
    return 1;
  }
  CertCloseStore(store, 0);
  return 0;
}
