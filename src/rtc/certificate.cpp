#include "rtc/certificate.h"
#include "rtc/ssl_error.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cctype>

namespace rtc {

namespace {

const EVP_MD* digestByName(std::string_view algorithm) {
  if (algorithm == "sha-1") return EVP_sha1();
  if (algorithm == "sha-224") return EVP_sha224();
  if (algorithm == "sha-256") return EVP_sha256();
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

base::Result<Fingerprint> ParseFingerprint(std::string_view text) {
  auto space = text.find(' ');
  if (space == std::string_view::npos) return base::Fail("fingerprint: no algorithm");
  Fingerprint fp;
  for (char c : text.substr(0, space)) fp.algorithm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const EVP_MD* md = digestByName(fp.algorithm);
  if (!md) return base::Fail("fingerprint: unsupported algorithm");

  std::string_view hex = text.substr(space + 1);
  while (!hex.empty() && hex.back() == ' ') hex.remove_suffix(1);
  // Pairs of hex digits, each but the last followed by a colon.
  for (size_t i = 0; i < hex.size(); i += 3) {
    if (i + 2 > hex.size()) return base::Fail("fingerprint: malformed digest");
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    bool sepOK = i + 2 == hex.size() || hex[i + 2] == ':';
    if (hi < 0 || lo < 0 || !sepOK) return base::Fail("fingerprint: malformed digest");
    fp.digest.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (fp.digest.size() != static_cast<size_t>(EVP_MD_get_size(md))) {
    return base::Fail("fingerprint: wrong digest length for " + fp.algorithm);
  }
  return fp;
}

std::string FormatDigest(const std::vector<uint8_t>& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

base::Result<std::vector<uint8_t>> DigestCertificate(X509* cert, std::string_view algorithm) {
  const EVP_MD* md = digestByName(algorithm);
  if (!md) return base::Fail("unsupported fingerprint algorithm " + std::string(algorithm));
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, md, buf, &len) != 1) return base::Fail(sslError("certificate digest"));
  return std::vector<uint8_t>(buf, buf + len);
}

base::Result<std::shared_ptr<Certificate>> Certificate::Generate() {
  std::shared_ptr<Certificate> c(new Certificate());
  c->key_ = EVP_EC_gen("P-256");
  if (!c->key_) return base::Fail(sslError("generate key"));
  c->cert_ = X509_new();
  if (!c->cert_) return base::Fail(sslError("new certificate"));

  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return base::Fail(sslError("random serial"));
  }
  serial &= 0x7fffffffffffffffULL;  // a positive INTEGER
  X509_set_version(c->cert_, X509_VERSION_3);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(c->cert_), serial);
  // A day back for peers whose clock runs behind; the certificate dies with
  // the peer connection anyway.
  X509_gmtime_adj(X509_getm_notBefore(c->cert_), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(c->cert_), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(c->cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ambervolta"), -1, -1, 0);
  X509_set_issuer_name(c->cert_, name);
  X509_set_pubkey(c->cert_, c->key_);
  if (X509_sign(c->cert_, c->key_, EVP_sha256()) == 0) return base::Fail(sslError("sign certificate"));

  auto digest = DigestCertificate(c->cert_, "sha-256");
  if (!digest) return base::Fail(digest.error());
  c->sha256_ = Fingerprint{"sha-256", std::move(*digest)};
  return c;
}

Certificate::~Certificate() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

}  // namespace rtc
