/*
 * Turns the gateway's connection settings into a list of deferred steps, each holding its own
 * copies of the values it needs. Building the list reads no certificate file; a step does its
 * work, and can fail, only when it is applied to a target. The TLS steps read their files at that
 * moment, check them and hand the texts to the client library. Other steps set plain options or
 * leave handlers in the target, and the handlers at the end of the helpers log connection events
 * with passwords hidden.
 */
#include "messaging/client_opts.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "helpers/format.hpp"
#include "helpers/hide_password.hpp"
#include "helpers/tls_ciphers.hpp"
#include "log/log.hpp"
#include "messaging/nats_conn.hpp"

namespace apigw::messaging {
namespace {

using detail::Millis;

// Bridges the library's status codes to Result, so that a step can return a library call directly
// or stop at the first failure.
Result<> Check(natsStatus s) {
  if (s == NATS_OK) return {};
  return Fail(NatsStatusError(s));
}

// os.ReadFile-style errors: "open <path>: no such file or directory".
std::string ErrnoText(int err) {
  std::string why = std::strerror(err);
  // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
  // behaviour is undefined.
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return why;
}

// Reads until end of file, so the size need not be known beforehand. An empty file gives an empty
// string and no error; callers that need content check for it.
Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Sprintf("open %s: %s", path, ErrnoText(errno)));
  std::string data;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came: try again, nothing is lost.
      if (errno == EINTR) continue;
      // Kept before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Fail(Sprintf("read %s: %s", path, ErrnoText(err)));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// These deleters free OpenSSL objects on every return path. Such objects must go back through
// their own free functions, never through delete.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The BIO reads the string's bytes in place without copying them, so the string must outlive it
// and stay unchanged. The result is null when the BIO cannot be created; both users test for that.
BioPtr MemBio(const std::string& data) { return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))); }

// The DER bodies of the CERTIFICATE blocks of a PEM text, in order.
std::vector<std::string> CertificateBlocks(const std::string& pem) {
  // Blocks of other kinds, such as a private key in the same file, are skipped. Reading stops at
  // the first block that cannot be decoded, and the blocks found before it are still returned.
  std::vector<std::string> out;
  BioPtr bio = MemBio(pem);
  while (bio) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) out.emplace_back(reinterpret_cast<char*>(data), len);
    // PEM_read_bio allocates all three anew for each block, so they are freed on every pass, also
    // for the blocks skipped.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The loop normally ends with a "no start line" error at the end of the text. It is removed from
  // the thread's OpenSSL error queue so that a later call is not blamed for it.
  ERR_clear_error();
  return out;
}

