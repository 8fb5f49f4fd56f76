#pragma once

// An entry's data encrypted outside the engine, in the AES format the engine writes itself
// (AES-256: a salt, the password verifier, the data in counter mode, an authentication code), so
// that workers encrypt entries side by side and the engine stores them as they come
// (TZipEvent::Cipher). Each entry's key is derived anew from the password and a salt of its own
// (PBKDF2, which makes most of the cost of encrypting small files); the salt comes from the
// kernel's random source. The crypto library is the one libzip uses, loaded with the first cipher.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

class TZipBuffer;
class TZipEntryEncrypter;

class TZipEntryCipher final {
public:
  // A cipher for the engine's encryption method _method (1: AES-256) and password _password
  // (UTF-8; the engine's library reads it up to its first NUL, and so does the cipher). Null when
  // there is no password, the method is not one a cipher makes, or the crypto library cannot be
  // loaded: the engine then encrypts on its own thread.
  static std::shared_ptr<const TZipEntryCipher> Create(int _method, const QByteArray& _password);

  ~TZipEntryCipher(); // wipes the password
  TZipEntryCipher(const TZipEntryCipher&) = delete;
  TZipEntryCipher& operator=(const TZipEntryCipher&) = delete;

  // Whether an engine set to _method and _password writes its entries the way this cipher does.
  bool Matches(int _method, const QByteArray& _password) const;
  // Starts an entry with a salt and a key of its own: appends its header to _out. Null when no
  // random salt or no memory could be had.
  std::unique_ptr<TZipEntryEncrypter> Start(TZipBuffer& _out) const;

private:
  struct TPrivate {};

public:
  TZipEntryCipher(TPrivate, int _method, QByteArray _password);

private:
  int FMethod;
  QByteArray FPassword;
};

// One entry's encryption: the data in the order it is stored, then the end.
class TZipEntryEncrypter final {
  struct TState;

public:
  // Made by TZipEntryCipher::Start.
  explicit TZipEntryEncrypter(std::unique_ptr<TState> _state);
  ~TZipEntryEncrypter(); // wipes the keys
  TZipEntryEncrypter(const TZipEntryEncrypter&) = delete;
  TZipEntryEncrypter& operator=(const TZipEntryEncrypter&) = delete;

  // Encrypts the next _size bytes of the entry's data in place; false when the library fails.
  bool Encrypt(char* _data, size_t _size);
  // Ends the entry: its authentication code is appended to _out.
  bool Finish(TZipBuffer& _out);

private:
  friend class TZipEntryCipher;
  bool Refill(size_t _wanted);

  std::unique_ptr<TState> FState;
};

// PBKDF2 with HMAC-SHA1 (the AES format's key derivation): _size bytes into _out. False when the
// crypto library cannot be loaded.
bool ZipPbkdf2Sha1(const QByteArray& _password, const uint8_t* _salt, size_t _saltSize,
                   int _iterations, uint8_t* _out, size_t _size);
