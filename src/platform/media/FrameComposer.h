#pragma once

// Private to the media layer: the libavfilter graph that turns decoded frames upright, cuts
// them to the crop, fills what the video does not cover (and what it leaves transparent) and
// converts them to 4:2:0 in the output's matrix, in one pass.

#include "platform/media/DecodedFrameReader.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

#include <QRect>

#include <memory>
#include <string>

namespace stillory::ffmpeg {

struct FilterGraphFree {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

// What the decoder delivers.
struct SourceFormat {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational sampleAspect{0, 1};
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

class FrameComposer {
public:
    // Throws PlatformError when the composition cannot be built for this source.
    FrameComposer(const SourceFormat& source, const FrameComposition& composition);

    // Whether a decoded frame has the size and pixel format the graph was built for.
    bool accepts(const AVFrame& frame) const;
    // Takes the frame's reference. Frames come out in the order they went in, one for one.
    void push(AVFrame* frame);
    // No more frames will be pushed.
    void close();
    enum class Pull { frame, again, ended };
    // The next composed frame (untagged: the caller tags it). Throws PlatformError.
    Pull pull(AVFrame* output);

    // The graph's description, for diagnostics and tests of the plan.
    const std::string& description() const { return m_description; }
    // The matrix the output is converted to (H.273): the composition's, else the source's
    // declared one, else BT.709 (BT.2020 for 10-bit output).
    AVColorSpace outputMatrix() const { return m_outputMatrix; }

private:
    void build(const SourceFormat& stored, const FrameComposition& composition);

    FilterGraph m_graph;
    AVFilterContext* m_videoSource = nullptr;
    AVFilterContext* m_fillSource = nullptr; // only when the frame is composed onto the fill
    AVFilterContext* m_sink = nullptr;
    Frame m_fill;           // the fill-coloured canvas under the video, crop-sized
    int64_t m_sequence = 0; // the pts of the next pushed frame
    int m_width = 0;
    int m_height = 0;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    AVColorSpace m_outputMatrix = AVCOL_SPC_UNSPECIFIED;
    std::string m_description;
};

} // namespace stillory::ffmpeg