X509Ptr ParseDER(const std::string& der) {
  // d2i_X509 advances the pointer it is given, hence a local one. The result is null when the
  // bytes are no certificate.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Every step that turns TLS on offers only our ciphers (ECDHE with AEAD).
Result<> SetTlsCiphers(natsOptions* opts) {
  // TLS 1.2 ciphers and TLS 1.3 suites are separate settings in OpenSSL, so one call does not
  // cover the other.
  if (auto r = Check(natsOptions_SetCiphers(opts, kTls12Ciphers)); !r) return r;
  return Check(natsOptions_SetCipherSuites(opts, kTls13Suites));
}

Result<> LoadRootCAs(natsOptions* opts, const std::string& file) {
  constexpr std::string_view kLoad = "nats: error loading or parsing rootCA file: %w";
  auto pem = ReadFile(file);
  if (!pem) return Fail(Errorf(kLoad, pem.error()));
  if (pem->empty()) return Fail(Errorf(kLoad, Error(Sprintf("%s: file is empty", file))));
  bool any = false;
  // One certificate that parses is enough; after it the remaining blocks are not parsed. This pass
  // only decides which error to report: the library is given the whole text below.
  for (const std::string& der : CertificateBlocks(*pem)) any = any || ParseDER(der) != nullptr;
  if (!any) return Fail(Sprintf("nats: failed to parse root certificate from %q", file));
  if (auto r = Check(natsOptions_SetCATrustedCertificates(opts, pem->c_str())); !r) {
    return Fail(Errorf(kLoad, r.error()));
  }
  if (auto r = SetTlsCiphers(opts); !r) return r;
  // Comes last, so TLS is asked for only after the certificates and ciphers were accepted.
  return Check(natsOptions_SetSecure(opts, true));
}

Result<> LoadClientCertificate(natsOptions* opts, const std::string& certFile, const std::string& keyFile) {
  constexpr std::string_view kLoad = "nats: error loading client certificate: %w";
  auto cert = ReadFile(certFile);
  if (!cert) return Fail(Errorf(kLoad, cert.error()));
  auto key = ReadFile(keyFile);
  if (!key) return Fail(Errorf(kLoad, key.error()));
  // The order in the file matters: the first certificate must be the client's own, because it
  // alone is compared with the key. Any others follow it as the chain.
  const std::vector<std::string> blocks = CertificateBlocks(*cert);
  if (blocks.empty()) return Fail(Errorf(kLoad, Error("tls: failed to find any PEM data in certificate input")));
  BioPtr key_bio = MemBio(*key);
  PKeyPtr pkey(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!pkey) return Fail(Errorf(kLoad, Error("tls: failed to find any PEM data in key input")));
  X509Ptr leaf = ParseDER(blocks.front());
  if (!leaf) {
    return Fail(Errorf("nats: error parsing client certificate: %w", Error("x509: malformed certificate")));
  }
  // Compares the public key in the certificate with the private key, so a mismatched pair gives a
  // clear error here, before the library gets either text.
  if (X509_check_private_key(leaf.get(), pkey.get()) != 1) {
    ERR_clear_error();
    return Fail(Errorf(kLoad, Error("tls: private key does not match public key")));
  }
  // Loaded from the texts just checked, so the files cannot change in between.
  if (auto r = Check(natsOptions_SetCertificatesChain(opts, cert->c_str(), key->c_str())); !r) {
    return Fail(Errorf(kLoad, r.error()));
  }
  if (auto r = SetTlsCiphers(opts); !r) return r;
  return Check(natsOptions_SetSecure(opts, true));
}

std::string ConnectedUrl(natsConnection* nc) {
  // Any failure, such as an address too long for this buffer, gives an empty text; the log line
  // then simply lacks the address.
  char buf[512] = {0};
  if (natsConnection_GetConnectedUrl(nc, buf, sizeof buf) != NATS_OK) return {};
  return buf;
}

std::string LastError(natsConnection* nc) {
  const char* text = nullptr;
  // The returned status is the connection's last error itself, not the outcome of the call, so
  // NATS_OK means there is no error to report. The text is copied because the pointer belongs to
  // the connection.
  if (natsConnection_GetLastError(nc, &text) == NATS_OK || text == nullptr) return {};
  return text;
}

void OnDisconnected(natsConnection* nc, void*) {
  // Closed by the program itself: nothing went wrong.
  if (natsConnection_IsClosed(nc)) return;
  std::string err = LastError(nc);
  // The library keeps no error for a connection the server ended.
  if (err.empty()) err = "connection lost";
  log::Warning("Disconnected from NATS: %s", HidePassword(err));
}

void OnReconnected(natsConnection* nc, void*) { log::Info("Reconnected to NATS: %s", HidePassword(ConnectedUrl(nc))); }

void OnClosed(natsConnection* nc, void*) {
  log::Warning("Closed connection to NATS: %s %s", HidePassword(ConnectedUrl(nc)), HidePassword(LastError(nc)));
}

void OnAsyncError(natsConnection*, natsSubscription* sub, natsStatus err, void*) {
  if (err == NATS_OK) return;
  // An error need not concern a subscription; without one the subject is shown empty.
  log::Warning("NATS async error on subject %s %v", sub != nullptr ? detail::RegisteredSubject(sub) : "",
               Error(HidePassword(NatsStatusError(err).Message())));
}

std::string ClientName(std::string_view component) {
  std::string name(component);
  name += '-';
  // One byte less than the buffer is offered, so a host name cut to fit still ends in a zero. If
  // the name cannot be had, its part is left out: component "gw" with process 42 gives
  // "gw-web1-42" on host web1, otherwise "gw-42".
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    name += host;
    name += '-';
  }
  name += std::to_string(getpid());
  return name;
}

}  // namespace

