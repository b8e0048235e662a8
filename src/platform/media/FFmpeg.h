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

// The stream's pixel aspect (width : height of one stored pixel): the container's, else the
// codec's; 1:1 when neither states a valid one.
AVRational sampleAspect(const AVStream* stream);

// The width at which frames `width` pixels wide are shown with square pixels: scaled by the
// pixel aspect (the height stays), rounded to even. The stored width itself when the pixels
// are square, or when the scaled width would fall outside 2...16384 (a damaged aspect).
int squarePixelWidth(int width, AVRational sampleAspect);

// A stream timestamp as a media time on the stream's time base (invalid for AV_NOPTS_VALUE).
MediaTime mediaTime(int64_t timestamp, AVRational timeBase);

// Mastering display and content light level in x265's units and order (either may be null:
// stream side data, or a frame's when only the bitstream's SEI carries them).
MediaHdrMetadata hdrMetadata(const AVMasteringDisplayMetadata* mastering,
                             const AVContentLightMetadata* light);

// Whether the input is a QuickTime or ISO movie (the mov demuxer reads it).
bool isQuickTime(const AVFormatContext* context);

// The movie's duration: up to the end of its longest track. For QuickTime the movie header's
// duration is rounded to microseconds on the way in, so the longest track's own duration, on
// its own time base, is preferred when it agrees with the movie's (within the movie header's
// own granularity, 1/600 s at worst); an edit list that makes the movie longer than its
// media keeps the container's figure. Zero when neither states a duration.
MediaTime movieDuration(const AVFormatContext* context);

// Opens a decoder for the stream (threads as given; 0 = automatic). Throws PlatformError.
CodecContext openDecoder(const AVStream* stream, int threads = 0);

} // namespace stillory::ffmpeg
