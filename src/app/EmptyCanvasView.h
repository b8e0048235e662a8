#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace stillory {

// What an empty window shows: the drop picture, "Drop or Open…" and the "Sample Video" link.
class EmptyCanvasView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyCanvasView(QWidget* parent = nullptr);

    QPushButton* openButton() const { return m_open; }
    QPushButton* sampleButton() const { return m_sample; }

signals:
    void open();
    void sample();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updatePicture();
    void updateSampleColour();

    QLabel* m_picture;
    QPushButton* m_open;
    QPushButton* m_sample;
};

} // namespace stillory
