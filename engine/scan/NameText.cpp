/*
 * Turns the raw bytes of a file name into text by trying readings from strict to lenient. One
 * sequence checker serves both the validity test and the last fallback, so the two agree on which
 * bytes are bad. Between them stands an iconv round trip that must give back the input. Nothing is
 * kept between calls, and each conversion opens and closes its own converter.
 */
#include "engine/scan/NameText.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {
// The length of the valid UTF-8 sequence at p, or 0 when none starts there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int sequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    // Only the second byte's range depends on the lead: E0 9F BF would be an overlong U+07FF, so
    // after E0 it starts at A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end is refused before p[1] is read.
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

// Converts all of the input or nothing: a fault of any kind gives false.
bool convert(const char* pTo, const char* pFrom, const QByteArray& input, QByteArray* pOutput)
{
    iconv_t converter = iconv_open(pTo, pFrom);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    // Roomy enough for both directions: a two-byte UTF-8 character can take four bytes in GB18030.
    // Running out of room would count as a fault.
    std::vector<char> output(static_cast<size_t>(input.size()) * 4 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = output.size();
    bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    // A shift state left open would be a fault too.
    ok = ok && iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (ok)
        *pOutput = QByteArray(output.data(), static_cast<int>(output.size() - outLeft));
    return ok;
}

QString decodeReplacingEachBadByte(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const int length = sequenceLength(p, end);
        if (length == 0) {
            text += QChar(QChar::ReplacementCharacter);
            // Only one byte is skipped, so E4 B8 41 gives two replacement characters and then "A".
            ++p;
            continue;
        }
        text += QString::fromUtf8(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return text;
}
}

bool NameText::isValidUtf8(const char* pBytes, int iLength)
{
    const auto* p = reinterpret_cast<const unsigned char*>(pBytes);
    const unsigned char* end = p + iLength;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

QString NameText::decode(const QByteArray& bytes)
{
    // UTF-8 goes first because some bytes fit both encodings: C4 A3 reads as U+0123, not as a
    // GB18030 pair.
    if (isValidUtf8(bytes.constData(), bytes.size()))
        return QString::fromUtf8(bytes);
    QByteArray utf8;
    QByteArray back;
    // D6 D0 is no UTF-8, becomes E4 B8 AD (U+4E2D) and converts back to D6 D0, so it is accepted.
    if (convert("UTF-8", "GB18030", bytes, &utf8) && convert("GB18030", "UTF-8", utf8, &back) && back == bytes)
        return QString::fromUtf8(utf8);
    return decodeReplacingEachBadByte(bytes);
}
