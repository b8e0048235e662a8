#pragma once

#include <QRectF>
#include <QString>

#include <stop_token>

#include "media/ImageSource.h"
#include "model/EncodingSettings.h"

namespace stillory {

// Writes the cropped part of a still image as PNG or JPEG. Stateless; call it off the
// GUI thread. Throws ImageError (invalidCrop, encodingFailed) or CancellationError.
struct ImageExporter {
    static void exportImage(const ImageSource& source, const QString& destination,
                            const QRectF& crop, const ImageEncodingSettings& settings,
                            std::stop_token stop = {});
};

} // namespace stillory
