#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

// A small popup with the picture of a file row, for a pointer resting on its
// name. A tooltip cannot show an image held in memory, hence a popup of our
// own. The picture is decoded off the GUI thread, one at a time: a hover that
// comes while one is decoded waits, and only the latest one waiting is kept.
class PicturePreview : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PicturePreview)

public:
    static constexpr int kSide = 256;
    static constexpr qint64 kMaxFileBytes = 50LL * 1024 * 1024;
    // JPEG decodes at reduced size; the other formats only whole.
    static constexpr qint64 kMaxJpegPixels = 40LL * 1000 * 1000;
    static constexpr qint64 kMaxOtherPixels = 16LL * 1000 * 1000;
    // Each scan of a progressive JPEG passes over the whole picture again, so
    // a small file of thousands of scans keeps a decoder busy for an hour.
    // The pictures cameras and encoders make have about ten.
    static constexpr int kMaxJpegScans = 100;

    explicit PicturePreview(QWidget* parent);
    ~PicturePreview() override;

    // Whether a file of this type gets a picture.
    static bool isPicture(const QString& strType);
    // The picture of a regular file of at most kMaxFileBytes, fitted into
    // kSide x kSide; a null image for anything else. Runs on any thread. The
    // path is the one a record gives (CFileInfo::pathBytes): its bytes on
    // Linux, UTF-8 elsewhere.
    static QImage decode(const QByteArray& path);
    // The scans (SOS markers) of a JPEG file's bytes, found by walking its
    // markers as a decoder does, up to the end marker or the end of the bytes;
    // 0 for bytes that do not start a JPEG.
    static int jpegScanCount(const QByteArray& bytes);

    // Shows the file's picture at the position once it is decoded.
    void showFor(const QByteArray& path, const QPoint& globalPos);
    void hide();
    bool isShown() const;
    // The file whose picture is shown or on its way.
    QByteArray currentPath() const { return m_wanted; }

signals:
    void pictureShown();

private:
    void startDecode();
    void decoded();

    QLabel* m_popup;
    QFutureWatcher<QImage> m_watcher;
    QByteArray m_decoding;
    QByteArray m_wanted;
    QPoint m_pos;
};
