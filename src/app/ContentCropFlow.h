#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace stillory {

class EditorView;
struct ContentCrop;

// Crop to Content for one window: finds the source's uniform borders off the GUI thread (a
// movie is sampled over its whole length), reports progress, can be cancelled, and sets the
// crop in one undo step when it comes back, unless the window has moved on to another medium.
class ContentCropFlow : public QObject {
    Q_OBJECT

public:
    // The window's flow, made on first use; it lives as long as the window's state.
    static ContentCropFlow& of(EditorView& view);
    ~ContentCropFlow() override;

    bool running() const { return m_running; }
    void start();
    void cancel();

    static const QString noBorders;
    static const QString bordersVary;

signals:
    // The status line while it runs ("Finding borders… 40 %").
    void progressed(const QString& text);
    // The outcome for the status line; empty when there is nothing to say (cancelled).
    void finished(const QString& note);

private:
    explicit ContentCropFlow(EditorView& view);
    struct Run;
    void finish(const std::optional<ContentCrop>& found, const QString& failure, QSizeF size);

    EditorView& m_view;
    std::shared_ptr<Run> m_run;
    bool m_running = false;
};

} // namespace stillory
