#include "engine/zip/ZipEntryCipher.h"

#include "engine/zip/ZipDeflate.h"
#include "platform/SharedLibrary.h"

#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/random.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

// The AES format as the engine's library writes AES-256.
constexpr int cMethodAes256 = 1;
constexpr size_t cKeySize = 32;
constexpr size_t cSaltSize = 16;
constexpr size_t cVerifierSize = 2;
constexpr size_t cCodeSize = 10;
constexpr int cIterations = 1000;
constexpr size_t cAesBlock = 16;
constexpr size_t cSha1Size = SHA_DIGEST_LENGTH;
constexpr size_t cSha1Block = SHA_CBLOCK;
// Counter blocks encrypted in one call of the library.
constexpr size_t cStreamBlocks = 256;

// The functions of libcrypto (the library libzip is linked with) that the cipher calls. The key
// derivation runs on the SHA-1 block function itself: the library's PBKDF2 copies whole contexts
// for every iteration, several times slower for the thousand each entry takes. Those low-level
// functions are deprecated in the headers, hence their types spelled out here.
struct TCryptoLibrary {
  int (*Sha1Init)(SHA_CTX*) = nullptr;
  int (*Sha1Update)(SHA_CTX*, const void*, size_t) = nullptr;
  int (*Sha1Final)(unsigned char*, SHA_CTX*) = nullptr;
  void (*Sha1Transform)(SHA_CTX*, const unsigned char*) = nullptr;
  decltype(&::EVP_CIPHER_fetch) CipherFetch = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) CipherCtxNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) CipherCtxFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) CipherCtxSetPadding = nullptr;
  decltype(&::EVP_EncryptInit_ex) EncryptInit = nullptr;
  decltype(&::EVP_EncryptUpdate) EncryptUpdate = nullptr;
  EVP_CIPHER* Aes256Ecb = nullptr; // fetched once, kept for the process
};

const TCryptoLibrary* Crypto() {
  static const TCryptoLibrary* const library = []() -> const TCryptoLibrary* {
    static TCryptoLibrary loaded;
    QString error;
    void* handle = OpenSharedLibrary("libcrypto.so.3", error);
    if (handle == nullptr)
      return nullptr;
    TCryptoLibrary& l = loaded;
    const bool ok = ResolveFunction(handle, "SHA1_Init", l.Sha1Init) &&
                    ResolveFunction(handle, "SHA1_Update", l.Sha1Update) &&
                    ResolveFunction(handle, "SHA1_Final", l.Sha1Final) &&
                    ResolveFunction(handle, "SHA1_Transform", l.Sha1Transform) &&
                    ResolveFunction(handle, "EVP_CIPHER_fetch", l.CipherFetch) &&
                    ResolveFunction(handle, "EVP_CIPHER_CTX_new", l.CipherCtxNew) &&
                    ResolveFunction(handle, "EVP_CIPHER_CTX_free", l.CipherCtxFree) &&
                    ResolveFunction(handle, "EVP_CIPHER_CTX_set_padding", l.CipherCtxSetPadding) &&
                    ResolveFunction(handle, "EVP_EncryptInit_ex", l.EncryptInit) &&
                    ResolveFunction(handle, "EVP_EncryptUpdate", l.EncryptUpdate);
    if (!ok)
      return nullptr;
    l.Aes256Ecb = l.CipherFetch(nullptr, "AES-256-ECB", nullptr);
    return l.Aes256Ecb != nullptr ? &loaded : nullptr;
  }();
  return library;
}

template <typename T> void Wipe(T& _value) {
  explicit_bzero(&_value, sizeof _value);
}

// The password as the engine's library takes it: a C string.
QByteArray UpToNul(const QByteArray& _bytes) {
  const qsizetype nul = _bytes.indexOf('\0');
  return nul < 0 ? _bytes : _bytes.left(nul);
}

void PutBigEndian(uint32_t _value, uint8_t* _out) {
  qToBigEndian(_value, _out);
}