// The client library counts in milliseconds; round up so that a sub-millisecond
// setting does not turn into "none".
std::int64_t detail::Millis(Duration d) {
  if (d <= Duration::zero()) return 0;
  // Adding one less than a millisecond before dividing rounds up: 1 ns gives 1, 1,500,000 ns gives
  // 2, and exactly 2,000,000 ns stays 2.
  return (d.count() + 999'999) / 1'000'000;
}

Error NatsStatusError(natsStatus s) {
  switch (s) {
    // The only status given its own error kind, so callers can recognise a timeout without
    // comparing texts.
    case NATS_TIMEOUT: return Error("nats: timeout", ErrorKind::timeout);
    case NATS_SLOW_CONSUMER: return Error("nats: slow consumer, messages dropped");
    default: break;
  }
  std::string text = natsStatus_GetText(s);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Error("nats: " + text);
}

// The string_view arguments need to live only for this call: each step captures std::string
// copies, as it may run long afterwards and more than once.
ClientOptsResult ClientOpts(Duration connectTimeout, Duration reconnectWait, Duration pingInterval,
                            std::string_view caFile, std::string_view certFile, std::string_view keyFile,
                            std::string_view token, std::string_view componentName, bool insecure, int maxPingsOut) {
  ClientOptsResult r;
  r.name = ClientName(componentName);
  NatsOptions& list = r.options;

  list.push_back({"name", r.name,
                  [name = r.name](NatsOptionTarget& t) { return Check(natsOptions_SetName(t.opts, name.c_str())); }});
  if (!caFile.empty()) {
    list.push_back({"root CAs", std::string(caFile),
                    [file = std::string(caFile)](NatsOptionTarget& t) { return LoadRootCAs(t.opts, file); }});
  }
  // The step needs both files; with only one named, the list gets no client certificate.
  if (!certFile.empty() && !keyFile.empty()) {
    list.push_back({"client certificate", Sprintf("%s %s", certFile, keyFile),
                    [cert = std::string(certFile), key = std::string(keyFile)](NatsOptionTarget& t) {
                      return LoadClientCertificate(t.opts, cert, key);
                    }});
  }
  // Also turns TLS on, so it takes effect without a CA file or client certificate.
  if (insecure) {
    list.push_back({"insecure TLS", "true", [](NatsOptionTarget& t) -> Result<> {
                      if (auto s = Check(natsOptions_SkipServerVerification(t.opts, true)); !s) return s;
                      if (auto s = SetTlsCiphers(t.opts); !s) return s;
                      return Check(natsOptions_SetSecure(t.opts, true));
                    }});
  }
  if (!token.empty()) {
    // The real token lives only in the step's capture; the value shown in the list is a fixed
    // text.
    list.push_back({"token", "[hidden]", [tok = std::string(token)](NatsOptionTarget& t) {
                      return Check(natsOptions_SetToken(t.opts, tok.c_str()));
                    }});
  }

  // Only the first failing check is reported: with all three durations zero, the caller sees the
  // reconnect error alone.
  if (reconnectWait == Duration::zero()) {
    r.err = Error("time between reconnects cannot be 0");
    return r;
  }
  if (pingInterval == Duration::zero()) {
    r.err = Error("ping interval cannot be 0");
    return r;
  }
  if (connectTimeout == Duration::zero()) {
    r.err = Error("connect timeout cannot be 0");
    return r;
  }

  // A negative count means no limit: the library keeps trying to reconnect.
  list.push_back(
      {"max reconnect", "-1", [](NatsOptionTarget& t) { return Check(natsOptions_SetMaxReconnect(t.opts, -1)); }});
  list.push_back({"reconnect wait", FormatDuration(reconnectWait), [reconnectWait](NatsOptionTarget& t) {
                    return Check(natsOptions_SetReconnectWait(t.opts, Millis(reconnectWait)));
                  }});
  list.push_back({"timeout", FormatDuration(connectTimeout), [connectTimeout](NatsOptionTarget& t) {
                    return Check(natsOptions_SetTimeout(t.opts, Millis(connectTimeout)));
                  }});
  list.push_back({"ping interval", FormatDuration(pingInterval), [pingInterval](NatsOptionTarget& t) {
                    return Check(natsOptions_SetPingInterval(t.opts, Millis(pingInterval)));
                  }});
  list.push_back({"max pings out", std::to_string(maxPingsOut), [maxPingsOut](NatsOptionTarget& t) {
                    return Check(natsOptions_SetMaxPingsOut(t.opts, maxPingsOut));
                  }});
  // This and the reconnected and closed steps only store a function in the target and cannot fail.
  // The error handler further down goes straight to the library instead.
  list.push_back({"disconnected handler", "", [](NatsOptionTarget& t) -> Result<> {
                    t.disconnected = OnDisconnected;
                    return {};
                  }});
  list.push_back({"connected handler", "", [](NatsOptionTarget& t) -> Result<> {
                    t.logConnected = true;
                    return {};
                  }});
  list.push_back({"reconnected handler", "", [](NatsOptionTarget& t) -> Result<> {
                    t.reconnected = OnReconnected;
                    return {};
                  }});
  list.push_back({"closed handler", "", [](NatsOptionTarget& t) -> Result<> {
                    t.closed = OnClosed;
                    return {};
                  }});
  list.push_back({"error handler", "", [](NatsOptionTarget& t) {
                    return Check(natsOptions_SetErrorHandler(t.opts, OnAsyncError, nullptr));
                  }});
  list.push_back({"inbox prefix", std::string(kClientInboxPrefix), [](NatsOptionTarget& t) {
                    // The library wants a zero-terminated text, which a string_view does not
                    // promise; the temporary string lives until the call returns.
                    return Check(natsOptions_SetCustomInboxPrefix(t.opts, std::string(kClientInboxPrefix).c_str()));
                  }});
  return r;
}

}  // namespace apigw::messaging
