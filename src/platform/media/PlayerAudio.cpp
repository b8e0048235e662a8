/*
 * Plays a media file's sound next to the picture, pulled by a Qt audio sink from a bounded byte
 * buffer that a decoding thread fills. open picks the stream (the first with the default
 * disposition, else the first audio stream), discards the others and opens a decoder. make then
 * picks the default output device and a stereo format, and builds the resampler, a half-second
 * SampleBuffer and the QAudioSink. start stops any earlier run, launches a jthread that seeks,
 * decodes, resamples and places samples by timestamp (placeAudio), then starts the sink on the
 * buffer. stop joins that thread before stopping the sink and emptying the buffer. position turns
 * the sink's progress back into media time.
 */
#include "platform/media/PlayerAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace stillory::ffmpeg {

namespace {

struct ResamplerFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;

// Samples between the decoding thread and the sink, which pulls them on its own schedule.
// An empty buffer reads as silence-for-now (zero bytes), never as the end.
class SampleBuffer : public QIODevice {
public:
    // capacity is in bytes; pushes block once the buffer holds that many.
    explicit SampleBuffer(size_t capacity) : m_capacity(capacity) {}

    bool isSequential() const override { return true; }
    // Never reporting the end keeps the sink pulling through gaps; an empty buffer just yields
    // zero bytes.
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override {
        const std::lock_guard lock(m_mutex);
        // Includes whatever QIODevice has already read ahead into its own buffer.
        return qint64(m_bytes.size()) + QIODevice::bytesAvailable();
    }

    // Blocks while the buffer is full; false when stopped.
    bool push(const uint8_t* data, size_t size, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        while (size > 0) {
            // The wait returns false only when stop is requested while the buffer is still full.
            // Data goes in parts as the sink frees space, so a block larger than the capacity
            // still gets through.
            if (!m_space.wait(lock, stop, [&] { return m_bytes.size() < m_capacity; })) {
                return false;
            }
            const size_t part = std::min(size, m_capacity - m_bytes.size());
            m_bytes.insert(m_bytes.end(), data, data + part);
            data += part;
            size -= part;
        }
        return true;
    }

    // Blocks while the buffer is full; false when stopped.
    bool pushSilence(size_t size, const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        while (size > 0) {
            if (!m_space.wait(lock, stop, [&] { return m_bytes.size() < m_capacity; })) {
                return false;
            }
            const size_t part = std::min(size, m_capacity - m_bytes.size());
            m_bytes.insert(m_bytes.end(), part, uint8_t(0)); // zero is silence in every format
            size -= part;
        }
        return true;
    }

    void clear() {
        const std::lock_guard lock(m_mutex);
        m_bytes.clear();
        // Wakes a pusher blocked on a full buffer now that there is room.
        m_space.notify_all();
    }

protected:
    qint64 readData(char* data, qint64 maximum) override {
        const std::lock_guard lock(m_mutex);
        // A negative maximum reads as zero bytes; at most what is buffered is returned.
        const size_t count = std::min(size_t(std::max<qint64>(maximum, 0)), m_bytes.size());
        std::copy_n(m_bytes.begin(), count, data);
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + ptrdiff_t(count));
        // Each read frees space, so the decoding thread blocked in push or pushSilence resumes.
        m_space.notify_all();
        return qint64(count);
    }
    // The device is read-only; writes always fail.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_space;
    std::deque<uint8_t> m_bytes;
    size_t m_capacity;
};

// Keeps the device's preferred rate and Float when it prefers Float; any other sample format
// becomes Int16. A rate of 0 or less becomes 48000. An unsupported result falls back to Int16 at
// 48000, which is not checked again.
QAudioFormat outputFormat(const QAudioDevice& device) {
    QAudioFormat format = device.preferredFormat();
    format.setChannelCount(2);
    if (format.sampleRate() <= 0) {
        format.setSampleRate(48000);
    }
    format.setSampleFormat(format.sampleFormat() == QAudioFormat::Float ? QAudioFormat::Float
                                                                        : QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        format.setSampleFormat(QAudioFormat::Int16);
        format.setSampleRate(48000);
    }
    return format;
}

// Set only while defaultOutput holds its mutex; withoutSoundServerWarnings forwards to it.
QtMessageHandler previousHandler = nullptr;

// Qt Multimedia warns on the terminal when there is no sound server; a computer without
// sound is normal for us, so that warning is left out and every other message passes.
void withoutSoundServerWarnings(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
    if (message.startsWith(QLatin1String("PulseAudioService"))) {
        return;
    }
    previousHandler(type, context, message);
}

