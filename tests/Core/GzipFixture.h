#pragma once

// Bodies as a server sends them gzip-encoded, for tests of what a client makes of them.

#include <QByteArray>

namespace GzipFixture {

// One gzip member holding `body` (at most 65535 bytes) in a stored deflate block, as at
// compression level 0.
inline QByteArray member(const QByteArray &body)
{
    Q_ASSERT(body.size() <= 0xffff);
    const auto littleEndian = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xff);
        return out;
    };
    quint32 crc = 0xffffffff;
    for (const char c : body) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    const auto length = quint32(body.size());
    return QByteArray::fromHex("1f8b08000000000000ff01") + littleEndian(length, 2) + littleEndian(~length, 2) + body
           + littleEndian(~crc, 4) + littleEndian(length, 4);
}

} // namespace GzipFixture
