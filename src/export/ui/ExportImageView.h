#pragma once

#include <QImage>
#include <QWidget>

#include "export/ExportSummary.h"

namespace stillory {

namespace image {
class Bitmap;
}

class ExportInformation;

// An exported image, scaled to fit over the window background, with the information overlay
// in its top-left corner.
class ExportImageView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 300;
    static constexpr int minimumHeight = 200;

    ExportImageView(QImage image, const ExportSummary& summary, QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    ExportInformation* information() const { return m_information; }

    // An 8-bit sRGB picture of a decoded image for the screen: HDR (PQ, HLG or linear) tone
    // mapped, deeper samples reduced, straight alpha kept. Pure computation; any thread.
    static QImage displayImage(const image::Bitmap& bitmap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    ExportInformation* m_information;
};

} // namespace stillory
