#pragma once

#include <memory>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

// A small popup with the picture of a file row, for a pointer resting on its
// name. A tooltip cannot show an image held in memory, hence a popup of our
// own. The picture is decoded off the GUI thread, on a thread of its own that
// nobody waits for: a hover on another file, hiding the popup and closing the
// window abandon the decode, which then fails at its next read, and drop its
// picture.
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
    // The popup's distance from the pointer.
    static constexpr int kOffset = 16;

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
    // Where a popup of the size goes for the pointer at the position: below
    // and right of it, above or left of it where the area ends, and within
    // the area however small it is.
    static QPoint placement(const QSize& popupSize, const QPoint& pointer, const QRect& area);
    // For tests: called on the decoding thread before every read the decoder
    // makes while it decodes a picture, so a test can hold a decode up;
    // nullptr for none.
    static void setBeforeReadForTests(void (*pHook)());
    // For tests: the decode threads not yet ended, abandoned ones included.
    static int runningDecodesForTests();

    // Shows the file's picture at the position once it is decoded.
    void showFor(const QByteArray& path, const QPoint& globalPos);
    void hide();
    bool isShown() const;
    // The file whose picture is shown or on its way.
    QByteArray currentPath() const { return m_wanted; }

signals:
    void pictureShown();

private:
    struct Decode;

    static void runDecode(const std::shared_ptr<Decode>& pDecode);
    void startDecode();
    void abandonDecode();
    void decoded(const std::shared_ptr<Decode>& pDecode, const QImage& image);

    QLabel* m_popup;
    std::shared_ptr<Decode> m_pDecode;
    QByteArray m_wanted;
    QPoint m_pos;
};
