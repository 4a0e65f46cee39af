#include "results/PicturePreview.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QIODevice>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// What a decode thread and the preview share. The thread holds it until its
// end, so nothing it touches goes away under it, whenever the preview goes.
struct PicturePreview::Decode
{
    explicit Decode(const QByteArray& filePath)
        : path(filePath)
    {
    }

    const QByteArray path;
    std::atomic_bool bAbandoned {false};
    // The preview waiting for the picture; cleared under the lock when the
    // decode is abandoned, so the thread never posts to a preview that is gone.
    std::mutex mutex;
    PicturePreview* pOwner = nullptr;
};

namespace {
std::atomic<void (*)()> g_beforeRead {nullptr};
std::atomic_int g_runningDecodes {0};

// A file is read in pieces, so that an abandoned decode stops reading a big
// one from a slow disk soon.
constexpr qint64 kReadPiece = 1024 * 1024;

// The open file up to the limit; empty once the decode is abandoned.
QByteArray readUpToLimit(QFile& file, const std::atomic_bool& bAbandoned)
{
    QByteArray bytes;
    bytes.reserve(int(qBound<qint64>(0, file.size(), PicturePreview::kMaxFileBytes)));
    while (!bAbandoned && bytes.size() < PicturePreview::kMaxFileBytes) {
        const QByteArray piece = file.read(qMin(kReadPiece, PicturePreview::kMaxFileBytes - bytes.size()));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    return bAbandoned ? QByteArray() : bytes;
}

// The file's bytes, read only when it is a regular file of at most the limit.
// A pipe put in its place must never hold the reading thread.
QByteArray readSmallFile(const QByteArray& path, const std::atomic_bool& bAbandoned)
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
            bytes = readUpToLimit(file, bAbandoned);
    }
    ::close(fd);
    return bytes;
#else
    const QString strPath = QString::fromUtf8(path);
    const QFileInfo info(strPath);
    if (!info.isFile() || info.size() > PicturePreview::kMaxFileBytes)
        return QByteArray();
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? readUpToLimit(file, bAbandoned) : QByteArray();
#endif
}

// The bytes of a file for the decoder, whose every read fails once the decode
// is abandoned: that is what ends a decode nobody waits for any more. Not a
// QBuffer, which the JPEG decoder would read from memory, past our reads.
class StoppableDevice : public QIODevice
{
public:
    StoppableDevice(const QByteArray& bytes, const std::atomic_bool& bAbandoned)
        : m_bytes(bytes)
        , m_bAbandoned(bAbandoned)
    {
    }

    qint64 size() const override { return m_bytes.size(); }
    // From here on the decoder reads the picture itself. Only these reads meet
    // the test hook: Qt chooses the decoder under a lock of its own, so a read
    // held there would hold up every other decode too.
    void startDecoding() { m_bDecoding = true; }

protected:
    qint64 readData(char* pData, qint64 iMaxSize) override
    {
        const auto hook = g_beforeRead.load();
        if (hook && m_bDecoding)
            hook();
        if (m_bAbandoned)
            return -1;
        // Opened unbuffered, so pos() is where the decoder reads next.
        const qint64 count = qBound<qint64>(0, m_bytes.size() - pos(), iMaxSize);
        std::memcpy(pData, m_bytes.constData() + pos(), size_t(count));
        return count;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    const std::atomic_bool& m_bAbandoned;
    bool m_bDecoding = false;
};

QImage decodeUnless(const QByteArray& path, const std::atomic_bool& bAbandoned)
{
    const QByteArray bytes = readSmallFile(path, bAbandoned);
    if (bytes.isEmpty())
        return QImage();
    StoppableDevice device(bytes, bAbandoned);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&device);
    const QSize size = reader.size();
    if (!size.isValid())
        return QImage();
    const qint64 pixels = qint64(size.width()) * size.height();
    const QSize fitted = size.scaled(QSize(PicturePreview::kSide, PicturePreview::kSide), Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1));
    const QByteArray format = reader.format();
    if (format == "jpeg" || format == "jpg") {
        if (pixels > PicturePreview::kMaxJpegPixels
            || PicturePreview::jpegScanCount(bytes) > PicturePreview::kMaxJpegScans)
            return QImage();
        reader.setScaledSize(fitted);
        device.startDecoding();
        return reader.read();
    }
    if (pixels > PicturePreview::kMaxOtherPixels)
        return QImage();
    device.startDecoding();
    const QImage whole = reader.read();
    return whole.isNull() ? whole : whole.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
}

