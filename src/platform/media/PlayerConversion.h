#pragma once

// Private to the player: decoded frames to display images.

#include <QImage>
#include <QSize>

#include <vector>

#include "platform/media/FrameConversion.h"

namespace stillory::ffmpeg {

// Turns decoded frames into what the canvas shows: 8-bit RGB (RGBA when the source has
// alpha) at a requested upright size (else with square pixels), upright, PQ and HLG tone-mapped to
// SDR BT.709. Keeps its scaler and tables between frames; one converter per thread.
class PlayerFrameConverter {
public:
    explicit PlayerFrameConverter(const AVStream& stream,
                                  PictureAllocator allocate = allocatePicture);

    // `size` is the upright size wanted; empty means the frame's own upright size.
    QImage convert(const AVFrame& frame, QSize size);

private:
    QImage toneMapped(const AVFrame& frame, QSize stored, bool pq, AVColorPrimaries primaries);
    void configure(const AVFrame& frame, QSize stored, AVPixelFormat target);

    struct Setup {
        int width = 0;
        int height = 0;
        int format = -1;
        QSize stored;
        AVPixelFormat target = AV_PIX_FMT_NONE;
        AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
        AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
        AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
        bool operator==(const Setup&) const = default;
    };

    const AVCodecParameters& m_parameters;
    int m_orientation = 1;
    AVRational m_sampleAspect{1, 1};
    ScaleContext m_scale;
    Setup m_setup; // what `m_scale` was made for
    // HDR: the transfer as a table from 16-bit code to linear light, and the display curve
    // from tone-mapped linear light (0...1) to 8-bit sRGB.
    std::vector<float> m_toLinear;
    bool m_tableIsPq = false;
    std::vector<uint8_t> m_toDisplay;
    PictureAllocator m_allocate;
    Frame m_deep; // 16-bit RGB scratch, kept while the size stays
};

} // namespace stillory::ffmpeg