// HMAC-SHA1 under one key: the contexts after the key's inner and outer pads.
struct THmacSha1 {
  SHA_CTX Inner{};
  SHA_CTX Outer{};

  THmacSha1(const TCryptoLibrary& _c, const uint8_t* _key, size_t _size) {
    std::array<uint8_t, cSha1Block> pad{};
    if (_size > cSha1Block) {
      SHA_CTX hash;
      _c.Sha1Init(&hash);
      _c.Sha1Update(&hash, _key, _size);
      _c.Sha1Final(pad.data(), &hash);
    } else {
      std::memcpy(pad.data(), _key, _size);
    }
    for (uint8_t& b : pad)
      b ^= 0x36;
    _c.Sha1Init(&Inner);
    _c.Sha1Update(&Inner, pad.data(), pad.size());
    for (uint8_t& b : pad)
      b ^= 0x36 ^ 0x5c;
    _c.Sha1Init(&Outer);
    _c.Sha1Update(&Outer, pad.data(), pad.size());
    Wipe(pad);
  }
  ~THmacSha1() {
    Wipe(Inner);
    Wipe(Outer);
  }
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;
};

void DigestOf(const SHA_CTX& _state, uint8_t* _out) {
  PutBigEndian(_state.h0, _out);
  PutBigEndian(_state.h1, _out + 4);
  PutBigEndian(_state.h2, _out + 8);
  PutBigEndian(_state.h3, _out + 12);
  PutBigEndian(_state.h4, _out + 16);
}

// The block function reads and writes the chaining values alone.
void SetChain(SHA_CTX& _state, const SHA_CTX& _from) {
  _state.h0 = _from.h0;
  _state.h1 = _from.h1;
  _state.h2 = _from.h2;
  _state.h3 = _from.h3;
  _state.h4 = _from.h4;
}

// One more round of PBKDF2 for each of the output blocks in _lanes: an HMAC of the last digest
// in each block, as two calls of the block function (the digest sits in a block with SHA-1's
// padding for a message of one block plus a digest), its result added into the sum. The blocks
// of an output are independent, so their calls are interleaved: the processor overlaps them.
struct TKdfLanes {
  std::array<std::array<uint8_t, cSha1Block>, 4> Blocks{};
  std::array<std::array<uint8_t, cSha1Size>, 4> Sums{};
  std::array<SHA_CTX, 4> States{};
  size_t Count = 0;

  ~TKdfLanes() {
    Wipe(Blocks);
    Wipe(Sums);
    Wipe(States);
  }
};

#if defined(__x86_64__)

// The processor's SHA-1 instructions, where it has them: the key derivation's block calls on them,
// with the lanes' rounds side by side so that the instructions' latencies overlap.
bool HasSha1Instructions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0)
      return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
  }();
  return has;
}

using TSha1Chain = std::array<uint32_t, 5>;

__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i Sha1Rounds4(__m128i _abcd, __m128i _e,
                                                                       int _function) {
  switch (_function) {
  case 0:
    return _mm_sha1rnds4_epu32(_abcd, _e, 0);
  case 1:
    return _mm_sha1rnds4_epu32(_abcd, _e, 1);
  case 2:
    return _mm_sha1rnds4_epu32(_abcd, _e, 2);
  default:
    return _mm_sha1rnds4_epu32(_abcd, _e, 3);
  }
}

// The block function on four chains, each with its block, unrolled so that the round functions'
// selectors are constants. Step k runs rounds 4k to 4k+3 with
// message words 4k to 4k+3, made from the four groups before them as the standard defines.
__attribute__((target("sha,sse4.1,ssse3"))) void
Sha1BlocksWithInstructions(std::array<TSha1Chain, 4>& _chains,
                           const std::array<const uint8_t*, 4>& _blocks) {
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Plain arrays: a vector type loses its alignment attribute as a template argument.
  __m128i abcd[4], e[4], startAbcd[4], startE[4], previous[4], words[4][4]; // NOLINT
#pragma GCC unroll 4
  for (size_t l = 0; l < 4; ++l) {
    abcd[l] = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(_chains[l].data())), 0x1B);
    e[l] = _mm_set_epi32(static_cast<int>(_chains[l][4]), 0, 0, 0);
    startAbcd[l] = abcd[l];
    startE[l] = e[l];
  }
