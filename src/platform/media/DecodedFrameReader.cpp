#include "platform/media/DecodedFrameReader.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/media/FFmpeg.h"
#include "platform/media/FrameComposer.h"
#include "platform/media/StoredSampleReader.h"

namespace stillory {

namespace {

bool isSpecified(int code) {
    return code != 2 && code > 0 && code < 256 && code != 3;
}

// The frame times a sample table lists, as the frame index takes them: on the timeline,
// sorted, once each. Empty when the table cannot be read to its end.
std::deque<MediaTime> listedFrameTimes(const MediaAsset& asset, const MediaTrack& track) {
    std::vector<MediaTime> times;
    StoredSampleReader reader(asset, track, StoredSampleReader::Mode::timing);
    const double duration = asset.duration().seconds();
    while (const std::optional<StoredSample> sample = reader.next()) {
        const MediaTime& time =
            sample->presentationTime.isValid() ? sample->presentationTime : sample->decodeTime;
        if (time.isNumeric() && time.seconds() >= 0 && time.seconds() < duration) {
            times.push_back(time);
        }
    }
    if (!reader.completed()) {
        return {};
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return {times.begin(), times.end()};
}

} // namespace

struct DecodedFrameReader::State {
    FrameComposition composition;
    ffmpeg::FormatContext format;
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    std::unique_ptr<ffmpeg::FrameComposer> composer;
    ffmpeg::Packet packet = ffmpeg::makePacket();
    ffmpeg::Frame decoded = ffmpeg::makeFrame();
    ffmpeg::Frame output = ffmpeg::makeFrame();
    // Presentation times of the frames inside the graph, oldest first (it keeps their order).
    std::deque<MediaTime> times;
    ffmpeg::FrameTimes frameTimes;
    std::optional<ffmpeg::FrameFilter> filter;
    int rejected = 0;          // damaged pictures in a row
    int64_t timelineStart = 0; // on the stream's time base
    // The colour tags of the latest decoded frame, for codes the composition leaves open.
    AVColorPrimaries sourcePrimaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic sourceTransfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace sourceMatrix = AVCOL_SPC_UNSPECIFIED;
    bool framesSeen = false;
    MediaHdrMetadata firstFrameHdr; // what the first decoded frame carries (SEI)
    bool inputEnded = false;        // the decoder was told the stream ended
    bool graphClosed = false;
    MediaTime lastTime = MediaTime::make(0, 1); // of the latest packet sent, for errors

    // A movie whose sample table lists its frames is indexed from that table without
    // decoding, so a frame whose packet is damaged is still listed there. Its place is held
    // by the picture before it (or, at the start, the first picture), so that the export
    // writes every listed frame at its listed time. Empty for other containers, whose index
    // holds only the frames that decode.
    std::deque<MediaTime> listedTimes;
    ffmpeg::Frame held = ffmpeg::makeFrame(); // the latest picture handed out
    bool holding = false;                     // `held` holds a picture
    std::optional<MediaTime> lastHanded;      // and its time
    bool lastWasInList = false;               // which is one of the listed times
    // Pictures ready to hand out, in order, and the one handed out last.
    std::deque<std::pair<MediaTime, ffmpeg::Frame>> ready;
    ffmpeg::Frame handed = ffmpeg::makeFrame();
    bool drained = false; // the graph gave its last frame

    std::atomic<bool> cancelRequested{false};
    std::atomic<Status> status{Status::reading};
    mutable std::mutex errorLock;
    QString error;

    ffmpeg::SourceFormat sourceFormat(const AVFrame* frame) const {
        const AVCodecParameters& p = *stream->codecpar;
        ffmpeg::SourceFormat source;
        source.width = frame ? frame->width : p.width;
        source.height = frame ? frame->height : p.height;
        source.format = AVPixelFormat(frame ? frame->format : p.format);
        // The track's aspect, as inspection reads it, so that the crop fits the frames.
        source.sampleAspect = ffmpeg::sampleAspect(stream);
        auto pick = [](auto fromFrame, auto fromStream, auto unspecified) {
            return fromFrame != unspecified ? fromFrame : fromStream;
        };
        source.matrix =
            frame ? pick(frame->colorspace, p.color_space, AVCOL_SPC_UNSPECIFIED) : p.color_space;
        source.primaries =
            frame ? pick(frame->color_primaries, p.color_primaries, AVCOL_PRI_UNSPECIFIED)
                  : p.color_primaries;
        source.range = frame ? pick(frame->color_range, p.color_range, AVCOL_RANGE_UNSPECIFIED)
                             : p.color_range;
        return source;
    }

    void fail(const QString& message) {
        {
            std::lock_guard lock(errorLock);
            error = message;
        }
        status = Status::failed;
    }

    QString undecodable() const {
        return QStringLiteral("The movie’s video could not be decoded at %1 s.")
            .arg(QString::number(lastTime.isNumeric() ? lastTime.seconds() : 0.0, 'f', 2));
    }

