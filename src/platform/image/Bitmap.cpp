#include "platform/image/Bitmap.h"

#include <bit>
#include <cstring>
#include <new>

namespace stillory::image {

Bitmap::Bitmap(int width, int height, int channels, SampleFormat format)
    : m_width(width), m_height(height), m_channels(channels), m_format(format) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4) {
        throw CodecError(QStringLiteral("The image has no pixels."));
    }
    m_stride = size_t(width) * bytesPerPixel();
    const size_t rows = size_t(height);
    if (m_stride > maximumBytes / rows) {
        throw CodecError(QStringLiteral("The image is too large to be decoded."));
    }
    m_storage = std::shared_ptr<uint8_t[]>(new uint8_t[m_stride * rows]());
}

Bitmap Bitmap::cropped(const QRect& rect) const {
    Bitmap view = *this;
    view.m_offset = m_offset + size_t(rect.y()) * m_stride + size_t(rect.x()) * bytesPerPixel();
    view.m_width = rect.width();
    view.m_height = rect.height();
    return view;
}

Bitmap Bitmap::copy() const {
    Bitmap result(m_width, m_height, m_channels, m_format);
    const size_t rowBytes = size_t(m_width) * bytesPerPixel();
    for (int y = 0; y < m_height; ++y) {
        std::memcpy(result.row(y), row(y), rowBytes);
    }
    result.color = color;
    result.headroom = headroom;
    return result;
}

uint16_t floatToHalf(float value) {
    return std::bit_cast<uint16_t>(static_cast<_Float16>(value));
}

float halfToFloat(uint16_t value) { return static_cast<float>(std::bit_cast<_Float16>(value)); }

} // namespace stillory::image
