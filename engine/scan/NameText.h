#pragma once

#include <QByteArray>
#include <QString>

// The text shown for a name given as bytes, as Linux gives it. A name in
// valid UTF-8 reads as itself. Any other name that decodes as GB18030 without
// a fault, and encodes back to the very same bytes, reads as that text: names
// from archives made on Chinese Windows are of this kind. Any other name
// reads as UTF-8 with each byte of every invalid sequence shown as U+FFFD.
namespace NameText {

bool isValidUtf8(const char* pBytes, int iLength);
QString decode(const QByteArray& bytes);
// Whether the name's text needed one of the fallbacks: it is not valid UTF-8.
inline bool needsFallback(const QByteArray& bytes)
{
    return !isValidUtf8(bytes.constData(), bytes.size());
}

}
