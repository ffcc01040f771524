#pragma once

#include <QByteArray>
#include <QString>

// Study PINs and the API key. A PIN is kept only as a salted, slow digest
// (PBKDF2-HMAC-SHA256); comparisons take the same time whatever differs.
namespace pin_hash {

// A new random six-digit PIN from the operating system's random source.
QString new_pin();

// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>" with a fresh salt.
QString digest(const QString& pin);

// True when pin matches a digest made by digest(). A malformed stored
// digest never matches.
bool verify(const QString& pin, const QString& stored);

// Spends the work of one verify() on pin and answers false: a refusal for
// an operator who does not exist then takes as long as a wrong PIN.
bool verify_against_nothing(const QString& pin);

// Equal byte strings, compared in time independent of where they differ
// and of their lengths (both are hashed first).
bool equal_secret(const QByteArray& a, const QByteArray& b);

}  // namespace pin_hash
