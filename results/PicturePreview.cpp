#include "results/PicturePreview.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QtConcurrent>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// The file's bytes, read only when it is a regular file of at most the limit.
// A pipe put in its place must never hold the reading thread.
QByteArray readSmallFile(const QByteArray& path)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat status {};
    QByteArray bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= PicturePreview::kMaxFileBytes) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            bytes = file.read(PicturePreview::kMaxFileBytes);
    }
    ::close(fd);
    return bytes;
#else
    const QString strPath = QString::fromUtf8(path);
    const QFileInfo info(strPath);
    if (!info.isFile() || info.size() > PicturePreview::kMaxFileBytes)
        return QByteArray();
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.read(PicturePreview::kMaxFileBytes) : QByteArray();
#endif
}

// Past the code of the next marker at or after the offset, with the code in
// *pCode; -1 when the bytes end first. A decoder passes over whatever lies
// between markers (a scan's entropy-coded data, or garbage, with a warning),
// and so over stuffed zero bytes, the restart markers and TEM, which carry
// no length; any number of fill bytes 0xFF may come before a code.
qint64 nextMarker(const uchar* pBytes, qint64 iSize, qint64 iPos, uchar* pCode)
{
    while (iPos < iSize) {
        if (pBytes[iPos++] != 0xFF)
            continue;
        while (iPos < iSize && pBytes[iPos] == 0xFF)
            ++iPos;
        if (iPos == iSize)
            return -1;
        const uchar code = pBytes[iPos++];
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        *pCode = code;
        return iPos;
    }
    return -1;
}
}


PicturePreview::PicturePreview(QWidget* parent)
    : QObject(parent)
    , m_popup(new QLabel(parent, Qt::ToolTip | Qt::FramelessWindowHint))
{
    m_popup->setObjectName(QStringLiteral("lbPicturePreview"));
    m_popup->setAlignment(Qt::AlignCenter);
    m_popup->setFrameStyle(QFrame::Box);
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, &PicturePreview::decoded);
}

PicturePreview::~PicturePreview()
{
    m_watcher.waitForFinished();
}

bool PicturePreview::isPicture(const QString& strType)
{
    static const QStringList types {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("gif"), QStringLiteral("bmp")};
    return types.contains(strType.toLower());
}

QImage PicturePreview::decode(const QByteArray& path)
{
    QByteArray bytes = readSmallFile(path);
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return QImage();
    const qint64 pixels = qint64(size.width()) * size.height();
    const QSize fitted = size.scaled(QSize(kSide, kSide), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const QByteArray format = reader.format();
    if (format == "jpeg" || format == "jpg") {
        if (pixels > kMaxJpegPixels || jpegScanCount(bytes) > kMaxJpegScans)
            return QImage();
        reader.setScaledSize(fitted);
        return reader.read();
    }
    if (pixels > kMaxOtherPixels)
        return QImage();
    const QImage whole = reader.read();
    return whole.isNull() ? whole : whole.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int PicturePreview::jpegScanCount(const QByteArray& bytes)
{
    const auto* pBytes = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 2 || pBytes[0] != 0xFF || pBytes[1] != 0xD8)
        return 0;
    constexpr uchar kSoi = 0xD8;
    constexpr uchar kEoi = 0xD9;
    constexpr uchar kSos = 0xDA;
    int scans = 0;
    qint64 pos = 2;
    uchar code = 0;
    while ((pos = nextMarker(pBytes, size, pos, &code)) >= 0 && code != kEoi) {
        if (code == kSoi)
            continue;
        if (code == kSos)
            ++scans;
        if (pos + 2 > size)
            break;
        // The length counts its own two bytes; a decoder passes a smaller one
        // as if it were 2. After an SOS its scan's data follows.
        const qint64 length = (qint64(pBytes[pos]) << 8) | pBytes[pos + 1];
        pos += qMax<qint64>(length, 2);
    }
    return scans;
}

void PicturePreview::showFor(const QByteArray& path, const QPoint& globalPos)
{
    m_pos = globalPos;
    if (path == m_wanted && (isShown() || m_watcher.isRunning()))
        return;
    m_wanted = path;
    m_popup->hide();
    if (!m_watcher.isRunning())
        startDecode();
}

void PicturePreview::hide()
{
    m_wanted.clear();
    m_popup->hide();
}

bool PicturePreview::isShown() const
{
    return m_popup->isVisible();
}

void PicturePreview::startDecode()
{
    m_decoding = m_wanted;
    m_watcher.setFuture(QtConcurrent::run(&PicturePreview::decode, m_decoding));
}

void PicturePreview::decoded()
{
    const QImage image = m_watcher.result();
    if (m_decoding != m_wanted) {
        // The pointer moved on meanwhile: decode what it rests on now.
        if (!m_wanted.isEmpty())
            startDecode();
        return;
    }
    if (image.isNull())
        return;
    m_popup->setPixmap(QPixmap::fromImage(image));
    m_popup->adjustSize();
    m_popup->move(m_pos + QPoint(16, 16));
    m_popup->show();
    emit pictureShown();
}