#pragma GCC unroll 20
  for (int k = 0; k < 20; ++k) {
#pragma GCC unroll 4
    for (size_t l = 0; l < 4; ++l) {
      __m128i* w = words[l];
      __m128i& group = w[k % 4]; // holds the group four steps back
      if (k < 4)
        group = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(_blocks[l] + 16 * k)), order);
      else
        group = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(group, w[(k + 1) % 4]), w[(k + 2) % 4]),
            w[(k + 3) % 4]);
      const __m128i ek =
          k == 0 ? _mm_add_epi32(e[l], group) : _mm_sha1nexte_epu32(previous[l], group);
      previous[l] = abcd[l];
      abcd[l] = Sha1Rounds4(abcd[l], ek, k / 5);
    }
  }
#pragma GCC unroll 4
  for (size_t l = 0; l < 4; ++l) {
    e[l] = _mm_sha1nexte_epu32(previous[l], startE[l]);
    abcd[l] = _mm_shuffle_epi32(_mm_add_epi32(abcd[l], startAbcd[l]), 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(_chains[l].data()), abcd[l]);
    _chains[l][4] = static_cast<uint32_t>(_mm_extract_epi32(e[l], 3));
  }
}

TSha1Chain ChainOf(const SHA_CTX& _state) {
  return {_state.h0, _state.h1, _state.h2, _state.h3, _state.h4};
}

void PutChain(const TSha1Chain& _chain, uint8_t* _out) {
  for (size_t i = 0; i < _chain.size(); ++i)
    PutBigEndian(_chain[i], _out + 4 * i);
}

// KdfRound on the processor's instructions.
void KdfRoundWithInstructions(const THmacSha1& _hmac, TKdfLanes& _lanes) {
  // Always four lanes; a lane beyond the count works on the first block, its result unused.
  std::array<TSha1Chain, 4> chains{};
  std::array<const uint8_t*, 4> blocks{};
  for (size_t l = 0; l < blocks.size(); ++l) {
    chains[l] = ChainOf(_hmac.Inner);
    blocks[l] = _lanes.Blocks[l < _lanes.Count ? l : 0].data();
  }
  Sha1BlocksWithInstructions(chains, blocks);
  for (size_t l = 0; l < _lanes.Count; ++l)
    PutChain(chains[l], _lanes.Blocks[l].data());
  for (TSha1Chain& chain : chains)
    chain = ChainOf(_hmac.Outer);
  Sha1BlocksWithInstructions(chains, blocks);
  for (size_t l = 0; l < _lanes.Count; ++l) {
    PutChain(chains[l], _lanes.Blocks[l].data());
    for (size_t k = 0; k < cSha1Size; ++k)
      _lanes.Sums[l][k] ^= _lanes.Blocks[l][k];
  }
  Wipe(chains);
}

#endif

void KdfRound(const TCryptoLibrary& _c, const THmacSha1& _hmac, TKdfLanes& _lanes) {
#if defined(__x86_64__)
  if (HasSha1Instructions()) {
    KdfRoundWithInstructions(_hmac, _lanes);
    return;
  }
#endif
  for (size_t l = 0; l < _lanes.Count; ++l) {
    SetChain(_lanes.States[l], _hmac.Inner);
    _c.Sha1Transform(&_lanes.States[l], _lanes.Blocks[l].data());
  }
  for (size_t l = 0; l < _lanes.Count; ++l) {
    DigestOf(_lanes.States[l], _lanes.Blocks[l].data());
    SetChain(_lanes.States[l], _hmac.Outer);
    _c.Sha1Transform(&_lanes.States[l], _lanes.Blocks[l].data());
  }
  for (size_t l = 0; l < _lanes.Count; ++l) {
    DigestOf(_lanes.States[l], _lanes.Blocks[l].data());
    for (size_t k = 0; k < cSha1Size; ++k)
      _lanes.Sums[l][k] ^= _lanes.Blocks[l][k];
  }
}

} // namespace

