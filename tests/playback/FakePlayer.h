#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/MediaPlayer.h"

namespace stillory {

// A scripted player: it records every seek and rate change, and completes seeks, emits time
// reports, the end of the item and status changes only when the test says so.
class FakePlayer : public MediaPlayer {
public:
    struct PendingSeek {
        MediaTime target;
        std::function<void(bool)> completion;
    };

    std::vector<MediaTime> seeks;     // every seek target, in order
    std::vector<float> rateRequests;  // every setRate call, in order
    std::deque<PendingSeek> inFlight; // seeks not completed yet, oldest first
    MediaTime time = MediaTime::zero();
    ItemStatus status = ItemStatus::readyToPlay;
    bool hasItem = true;

    MediaTime currentTime() const override { return time; }
    float rate() const override { return m_rate; }
    void setRate(float rate) override {
        rateRequests.push_back(rate);
        setRateQuietly(rate);
    }
    bool isMuted() const override { return m_muted; }
    void setMuted(bool muted) override {
        if (m_muted != muted) {
            m_muted = muted;
            emit mutedChanged();
        }
    }
    bool hasCurrentItem() const override { return hasItem; }
    ItemStatus itemStatus() const override { return status; }
    QString errorMessage() const override { return {}; }
    void seek(const MediaTime& target, std::function<void(bool)> completion) override {
        seeks.push_back(target);
        inFlight.push_back({target, std::move(completion)});
    }
    void setVideoSink(VideoSink*) override {}

    // Completes the oldest seek; a finished seek moves the player's time to its target.
    void completeSeek(bool finished = true) {
        if (inFlight.empty()) {
            ADD_FAILURE() << "no seek in flight";
            return;
        }
        PendingSeek seek = std::move(inFlight.front());
        inFlight.pop_front();
        if (finished) {
            time = seek.target;
        }
        seek.completion(finished);
    }
    // A rate change that did not come from the state (another control of the platform).
    void setRateQuietly(float rate) {
        if (m_rate != rate) {
            m_rate = rate;
            emit rateChanged();
        }
    }
    void tick(const MediaTime& t) {
        time = t;
        emit periodicTime(t);
    }
    void reachEnd() { emit playedToEnd(); }
    void becomeReady() {
        status = ItemStatus::readyToPlay;
        emit itemStatusChanged();
    }
    bool hasPlayed() const {
        return std::find(rateRequests.begin(), rateRequests.end(), 1.0f) != rateRequests.end();
    }

private:
    float m_rate = 0;
    bool m_muted = false;
};

} // namespace stillory