QAudioDevice defaultOutput() {
    // The message handler is process-wide, so concurrent callers are serialized; otherwise one
    // call could store another's filter as the previous handler. While it is installed, messages
    // from other threads are filtered too.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    previousHandler = qInstallMessageHandler(withoutSoundServerWarnings);
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    qInstallMessageHandler(previousHandler);
    return device;
}

} // namespace

AudioPlacement placeAudio(int64_t start, int64_t from, int sampleRate, int64_t queued,
                          int64_t available) {
    // at is where `start` falls, in samples after `from`; tolerance is 2 ms of samples (96 at
    // 48000 Hz). With start 10000 µs after from and nothing queued, at = 480 and 480 samples of
    // silence come first. With queued = 1000, min(available, 520) samples are skipped. Within ±96,
    // nothing is changed.
    const int64_t at = av_rescale(start - from, sampleRate, 1000000);
    const int64_t tolerance = sampleRate / 500;
    AudioPlacement placement;
    if (at - queued > tolerance) {
        placement.silence = at - queued;
    } else if (queued - at > tolerance) {
        // The skip never exceeds the samples on hand, and a negative count is treated as 0.
        placement.skip = std::min(std::max<int64_t>(available, 0), queued - at);
    }
    return placement;
}

struct PlayerAudio::State {
    FormatContext input;
    AVStream* stream = nullptr;
    CodecContext decoder;
    Resampler resampler;
    QAudioFormat format;
    std::unique_ptr<QAudioSink> sink;
    std::unique_ptr<SampleBuffer> buffer;
    std::jthread thread;
    int64_t startedAt = 0; // microseconds of media time where the sink started
    bool playing = false;
    bool muted = false;

