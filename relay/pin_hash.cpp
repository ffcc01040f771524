/*
 * Makes and checks salted PBKDF2 digests of PINs, and compares secrets, with OpenSSL doing the
 * hashing and supplying the random bytes. digest() writes the iteration count and the salt into
 * the text it returns, and verify() takes both from that text, so the text alone is enough to
 * check a PIN later. verify_against_nothing() sends a PIN down the same path against a throwaway
 * digest. When OpenSSL reports failure, the two helpers throw std::runtime_error, which a caller
 * must not confuse with a PIN that does not match.
 */
#include "relay/pin_hash.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace pin_hash {
namespace {

// Applies to new digests only: verify() uses the count in the stored text, so a change here leaves
// existing digests usable. It must stay within the 10000000 that verify() accepts.
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

QByteArray pbkdf2(const QByteArray& secret, const QByteArray& salt, int iterations) {
  QByteArray out(kDigestBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kDigestBytes,
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

QByteArray random_bytes(int n) {
  QByteArray out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

}  // namespace

QString new_pin() {
  // Rejection sampling keeps the six digits uniform.
  for (;;) {
    const QByteArray b = random_bytes(4);
    quint32 v = 0;
    for (char c : b) {
      v = (v << 8) | static_cast<unsigned char>(c);
    }
    constexpr quint32 kLimit = 4294000000u;  // a multiple of 1,000,000
    // Values from 4294000000 to 4294967295 are drawn again; reduced modulo 1000000 they would
    // reach only 0 to 967295 and make those PINs slightly likelier.
    if (v < kLimit) {
      // Padded with zeros on the left: v = 5000042 gives "000042".
      return QStringLiteral("%1").arg(v % 1000000u, 6, 10, QLatin1Char('0'));
    }
  }
}

QString digest(const QString& pin) {
  const QByteArray salt = random_bytes(kSaltBytes);
  const QByteArray d = pbkdf2(pin.toUtf8(), salt, kIterations);
  return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
      .arg(kIterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(d.toHex()));
}

bool verify(const QString& pin, const QString& stored) {
  const QStringList parts = stored.split(QLatin1Char('$'));
  if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) {
    return false;
  }
  bool ok = false;
  const int iterations = parts[1].toInt(&ok);
  // The upper bound limits how long one stored text can keep a worker busy.
  if (!ok || iterations < 1 || iterations > 10000000) {
    return false;
  }
  const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
  const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
  // fromHex() skips characters that are not hex digits, so the length is what shows a damaged
  // digest. It also keeps the comparison below, which reads kDigestBytes from both sides, inside
  // the buffer.
  if (salt.isEmpty() || expected.size() != kDigestBytes) {
    return false;
  }
  const QByteArray actual = pbkdf2(pin.toUtf8(), salt, iterations);
  return CRYPTO_memcmp(actual.constData(), expected.constData(), kDigestBytes) == 0;
}

bool verify_against_nothing(const QString& pin) {
  // A digest of a random PIN nobody knows, made once per process.
  static const QString dummy = digest(new_pin());
  verify(pin, dummy);
  return false;
}

bool equal_secret(const QByteArray& a, const QByteArray& b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.constData()), static_cast<size_t>(a.size()), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.constData()), static_cast<size_t>(b.size()), db);
  return CRYPTO_memcmp(da, db, SHA256_DIGEST_LENGTH) == 0;
}

}  // namespace pin_hash
