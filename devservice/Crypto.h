#pragma once

#include <QByteArray>
#include <QString>

namespace devservice::crypto {

QByteArray randomBytes(int count);
// Random bytes as base64url without padding: tokens, codes, salts on the wire.
QString randomToken(int bytes = 32);
QByteArray sha256(const QByteArray &data);
QString base64Url(const QByteArray &data);
QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations);
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

} // namespace devservice::crypto
