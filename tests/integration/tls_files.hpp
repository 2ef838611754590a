// Scratch files for tests that serve TLS: a directory removed at the end and
// a self-signed certificate with its key.
#pragma once

#include <string>

namespace apigw::testing {

// A fresh directory under /tmp, readable by anyone (the gateway under test
// runs as another account when the tests run as root), removed with its
// contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A self-signed certificate for "localhost" and 127.0.0.1 with its P-256 (or
// RSA) key, written as PEM into dir/cert.pem and dir/key.pem, both readable
// by anyone.
struct SelfSignedFiles {
  std::string cert, key;
  std::string error;  // empty when both were written
};
SelfSignedFiles WriteSelfSigned(const std::string& dir, bool rsa = false);

}  // namespace apigw::testing
