#pragma once
// Ed25519 private keys and attestations: keys are made, read and written
// through OpenSSL's libcrypto as unencrypted PKCS#8 PEM, and a receipt is
// signed over the same canonical body that verification checks the
// signature against (pure Ed25519: no context, no prehash).

#include <expected>
#include <string>
#include <string_view>

#include "quorrel/evidence/error.hpp"
#include "quorrel/evidence/receipt.hpp"

struct evp_pkey_st;

namespace quorrel::evidence {

class SigningKey {
 public:
  // A new key from OpenSSL's random generator.
  [[nodiscard]] static std::expected<SigningKey, EvidenceError> generate();
  // The first private key of PEM text, which must be unencrypted and an
  // Ed25519 key; anything else is a PrivateKey error that says why without
  // quoting the text. Never asks for a passphrase.
  [[nodiscard]] static std::expected<SigningKey, EvidenceError> from_pem(std::string_view pem);

  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  // "-----BEGIN PRIVATE KEY-----" ... : unencrypted PKCS#8, as OpenSSL writes it.
  [[nodiscard]] std::string pem() const;
  // The 32-byte public key in 64 lower-case hexadecimal digits.
  [[nodiscard]] std::string public_key_hex() const;
  // The 64-byte signature of message in 128 lower-case hexadecimal digits.
  [[nodiscard]] std::string sign_hex(std::string_view message) const;

 private:
  explicit SigningKey(evp_pkey_st* key) noexcept : key_(key) {}
  evp_pkey_st* key_;
};

// Overwrites a text that held key material before it is freed.
void wipe(std::string& secret) noexcept;

// Adds an attestation ("ed25519", the key's public key, the signature of the
// canonical body); the id stays as it is. Refused with SigningFailed when the
// id is not the body's, the schema is not er/0.2, or the receipt already
// carries an attestation and `replace` is false.
[[nodiscard]] std::expected<void, EvidenceError> sign_receipt(Receipt& receipt, const SigningKey& key, bool replace);

// The same for a receipt line, giving the signed line (no line feed). A line
// that does not read is an UnreadableReceipt error naming it "receipt_line".
[[nodiscard]] std::expected<std::string, EvidenceError> sign_line(std::string_view line, const SigningKey& key,
                                                                  bool replace);

}  // namespace quorrel::evidence
