#include "platform/image/Bitmap.h"

#include <sys/mman.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace stillory::image {

namespace {

// Large rasters go on transparent huge pages: first touches of a freshly decoded 24-megapixel
// image otherwise cost tens of thousands of page faults, more than the decoding itself.
std::shared_ptr<uint8_t[]> allocatePixels(size_t bytes, Bitmap::Fill fill) {
    constexpr size_t hugePage = size_t(2) << 20;
    if (bytes < 2 * hugePage) {
        uint8_t* small = fill == Bitmap::Fill::zero ? new uint8_t[bytes]() : new uint8_t[bytes];
        return std::shared_ptr<uint8_t[]>(small);
    }
    const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* memory = std::aligned_alloc(hugePage, rounded);
    if (!memory) {
        throw std::bad_alloc();
    }
    madvise(memory, rounded, MADV_HUGEPAGE);
    if (fill == Bitmap::Fill::zero) {
        std::memset(memory, 0, bytes);
    }
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(memory),
                                      [](uint8_t* p) { std::free(p); });
}

} // namespace

Bitmap::Bitmap(int width, int height, int channels, SampleFormat format, Fill fill)
    : m_width(width), m_height(height), m_channels(channels), m_format(format) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4) {
        throw CodecError(QStringLiteral("The image has no pixels."));
    }
    m_stride = size_t(width) * bytesPerPixel();
    const size_t rows = size_t(height);
    if (m_stride > maximumBytes / rows) {
        throw CodecError(QStringLiteral("The image is too large to be decoded."));
    }
    m_storage = allocatePixels(m_stride * rows, fill);
}

Bitmap Bitmap::cropped(const QRect& rect) const {
    Bitmap view = *this;
    view.m_offset = m_offset + size_t(rect.y()) * m_stride + size_t(rect.x()) * bytesPerPixel();
    view.m_width = rect.width();
    view.m_height = rect.height();
    return view;
}

Bitmap Bitmap::copy() const {
    Bitmap result(m_width, m_height, m_channels, m_format, Fill::none);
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

float halfToFloat(uint16_t value) {
    return static_cast<float>(std::bit_cast<_Float16>(value));
}

} // namespace stillory::image