    // Hands a decoded frame to the graph; frames without a time are passed over.
    void compose(AVFrame* frame) {
        // Frames without a time, or outside the movie's timeline, are passed over (the frame
        // index leaves out the same ones).
        const int64_t timestamp = frameTimes.take(*frame);
        if (timestamp == AV_NOPTS_VALUE ||
            !filter->keeps(ffmpeg::mediaTime(timestamp - timelineStart, stream->time_base))) {
            av_frame_unref(frame);
            return;
        }
        // Decoders crop only as far as alignment allows; the rest is ours.
        if (av_frame_apply_cropping(frame, AV_FRAME_CROP_UNALIGNED) < 0) {
            av_frame_unref(frame);
            throw PlatformError(undecodable());
        }
        if (!composer->accepts(*frame)) {
            if (framesSeen) {
                av_frame_unref(frame);
                throw PlatformError(QStringLiteral(
                    "The movie’s video changes its frame size or pixel format part way."));
            }
            // The stream's parameters guessed wrong; nothing has gone through the graph yet.
            composer = std::make_unique<ffmpeg::FrameComposer>(sourceFormat(frame), composition);
        }
        if (!framesSeen) {
            const AVFrameSideData* mastering =
                av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
            const AVFrameSideData* light =
                av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
            firstFrameHdr = ffmpeg::hdrMetadata(
                mastering ? reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data)
                          : nullptr,
                light ? reinterpret_cast<const AVContentLightMetadata*>(light->data) : nullptr);
        }
        framesSeen = true;
        sourcePrimaries = frame->color_primaries != AVCOL_PRI_UNSPECIFIED
                              ? frame->color_primaries
                              : stream->codecpar->color_primaries;
        sourceTransfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc
                                                                   : stream->codecpar->color_trc;
        sourceMatrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace
                                                                  : stream->codecpar->color_space;
        times.push_back(ffmpeg::mediaTime(timestamp - timelineStart, stream->time_base));
        composer->push(frame);
    }

    void tag(AVFrame& frame) const {
        const FrameComposition& c = composition;
        frame.color_primaries =
            isSpecified(c.colorPrimaries) ? AVColorPrimaries(c.colorPrimaries) : sourcePrimaries;
        frame.color_trc = isSpecified(c.transferCharacteristic)
                              ? AVColorTransferCharacteristic(c.transferCharacteristic)
                              : sourceTransfer;
        if (isSpecified(c.matrixCoefficients)) {
            frame.colorspace = AVColorSpace(c.matrixCoefficients);
        } else if (isSpecified(sourceMatrix) && sourceMatrix != AVCOL_SPC_RGB) {
            frame.colorspace = sourceMatrix;
        } else {
            // The pixels were converted to this matrix; left untagged, they would be read
            // with a guess that depends on the frame size.
            frame.colorspace = composer->outputMatrix();
        }
        frame.color_range = AVCOL_RANGE_MPEG;
    }

    void queue(const AVFrame* picture, const MediaTime& time) {
        ffmpeg::Frame copy = ffmpeg::makeFrame();
        if (av_frame_ref(copy.get(), picture) < 0) {
            throw std::bad_alloc();
        }
        ready.emplace_back(time, std::move(copy));
    }

    // Queues a composed picture at its time, after the pictures that hold the places of
    // listed frames before it that never came. Holding is done only while the decoder's times
    // are the listed ones: if they part, the list says nothing about which frames are missing.
    void schedule(const AVFrame* picture, const MediaTime& time) {
        const bool listed = std::binary_search(listedTimes.begin(), listedTimes.end(), time);
        while (!listedTimes.empty() && listedTimes.front() < time) {
            const MediaTime missing = listedTimes.front();
            listedTimes.pop_front();
            if (listed && (!lastHanded || *lastHanded < missing)) {
                queue(holding ? held.get() : picture, missing);
            }
        }
        if (listed) {
            listedTimes.pop_front();
        }
        queue(picture, time);
        lastWasInList = listed;
        av_frame_unref(held.get());
        holding = av_frame_ref(held.get(), picture) >= 0;
        lastHanded = time;
    }

    // The graph is done: listed frames after the last picture keep showing it.
    void finish() {
        drained = true;
        const bool lastWasListed = lastHanded && lastWasInList;
        for (const MediaTime& missing : listedTimes) {
            if (holding && lastWasListed && *lastHanded < missing) {
                queue(held.get(), missing);
            }
        }
        listedTimes.clear();
    }