PicturePreview::~PicturePreview()
{
    abandonDecode();
}

bool PicturePreview::isPicture(const QString& strType)
{
    static const QStringList types {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("gif"), QStringLiteral("bmp")};
    return types.contains(strType.toLower());
}

QImage PicturePreview::decode(const QByteArray& path)
{
    const std::atomic_bool bNeverAbandoned {false};
    return decodeUnless(path, bNeverAbandoned);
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

QPoint PicturePreview::placement(const QSize& popupSize, const QPoint& pointer, const QRect& area)
{
    // As a tooltip goes: to the other side of the pointer where the area
    // ends, so the popup does not come under the pointer and take the hover
    // from the row.
    int x = pointer.x() + kOffset;
    if (x + popupSize.width() > area.x() + area.width())
        x = pointer.x() - kOffset - popupSize.width();
    int y = pointer.y() + kOffset;
    if (y + popupSize.height() > area.y() + area.height())
        y = pointer.y() - kOffset - popupSize.height();
    x = qMax(area.x(), qMin(x, area.x() + area.width() - popupSize.width()));
    y = qMax(area.y(), qMin(y, area.y() + area.height() - popupSize.height()));
    return QPoint(x, y);
}

void PicturePreview::setBeforeReadForTests(void (*pHook)())
{
    g_beforeRead = pHook;
}

int PicturePreview::runningDecodesForTests()
{
    return g_runningDecodes;
}

void PicturePreview::showFor(const QByteArray& path, const QPoint& globalPos)
{
    m_pos = globalPos;
    if (path == m_wanted && (isShown() || m_pDecode))
        return;
    abandonDecode();
    m_wanted = path;
    m_popup->hide();
    startDecode();
}

void PicturePreview::hide()
{
    abandonDecode();
    m_wanted.clear();
    m_popup->hide();
}

bool PicturePreview::isShown() const
{
    return m_popup->isVisible();
}

void PicturePreview::runDecode(const std::shared_ptr<Decode>& pDecode)
{
    QImage image;
    try {
        image = decodeUnless(pDecode->path, pDecode->bAbandoned);
    } catch (const std::bad_alloc&) {
        // No memory for the file's bytes: no picture, as for one too big.
    }
    {
        const std::lock_guard<std::mutex> lock(pDecode->mutex);
        if (PicturePreview* owner = pDecode->pOwner) {
            QMetaObject::invokeMethod(
                owner, [owner, pDecode, image] { owner->decoded(pDecode, image); }, Qt::QueuedConnection);
        }
    }
    --g_runningDecodes;
}

// A thread of its own rather than the global pool: the application waits
// for that pool when it quits, and a decode must never hold the quit up.
void PicturePreview::startDecode()
{
    auto pDecode = std::make_shared<Decode>(m_wanted);
    pDecode->pOwner = this;
    ++g_runningDecodes;
    try {
        std::thread([pDecode] { runDecode(pDecode); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had now: no picture, and the next hover tries again.
        --g_runningDecodes;
        return;
    }
    m_pDecode = pDecode;
}

void PicturePreview::abandonDecode()
{
    if (!m_pDecode)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_pDecode->mutex);
        m_pDecode->pOwner = nullptr;
    }
    m_pDecode->bAbandoned = true;
    m_pDecode.reset();
}

void PicturePreview::decoded(const std::shared_ptr<Decode>& pDecode, const QImage& image)
{
    // A picture posted just before its decode was abandoned is dropped.
    if (pDecode != m_pDecode)
        return;
    m_pDecode.reset();
    if (image.isNull())
        return;
    m_popup->setPixmap(QPixmap::fromImage(image));
    m_popup->adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(m_pos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_popup->move(screen ? placement(m_popup->size(), m_pos, screen->availableGeometry())
                         : m_pos + QPoint(kOffset, kOffset));
    m_popup->show();
    emit pictureShown();
}