bool ZipPbkdf2Sha1(const QByteArray& _password, const uint8_t* _salt, size_t _saltSize,
                   int _iterations, uint8_t* _out, size_t _size) {
  const TCryptoLibrary* c = Crypto();
  if (c == nullptr)
    return false;
  const THmacSha1 hmac(*c, reinterpret_cast<const uint8_t*>(_password.constData()),
                       static_cast<size_t>(_password.size()));
  TKdfLanes lanes;
  for (uint32_t index = 1; _size > 0;) {
    // The first round of up to four output blocks: the HMAC of the salt and the block's number.
    lanes.Count = std::min<size_t>(lanes.Blocks.size(), (_size + cSha1Size - 1) / cSha1Size);
    for (size_t l = 0; l < lanes.Count; ++l, ++index) {
      uint8_t* block = lanes.Blocks[l].data();
      std::fill(block, block + cSha1Block, uint8_t{0});
      block[cSha1Size] = 0x80;
      PutBigEndian((cSha1Block + cSha1Size) * 8, block + cSha1Block - 4);
      uint8_t number[4];
      PutBigEndian(index, number);
      SHA_CTX& state = lanes.States[l];
      state = hmac.Inner;
      c->Sha1Update(&state, _salt, _saltSize);
      c->Sha1Update(&state, number, sizeof number);
      c->Sha1Final(block, &state);
      state = hmac.Outer;
      c->Sha1Update(&state, block, cSha1Size);
      c->Sha1Final(block, &state);
      std::memcpy(lanes.Sums[l].data(), block, cSha1Size);
    }
    for (int i = 1; i < _iterations; ++i)
      KdfRound(*c, hmac, lanes);
    for (size_t l = 0; l < lanes.Count; ++l) {
      const size_t part = std::min(_size, cSha1Size);
      std::memcpy(_out, lanes.Sums[l].data(), part);
      _out += part;
      _size -= part;
    }
  }
  return true;
}

// ---- Cipher ----

std::shared_ptr<const TZipEntryCipher> TZipEntryCipher::Create(int _method,
                                                               const QByteArray& _password) {
  QByteArray password = UpToNul(_password);
  if (password.isEmpty() || _method != cMethodAes256 || Crypto() == nullptr)
    return nullptr;
  return std::make_shared<const TZipEntryCipher>(TPrivate{}, _method, std::move(password));
}

TZipEntryCipher::TZipEntryCipher(TPrivate, int _method, QByteArray _password)
    : FMethod(_method), FPassword(std::move(_password)) {}

TZipEntryCipher::~TZipEntryCipher() {
  if (!FPassword.isEmpty())
    explicit_bzero(FPassword.data(), static_cast<size_t>(FPassword.size()));
}

bool TZipEntryCipher::Matches(int _method, const QByteArray& _password) const {
  return _method == FMethod && UpToNul(_password) == FPassword;
}

struct TZipEntryEncrypter::TState {
  const TCryptoLibrary* C = nullptr;
  EVP_CIPHER_CTX* Aes = nullptr;
  std::unique_ptr<THmacSha1> Hmac;
  SHA_CTX Code{}; // the authentication code over the encrypted data so far
  std::array<uint8_t, cAesBlock> Counter{};
  std::array<uint8_t, cStreamBlocks * cAesBlock> Stream{};
  size_t StreamSize = 0;
  size_t StreamPosition = 0;

  ~TState() {
    if (Aes != nullptr)
      C->CipherCtxFree(Aes);
    Wipe(Code);
    Wipe(Counter);
    Wipe(Stream);
  }
};