    // One step of the pipeline: a composed frame, or none when more work is needed or the
    // status changed.
    std::optional<DecodedFrame> step() {
        if (!ready.empty()) {
            av_frame_unref(handed.get());
            av_frame_move_ref(handed.get(), ready.front().second.get());
            const MediaTime time = ready.front().first;
            ready.pop_front();
            return DecodedFrame{time, handed.get()};
        }
        if (drained) {
            status = Status::completed;
            return std::nullopt;
        }
        av_frame_unref(output.get());
        switch (composer->pull(output.get())) {
        case ffmpeg::FrameComposer::Pull::frame: {
            MediaTime time = times.empty() ? MediaTime::invalid() : times.front();
            if (!times.empty()) {
                times.pop_front();
            }
            tag(*output);
            output->pts = AV_NOPTS_VALUE;
            schedule(output.get(), time);
            return std::nullopt;
        }
        case ffmpeg::FrameComposer::Pull::ended:
            finish();
            return std::nullopt;
        case ffmpeg::FrameComposer::Pull::again:
            break;
        }
        if (graphClosed) {
            // A graph that has everything and still wants more will give nothing more.
            finish();
            return std::nullopt;
        }

        const int received = avcodec_receive_frame(decoder.get(), decoded.get());
        if (received >= 0) {
            rejected = 0;
            compose(decoded.get());
            return std::nullopt;
        }
        // A damaged picture is left out, as the ffmpeg tool leaves it out.
        if (received == AVERROR_INVALIDDATA && ++rejected < ffmpeg::rejectedFrameLimit) {
            return std::nullopt;
        }
        if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && inputEnded)) {
            composer->close();
            graphClosed = true;
            return std::nullopt;
        }
        if (received != AVERROR(EAGAIN)) {
            throw PlatformError(undecodable());
        }

        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            av_packet_unref(packet.get());
            avcodec_send_packet(decoder.get(), nullptr);
            inputEnded = true;
            return std::nullopt;
        }
        if (read < 0) {
            av_packet_unref(packet.get());
            throw PlatformError(
                QStringLiteral("The movie’s video could not be read after %1 s.")
                    .arg(QString::number(lastTime.isNumeric() ? lastTime.seconds() : 0.0, 'f', 2)));
        }
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            return std::nullopt;
        }
        const int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (when != AV_NOPTS_VALUE) {
            lastTime = ffmpeg::mediaTime(when - timelineStart, stream->time_base);
        }
        // The decoder asked for input, so it takes the packet; discard-flagged packets are
        // still references, and the decoder drops their frames itself.
        const int sent = ffmpeg::sendPacket(decoder.get(), *packet, frameTimes);
        av_packet_unref(packet.get());
        if (sent < 0) {
            throw PlatformError(undecodable());
        }
        return std::nullopt;
    }
};

DecodedFrameReader::DecodedFrameReader(const MediaAsset& asset, const MediaTrack& track,
                                       const FrameComposition& composition)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.composition = composition;
    s.format = ffmpeg::openInput(asset.path());
    s.stream = ffmpeg::readOnlyVideoStream(s.format.get(), track.trackIndex);
    s.timelineStart = ffmpeg::timelineStart(s.format.get(), s.stream->time_base);
    s.filter.emplace(asset.duration());
    s.frameTimes = ffmpeg::FrameTimes(s.format.get(), s.stream);
    s.decoder = ffmpeg::openDecoder(s.stream);
    s.composer = std::make_unique<ffmpeg::FrameComposer>(s.sourceFormat(nullptr), composition);
    if (asset.listsSampleTimes()) {
        s.listedTimes = listedFrameTimes(asset, track);
    }
}

DecodedFrameReader::~DecodedFrameReader() = default;

std::optional<DecodedFrame> DecodedFrameReader::next() {
    State& s = *m_state;
    try {
        while (s.status == Status::reading) {
            if (s.cancelRequested) {
                s.status = Status::cancelled;
                break;
            }
            if (std::optional<DecodedFrame> frame = s.step()) {
                return frame;
            }
        }
    } catch (const PlatformError& error) {
        s.fail(error.message());
    } catch (const std::bad_alloc&) {
        s.fail(QStringLiteral("There isn’t enough memory to decode the movie’s video."));
    }
    return std::nullopt;
}

MediaHdrMetadata DecodedFrameReader::firstFrameHdrMetadata() {
    State& s = *m_state;
    try {
        // Nothing comes out of the graph before a frame went in, so no frame is lost here.
        while (!s.framesSeen && s.status == Status::reading && !s.cancelRequested) {
            if (s.step()) {
                break;
            }
        }
    } catch (const PlatformError& error) {
        s.fail(error.message());
    } catch (const std::bad_alloc&) {
        s.fail(QStringLiteral("There isn’t enough memory to decode the movie’s video."));
    }
    return s.firstFrameHdr;
}

DecodedFrameReader::Status DecodedFrameReader::status() const {
    return m_state->status;
}

QString DecodedFrameReader::error() const {
    std::lock_guard lock(m_state->errorLock);
    return m_state->error;
}

void DecodedFrameReader::cancel() {
    m_state->cancelRequested = true;
}

} // namespace stillory
