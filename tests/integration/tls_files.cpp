/*
 * Builds a key and certificate in memory with OpenSSL and writes them as PEM files, and gives
 * tests a scratch directory to hold them. Writing starts after generation and signing have
 * succeeded, so an earlier failure leaves no PEM file behind. Failures are returned rather than
 * thrown: the directory's path stays empty, or the result carries an error text and empty paths.
 */
#include "integration/tls_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace apigw::testing {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

std::string OpenSslError(const char* what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool WritePem(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = write(f) == 1;
  // Closing comes first in the chain so the stream is closed whatever write returned, and because
  // buffered data may fail to reach the disk at this point. chmod sets the mode regardless of the
  // umask.
  return std::fclose(f) == 0 && ok && chmod(path.c_str(), 0644) == 0;
}

}  // namespace

TempDir::TempDir() {
  char templ[] = "/tmp/apigw-test-XXXXXX";
  // mkdtemp creates the directory with mode 0700, so opening it to other accounts takes a separate
  // chmod.
  if (mkdtemp(templ) != nullptr && chmod(templ, 0755) == 0) path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

SelfSignedFiles WriteSelfSigned(const std::string& dir, bool rsa) {
  SelfSignedFiles out;
  PKey key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) {
    out.error = OpenSslError("key generation");
    return out;
  }
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  Ext san(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"));
  // The signature covers the extension, so signing comes last. X509_add_ext stores a copy, leaving
  // san to free its own.
  if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    out.error = OpenSslError("certificate");
    return out;
  }
  const std::string cert_path = dir + "/cert.pem", key_path = dir + "/key.pem";
  if (!WritePem(cert_path, [&](FILE* f) { return PEM_write_X509(f, cert.get()); }) || !WritePem(key_path, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })) {
    out.error = "cannot write the PEM files into " + dir;
    return out;
  }
  out.cert = cert_path;
  out.key = key_path;
  return out;
}

}  // namespace apigw::testing