std::unique_ptr<TZipEntryEncrypter> TZipEntryCipher::Start(TZipBuffer& _out) const {
  const TCryptoLibrary* c = Crypto();
  std::array<uint8_t, cSaltSize> salt{};
  for (size_t done = 0; done < salt.size();) {
    const ssize_t n = ::getrandom(salt.data() + done, salt.size() - done, 0);
    if (n < 0 && errno != EINTR)
      return nullptr;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  // The encryption key, the authentication key and the password verifier.
  std::array<uint8_t, 2 * cKeySize + cVerifierSize> keys{};
  auto state = std::make_unique<TZipEntryEncrypter::TState>();
  state->C = c;
  bool ok =
      ZipPbkdf2Sha1(FPassword, salt.data(), salt.size(), cIterations, keys.data(), keys.size()) &&
      (state->Aes = c->CipherCtxNew()) != nullptr &&
      c->EncryptInit(state->Aes, c->Aes256Ecb, nullptr, keys.data(), nullptr) == 1 &&
      c->CipherCtxSetPadding(state->Aes, 0) == 1;
  if (ok) {
    state->Hmac = std::make_unique<THmacSha1>(*c, keys.data() + cKeySize, cKeySize);
    state->Code = state->Hmac->Inner;
    ok = _out.Append(salt.data(), salt.size()) &&
         _out.Append(keys.data() + 2 * cKeySize, cVerifierSize);
  }
  Wipe(keys);
  if (!ok)
    return nullptr;
  return std::make_unique<TZipEntryEncrypter>(std::move(state));
}

// ---- Encrypter ----

TZipEntryEncrypter::TZipEntryEncrypter(std::unique_ptr<TState> _state)
    : FState(std::move(_state)) {}

TZipEntryEncrypter::~TZipEntryEncrypter() = default;

// The next counter blocks encrypted: the key stream for at least _wanted bytes, as far as one
// call goes. The counter runs little-endian from 1, as the format has it.
bool TZipEntryEncrypter::Refill(size_t _wanted) {
  TState& s = *FState;
  const size_t blocks = std::clamp<size_t>((_wanted + cAesBlock - 1) / cAesBlock, 1, cStreamBlocks);
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < 8 && ++s.Counter[i] == 0; ++i) {
    }
    std::memcpy(s.Stream.data() + b * cAesBlock, s.Counter.data(), cAesBlock);
  }
  int length = 0;
  if (s.C->EncryptUpdate(s.Aes, s.Stream.data(), &length, s.Stream.data(),
                         static_cast<int>(blocks * cAesBlock)) != 1 ||
      static_cast<size_t>(length) != blocks * cAesBlock)
    return false;
  s.StreamSize = blocks * cAesBlock;
  s.StreamPosition = 0;
  return true;
}

bool TZipEntryEncrypter::Encrypt(char* _data, size_t _size) {
  TState& s = *FState;
  auto* data = reinterpret_cast<uint8_t*>(_data);
  for (size_t done = 0; done < _size;) {
    if (s.StreamPosition == s.StreamSize && !Refill(_size - done))
      return false;
    const size_t part = std::min(_size - done, s.StreamSize - s.StreamPosition);
    const uint8_t* stream = s.Stream.data() + s.StreamPosition;
    for (size_t i = 0; i < part; ++i)
      data[done + i] ^= stream[i];
    s.StreamPosition += part;
    done += part;
  }
  s.C->Sha1Update(&s.Code, data, _size);
  return true;
}

bool TZipEntryEncrypter::Finish(TZipBuffer& _out) {
  TState& s = *FState;
  std::array<uint8_t, cSha1Size> digest{};
  s.C->Sha1Final(digest.data(), &s.Code);
  SHA_CTX outer = s.Hmac->Outer;
  s.C->Sha1Update(&outer, digest.data(), digest.size());
  s.C->Sha1Final(digest.data(), &outer);
  const bool ok = _out.Append(digest.data(), cCodeSize);
  Wipe(outer);
  Wipe(digest);
  return ok;
}