    // Decodes from `from` (microseconds) into the buffer until the end or the stop.
    void decode(const std::stop_token& stop, int64_t from) {
        try {
            const AVRational micro{1, 1000000};
            // Seeks to the key frame at or before `from`; the samples before `from` are dropped
            // below through placeAudio.
            av_seek_frame(input.get(), stream->index, av_rescale_q(from, micro, stream->time_base),
                          AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(decoder.get());
            // Re-initializing the resampler drops samples it still held from an earlier run.
            swr_init(resampler.get());
            const int rate = format.sampleRate();
            const int frameBytes = format.bytesPerFrame();
            Packet packet = makePacket();
            Frame frame = makeFrame();
            std::vector<uint8_t> output;
            bool inputEnded = false;
            int64_t queued = 0; // samples since `from`, silence included
            while (!stop.stop_requested()) {
                const int received = avcodec_receive_frame(decoder.get(), frame.get());
                // EAGAIN means the decoder wants input. A failed read sends the flush packet once;
                // after that EAGAIN falls through to the return below.
                if (received == AVERROR(EAGAIN) && !inputEnded) {
                    if (av_read_frame(input.get(), packet.get()) < 0) {
                        avcodec_send_packet(decoder.get(), nullptr);
                        inputEnded = true;
                    } else if (packet->stream_index == stream->index) {
                        avcodec_send_packet(decoder.get(), packet.get());
                    }
                    av_packet_unref(packet.get());
                    continue;
                }
                if (received < 0) {
                    return; // the end, or undecodable sound: the picture goes on silently
                }
                // An upper bound on output for this frame plus what the resampler still holds.
                const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
                if (capacity <= 0) {
                    av_frame_unref(frame.get());
                    continue;
                }
                // One plane is enough because the output is packed stereo (FLT or S16).
                output.resize(size_t(capacity) * size_t(frameBytes));
                uint8_t* planes[1] = {output.data()};
                const int produced = swr_convert(resampler.get(), planes, capacity,
                                                 const_cast<const uint8_t**>(frame->extended_data),
                                                 frame->nb_samples);
                // Taken before the unref, which clears the frame.
                const int64_t pts = frame->best_effort_timestamp;
                av_frame_unref(frame.get());
                if (produced <= 0) {
                    continue;
                }
                // Sound plays at its own times: silence fills a late start or a gap, and
                // samples before the start position (decoded only to get there) are dropped.
                int64_t skip = 0;
                if (pts != AV_NOPTS_VALUE) {
                    const AudioPlacement placement = placeAudio(
                        av_rescale_q(pts, stream->time_base, micro), from, rate, queued, produced);
                    // Silence is counted in queued, so the sink's progress stays equal to media
                    // time since `from`.
                    if (placement.silence > 0 &&
                        !buffer->pushSilence(size_t(placement.silence) * size_t(frameBytes),
                                             stop)) {
                        return;
                    }
                    queued += placement.silence;
                    skip = placement.skip;
                }
                if (skip < produced &&
                    !buffer->push(output.data() + size_t(skip) * size_t(frameBytes),
                                  size_t(produced - skip) * size_t(frameBytes), stop)) {
                    return;
                }
                queued += produced - skip;
            }
        } catch (...) {
            // Sound is optional: a failure leaves the player silent, never stopped.
        }
    }
};

std::shared_ptr<PlayerAudio::State> PlayerAudio::open(const QString& path) {
    auto state = std::make_shared<State>();
    state->input = openInput(path);
    // The first enabled audio track; the first audio track when none says it is enabled.
    AVStream* first = nullptr;
    for (unsigned i = 0; i < state->input->nb_streams; ++i) {
        AVStream* stream = state->input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        first = first ? first : stream;
        // Only the first default-disposition stream is kept; a later one does not replace it.
        if (!state->stream && (stream->disposition & AV_DISPOSITION_DEFAULT)) {
            state->stream = stream;
        }
    }
    state->stream = state->stream ? state->stream : first;
    if (!state->stream) {
        return nullptr;
    }
    // Discarded streams are skipped by the demuxer, so av_read_frame mostly returns this stream's
    // packets.
    for (unsigned i = 0; i < state->input->nb_streams; ++i) {
        if (state->input->streams[i] != state->stream) {
            state->input->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    try {
        state->decoder = openDecoder(state->stream, 1);
    } catch (const PlatformError&) {
        return nullptr; // sound we cannot decode is left out
    }
    return state;
}

std::unique_ptr<PlayerAudio> PlayerAudio::make(std::shared_ptr<State> state) {
    if (!state) {
        return nullptr;
    }
    const QAudioDevice device = defaultOutput();
    // A null device means no sound output; the player then runs without PlayerAudio.
    if (device.isNull()) {
        return nullptr;
    }
    state->format = outputFormat(device);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &stereo,
                            state->format.sampleFormat() == QAudioFormat::Float ? AV_SAMPLE_FMT_FLT
                                                                                : AV_SAMPLE_FMT_S16,
                            state->format.sampleRate(), &state->decoder->ch_layout,
                            state->decoder->sample_fmt, state->decoder->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler) < 0) {
        // Frees a context that was allocated but failed to initialize.
        swr_free(&resampler);
        return nullptr;
    }
    state->resampler.reset(resampler);
    // Half a second ahead of the sink.
    state->buffer = std::make_unique<SampleBuffer>(size_t(state->format.bytesForDuration(500000)));
    // The sink can only read from an open device.
    state->buffer->open(QIODevice::ReadOnly);
    state->sink = std::make_unique<QAudioSink>(device, state->format);
    return std::unique_ptr<PlayerAudio>(new PlayerAudio(std::move(state)));
}

PlayerAudio::PlayerAudio(std::shared_ptr<State> state) : m_state(std::move(state)) {}

PlayerAudio::~PlayerAudio() {
    stop();
}

void PlayerAudio::start(int64_t position) {
    // Only one decoding thread may fill the buffer; the previous one is joined and the buffer
    // emptied first.
    stop();
    State& s = *m_state;
    s.startedAt = position;
    // The thread holds a reference to the state; the destructor's stop joins it before the state
    // can go.
    s.thread = std::jthread([&s, position](std::stop_token stop) { s.decode(stop, position); });
    // Applies a mute set while stopped.
    s.sink->setVolume(s.muted ? 0.0 : 1.0);
    s.sink->start(s.buffer.get());
    s.playing = true;
}

void PlayerAudio::stop() {
    State& s = *m_state;
    if (s.thread.joinable()) {
        // A stop request also ends a push blocked in the buffer's stop-token wait, so the join
        // cannot hang on a full buffer.
        s.thread.request_stop();
        s.thread.join();
    }
    if (s.playing) {
        s.sink->stop();
        s.playing = false;
    }
    // Emptied after the join, so no pusher can refill it with old samples.
    s.buffer->clear();
}

void PlayerAudio::setMuted(bool muted) {
    m_state->muted = muted;
    // Takes effect at once and is remembered for the next start.
    m_state->sink->setVolume(muted ? 0.0 : 1.0);
}

std::optional<int64_t> PlayerAudio::position() const {
    const State& s = *m_state;
    if (!s.playing || s.sink->state() != QAudio::ActiveState) {
        return std::nullopt;
    }
    // What the sink took, less what it still holds.
    const qint64 held = s.sink->bufferSize() - s.sink->bytesFree();
    // Example: started at 2000000 µs, 1000000 µs processed, and 19200 bytes held at 48000 Hz
    // stereo Int16 (4 bytes per frame, so 100000 µs), giving 2900000.
    return s.startedAt + s.sink->processedUSecs() -
           s.format.durationForBytes(qint32(std::max<qint64>(held, 0)));
}

bool PlayerAudio::hasFailed() const {
    const QAudio::Error error = m_state->sink->error();
    // An underrun, which an empty buffer can cause, does not count as a failure.
    return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError;
}

} // namespace stillory::ffmpeg
