#pragma once

// Private to the media layer: RAII owners of FFmpeg handles and small shared helpers.
// Never include this from a public header of the layer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <QString>
#include <QTransform>

#include <memory>

#include "platform/Error.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaTime.h"

namespace stillory::ffmpeg {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Packet makePacket();
Frame makeFrame();

// FFmpeg's own text for an error code ("Invalid data found when processing input").
QString errorText(int code);

// Opens a file for demuxing and, unless told not to, probes its streams (which decodes a
// few frames; readers that only move stored samples skip it). Throws PlatformError with a
// sentence naming the file ("The file “x.mov” couldn’t be opened because …").
FormatContext openInput(const QString& path, bool probeStreams = true);

// The stream's display matrix as a transform of the decoded frame (identity when none):
// x' = a·x + c·y + tx, y' = b·x + d·y + ty, as QTransform(a, b, c, d, tx, ty).
QTransform displayTransform(const AVStream* stream);

// A stream timestamp as a media time on the stream's time base (invalid for AV_NOPTS_VALUE).
MediaTime mediaTime(int64_t timestamp, AVRational timeBase);

// Mastering display and content light level in x265's units and order (either may be null:
// stream side data, or a frame's when only the bitstream's SEI carries them).
MediaHdrMetadata hdrMetadata(const AVMasteringDisplayMetadata* mastering,
                             const AVContentLightMetadata* light);

// Opens a decoder for the stream (threads as given; 0 = automatic). Throws PlatformError.
CodecContext openDecoder(const AVStream* stream, int threads = 0);

} // namespace stillory::ffmpeg
