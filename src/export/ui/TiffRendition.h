#pragma once

#include <QByteArray>
#include <QImage>

namespace stillory {

// A picture as an uncompressed baseline TIFF (RGB with unassociated alpha, 8 or 16 bits per
// sample as the picture has them), for applications that paste TIFF rather than PNG. Empty
// for a null picture or one too large for a classic TIFF.
QByteArray tiffRendition(const QImage& picture);

} // namespace stillory
