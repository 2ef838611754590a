// Token validation costs. A cache hit (one SHA-256 of the token, one lock-free
// look-up, the session check) on 1 and 2 threads, with every thread sending
// the same token or a token of its own. A cold RS256 validation, with and
// without the cache write of TokenValidator, beside OpenSSL's own RSA-2048
// verification in the same run: EVP_PKEY_verify on a prepared context over a
// precomputed digest (the floor), and EVP_DigestVerify from the signing input.
// items_per_second is validations per second.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <mutex>
#include <string>
#include <vector>

#include "../tests/auth/test_keys.cpp"
#include "auth/digest.hpp"
#include "auth/token.hpp"
#include "auth/validator.hpp"

namespace {

using namespace apigw::auth;
using apigw::auth::testing::AccessClaims;
using apigw::auth::testing::Key2048;
using apigw::auth::testing::NowSeconds;
using apigw::auth::testing::Sign;

constexpr int kSessions = 1000;

std::shared_ptr<Auth> Snapshot(int version) {
  auto a = std::make_shared<Auth>();
  a->pubKeys[1] = Key2048().Public();
  for (int i = 0; i < kSessions; ++i) a->sessions["session-" + std::to_string(i)] = AuthConfig{i, {}};
  a->version = std::to_string(version);
  return a;
}

std::string TokenFor(int session, std::int64_t iat) {
  return Sign(Key2048(), "RS256", AccessClaims("session-" + std::to_string(session), iat));
}

struct Shared {
  AuthContextHolder holder;
  std::vector<std::string> headers;  // "Bearer <token>", one per thread slot
  Shared() {
    newAuthContext(holder, Snapshot(1));
    for (int t = 0; t < 8; ++t) headers.push_back("Bearer " + TokenFor(t, NowSeconds()));
  }
};
Shared& State() {
  static Shared s;
  return s;
}

void CacheHit(benchmark::State& state, bool own_token) {
  Shared& s = State();
  const std::string& header = s.headers[own_token ? state.thread_index() : 0];
  const std::string_view view = header;
  const std::span<const std::string_view> values(&view, 1);
  if (TokenValidator(s.holder, kSchemeBearer, values).status != 200) state.SkipWithError("token refused");
  for (auto _ : state) {
    TokenValidation v = TokenValidator(s.holder, kSchemeBearer, values);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_CacheHitSameToken(benchmark::State& state) { CacheHit(state, false); }
void BM_CacheHitOwnToken(benchmark::State& state) { CacheHit(state, true); }
BENCHMARK(BM_CacheHitSameToken)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_CacheHitOwnToken)->Threads(1)->Threads(2)->UseRealTime();

// Reading the installed context, as the readiness gate and every validation
// do: the per-thread pinned pointer TokenValidator uses, the atomic
// shared_ptr copy Current() makes, and a mutex-guarded shared_ptr copy for
// comparison.
void BM_HolderPinned(benchmark::State& state) {
  const AuthContextHolder& holder = State().holder;
  for (auto _ : state) benchmark::DoNotOptimize(holder.Pinned());
  state.SetItemsProcessed(state.iterations());
}
void BM_HolderCurrentAtomicSharedPtr(benchmark::State& state) {
  const AuthContextHolder& holder = State().holder;
  for (auto _ : state) benchmark::DoNotOptimize(holder.Current());
  state.SetItemsProcessed(state.iterations());
}
void BM_MutexGuardedSharedPtrCopy(benchmark::State& state) {
  static std::mutex mu;
  static const std::shared_ptr<const authContext> ctx = State().holder.Current();
  for (auto _ : state) {
    std::shared_ptr<const authContext> copy;
    {
      std::lock_guard lock(mu);
      copy = ctx;
    }
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_HolderHasSnapshot(benchmark::State& state) {
  const AuthContextHolder& holder = State().holder;
  for (auto _ : state) benchmark::DoNotOptimize(holder.HasSnapshot());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HolderPinned)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_HolderCurrentAtomicSharedPtr)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_MutexGuardedSharedPtrCopy)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_HolderHasSnapshot)->Threads(1)->Threads(2)->UseRealTime();

void BM_Sha256OfToken(benchmark::State& state) {
  const std::string token = State().headers[0].substr(7);
  for (auto _ : state) benchmark::DoNotOptimize(Sha256(token));
  state.SetLabel(std::to_string(token.size()) + " bytes");
}
BENCHMARK(BM_Sha256OfToken);

// Full validation without the cache.
void BM_ColdValidateAccessTokenRS256(benchmark::State& state) {
  const std::string token = State().headers[0].substr(7);
  const auto keys = State().holder.Current()->items->pubKeys;
  for (auto _ : state) {
    JWTClaims claims;
    if (!ValidateAccessToken(keys, token, claims)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(claims);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColdValidateAccessTokenRS256);

// TokenValidator on tokens it has not seen: validation, cache write, session
// check. The snapshot is reinstalled (untimed) when the tokens run out.
void BM_ColdTokenValidatorRS256(benchmark::State& state) {
  static const std::vector<std::string> headers = [] {
    std::vector<std::string> h;
    for (int i = 0; i < 2000; ++i) h.push_back("Bearer " + TokenFor(i % kSessions, NowSeconds() - i));
    return h;
  }();
  AuthContextHolder holder;
  int version = 0;
  newAuthContext(holder, Snapshot(++version));
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == headers.size()) {
      state.PauseTiming();
      newAuthContext(holder, Snapshot(++version));
      next = 0;
      state.ResumeTiming();
    }
    const std::string_view view = headers[next++];
    TokenValidation v = TokenValidator(holder, kSchemeBearer, std::span<const std::string_view>(&view, 1));
    if (v.status != 200) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColdTokenValidatorRS256);

struct RawInput {
  std::string text, signature;
  unsigned char digest[32];
  RawInput() {
    const std::string token = State().headers[0].substr(7);
    const auto dot = token.rfind('.');
    text = token.substr(0, dot);
    signature = *DecodeSegment(token.substr(dot + 1));
    Digest(DigestKind::sha256, text, digest);
  }
};

// OpenSSL's floor: a prepared verification context, the digest already made.
void BM_RawOpenSSLVerifyRSA2048(benchmark::State& state) {
  const RawInput in;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, Key2048().pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    const int ok = EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(in.signature.data()),
                                   in.signature.size(), in.digest, sizeof in.digest);
    if (ok != 1) state.SkipWithError("verify failed");
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawOpenSSLVerifyRSA2048);

// The usual one-call form: digest and verify the signing input.
void BM_RawOpenSSLDigestVerifyRSA2048(benchmark::State& state) {
  const RawInput in;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, Key2048().pkey);
    const int ok =
        EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(in.signature.data()), in.signature.size(),
                         reinterpret_cast<const unsigned char*>(in.text.data()), in.text.size());
    if (ok != 1) state.SkipWithError("verify failed");
  }
  EVP_MD_CTX_free(md);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawOpenSSLDigestVerifyRSA2048);

}  // namespace

BENCHMARK_MAIN();
